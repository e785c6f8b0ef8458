/*
 * Compares getHostName with gethostname. The buffer's last byte is kept zero, so even a cut-off
 * name stays terminated.
 */
#include "HostName.h"

#include "TestSupport.h"

#include <unistd.h>

namespace quelmar {
namespace {

TEST(HostName, MatchesTheSystem) {
  char expected[1024] = {};
  ASSERT_EQ(::gethostname(expected, sizeof expected - 1), 0);
  EXPECT_EQ(getHostName(), expected);
}

}  // namespace
}  // namespace quelmar

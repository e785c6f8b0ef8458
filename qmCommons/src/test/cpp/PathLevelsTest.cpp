/*
 * Tests extractIndexFromPathLevel, which reads the path level at a given position as an unsigned
 * 64-bit index, skipping the empty levels that doubled slashes leave. It also tests
 * getDeviceFromPath, which returns the first level made of dev followed by a digit, lower-cased,
 * or empty text when there is none.
 */
#include "PathLevels.h"

#include "QMClientException.h"
#include "TestSupport.h"

#include <boost/lexical_cast.hpp>

namespace quelmar {
namespace {

TEST(PathLevels, ExtractIndex) {
  EXPECT_EQ(extractIndexFromPathLevel("/dev1/demods/12/sample", 2), 12u);
  EXPECT_EQ(extractIndexFromPathLevel("//dev1//demods/7", 2), 7u);
  // The largest uint64_t value still parses.
  EXPECT_EQ(extractIndexFromPathLevel("/a/18446744073709551615", 1), 18446744073709551615ull);
}

struct IndexError {
  const char* path;
  uint64_t level;
  const char* message;
};

// A non-numeric, signed or space-padded level gives Invalid index string. A level past the end
// gives Index not found. Both messages name the level and the path.
const IndexError kIndexErrors[] = {
    {"/dev1/demods/12/sample", 0, "Invalid index string at level 0 in path /dev1/demods/12/sample"},
    {"/dev1/demods/12/sample", 4, "Index not found at level 4 in path /dev1/demods/12/sample"},
    {"//dev1//demods", 1, "Invalid index string at level 1 in path //dev1//demods"},
    {"/a/+3", 1, "Invalid index string at level 1 in path /a/+3"},
    {"/a/ 3", 1, "Invalid index string at level 1"},
    {"", 0, "Index not found at level 0 in path "},
    {"/a", 18446744073709551615ull, "Index not found at level 18446744073709551615 in path /a"},
};

TEST(PathLevels, ExtractIndexErrors) {
  for (const auto& c : kIndexErrors) {
    SCOPED_TRACE(c.path);
    test::expectThrowWith<QMAPIException>([&] { extractIndexFromPathLevel(c.path, c.level); }, c.message);
  }
  // One above the uint64_t maximum escapes as the lexical cast's own exception, not as
  // QMAPIException.
  EXPECT_THROW(extractIndexFromPathLevel("/a/18446744073709551616", 1), boost::bad_lexical_cast);
}

TEST(PathLevels, DeviceFromPath) {
  const std::pair<const char*, const char*> kCases[] = {
      {"/DEV123/demods/0", "dev123"}, {"/a/devices/Dev23X/demods", "dev23x"}, {"/dev/demods", ""},
      {"", ""},                       {"dev8", "dev8"},                       {"/zi/dev1/dev2", "dev1"},
      {"//dEv9//x", "dev9"},          {"/devx1/dev", ""}};
  // dev alone and devx1 do not count, because a digit must follow dev. Among several candidates
  // the first one wins.
  for (const auto& c : kCases) EXPECT_EQ(getDeviceFromPath(c.first), c.second) << c.first;
}

}  // namespace
}  // namespace quelmar

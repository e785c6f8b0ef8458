/*
 * Checks stripPathSeparators, which deletes slashes and backslashes together with any ".."
 * directly before one, so ".../x" keeps one dot and a bare ".." stays.
 */
#include "FileNameText.h"

#include "TestSupport.h"

namespace quelmar {
namespace {

TEST(FileNameText, StripPathSeparators) {
  const std::pair<const char*, const char*> kCases[] = {
      {"../../a/b\\c", "abc"}, {"a..b", "a..b"}, {"..\\x", "x"}, {"..", ".."}, {"/etc/passwd", "etcpasswd"},
      {".../x", ".x"},         {"", ""}};
  for (const auto& c : kCases) {
    std::string text = c.first;
    stripPathSeparators(text);
    EXPECT_EQ(text, c.second) << c.first;
  }
}

}  // namespace
}  // namespace quelmar

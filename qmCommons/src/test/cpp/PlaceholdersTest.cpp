/*
 * Tests substitutePlaceholders and its in-place form. Both replace each $name$ token with the
 * first list entry of that name, leave unknown tokens as written, and never rescan the values they
 * insert.
 */
#include "Placeholders.h"

#include "TestSupport.h"

namespace quelmar {
namespace {

TEST(Placeholders, Substitutes) {
  const PlaceholderList list = {{"$device$", "dev8"}, {"$demod$", "3"}, {"$y$", "Y"}, {"$device$", "ignored"}};
  const std::pair<const char*, const char*> kCases[] = {
      {"/$device$/demods/$demod$/rate", "/dev8/demods/3/rate"},
      {"$x$y$", "$x$y$"},  // $x$ is unknown and its closing "$" is not reused
      {"$$", "$$"},
      {"$y$$y$", "YY"},
      {"no placeholders", "no placeholders"},
      {"$unknown$/$demod$", "$unknown$/3"},
      {"$device", "$device"},
      {"", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.first);
    EXPECT_EQ(substitutePlaceholders(list, c.first), c.second);
    // The in-place form must give the same result as the copying form for every case.
    std::string text = c.first;
    substitutePlaceholdersInPlace(list, text);
    EXPECT_EQ(text, c.second);
  }
}

TEST(Placeholders, ValuesAreNotRescanned) {
  const PlaceholderList list = {{"$a$", "$b$"}, {"$b$", "x"}};
  // $a$ becomes $b$, which is not then replaced by x.
  EXPECT_EQ(substitutePlaceholders(list, "$a$"), "$b$");
}

}  // namespace
}  // namespace quelmar

/*
 * Checks htmlEntitiesToText, which swaps a fixed set of numeric references for ASCII spellings
 * such as kOhm and m^2, one after another. Named and unlisted references pass through unchanged.
 */
#include "HtmlEntities.h"

#include "TestSupport.h"

namespace quelmar {
namespace {

TEST(HtmlEntities, ReplacesTheElevenReferencesInOrder) {
  const std::pair<const char*, const char*> kCases[] = {
      {"k&#8486;", "kOhm"},
      {"m/s&#178;", "m/s^2"},
      {"m&#179;", "m^3"},
      {"&#956;V", "uV"},
      {"a&#8201;b", "a b"},
      {"&#60;&#62;&#38;&#43;&#8722;&#215;", "<>&+-x"},
      {"&#38;#60;", "&#60;"},  // "&" is decoded after "<"
      {"&#38;#43;", "+"},      // "+" is decoded after "&"
      {"&micro;&#957;", "&micro;&#957;"},
      {"", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(htmlEntitiesToText(c.first), c.second) << c.first;
}

}  // namespace
}  // namespace quelmar

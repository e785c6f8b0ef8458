/*
 * Tests escapeXml and decodeNumericEntities. escapeXml escapes <, > and & but leaves named
 * entities and decimal or lower-case x hex references as they are. decodeNumericEntities turns
 * such references into UTF-8, joining surrogate pairs.
 */
#include "XmlText.h"

#include "TestSupport.h"

namespace quelmar {
namespace {

// Both helpers change their argument in place, so these wrappers work on a copy and return it.
std::string escaped(std::string text) {
  escapeXml(text);
  return text;
}

std::string decoded(std::string text) {
  decodeNumericEntities(text);
  return text;
}

TEST(XmlText, EscapeXml) {
  // Quotes stay unescaped. A reference needs at least one digit, and a capital X is not read as
  // hex.
  const std::pair<const char*, const char*> kCases[] = {
      {"a < b & c &amp; d &#169;", "a &lt; b &amp; c &amp; d &#169;"},
      {"&apos;", "&amp;apos;"},
      {"&gt;&lt;&quot;&#x1F;&#X1F;", "&gt;&lt;&quot;&#x1F;&amp;#X1F;"},
      {"x > y", "x &gt; y"},
      {"\"'", "\"'"},
      {"&#;&#x;&", "&amp;#;&amp;#x;&amp;"},
  };
  for (const auto& c : kCases) EXPECT_EQ(escaped(c.first), c.second) << c.first;
}

TEST(XmlText, DecodeNumericEntities) {
  // Expected UTF-8 from Python: chr(n).encode('utf-8').
  const std::pair<std::string, std::string> kCases[] = {
      {"&#65;&#x42;", "AB"},
      {"&#xD83D;&#xDE00;", "\xF0\x9F\x98\x80"},
      {"x&#55357;&#56832;y", "x\xF0\x9F\x98\x80y"},
      {"&#xD83D;", "&amp;#xD83D;"},
      {"&#38;#1;", "&amp;#1;"},
      {"&#X41;", "&#X41;"},
      {"&#1;", std::string("\x01", 1)},
      {"&#233;&#x20AC;&#x10FFFF;", "\xC3\xA9\xE2\x82\xAC\xF4\x8F\xBF\xBF"},
      {"a&#x110000;b&#99999999999;c", "abc"},
      {"&#xDE00;&#xD83D;", ""},  // wrong order: beyond U+10FFFF, dropped
      {"&#xD83D;x&#65;", "&amp;#xD83D;xA"},
      {"&#xD83D;x&#xDE00;", "&amp;#xD83D;x&amp;#xDE00;"},
      {"no references", "no references"},
      {"&#0;", std::string("\0", 1)},
  };
  // A lone or unpaired surrogate stays as text with its ampersand escaped, and a decoded & also
  // comes out as &amp;. Values past U+10FFFF disappear.
  for (const auto& c : kCases) EXPECT_EQ(decoded(c.first), c.second) << c.first;
}

}  // namespace
}  // namespace quelmar

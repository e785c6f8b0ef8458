/*
 * Tests string helpers used on node paths and user text. Most tests run a table of inputs against
 * expected outputs, empty input included. Wildcard patterns are checked both as generated regular
 * expressions and as path matchers. Only the address test depends on the machine's network
 * interfaces.
 */
#include "TextHelpers.h"

#include "TestSupport.h"

using namespace quelmar;

namespace {
// Reduces a comparison result to -1, 0 or 1, so the cases need not rely on its magnitude.
int sign(int64_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }
}  // namespace

TEST(TextHelpers, NaturalCompare) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  // Digit runs compare by value: dev9 sorts before dev10 and x01 equals x1. Digits sort before
  // letters, and a text sorts before any longer text it begins.
  const Case cases[] = {
      {"dev2", "dev10", -1}, {"dev10", "dev10", 0}, {"dev9", "dev10", -1}, {"a2b", "a10a", -1},
      {"abc", "abd", -1},    {"a", "a1", -1},       {"a1", "ab", -1},      {"x01", "x1", 0},
      {"1", "a", -1},        {"", "a", -1},         {"a", "", 1},          {"", "", 0},
      {"dev10", "dev9", 1},  {"b", "a", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(sign(naturalCompare(c.a, c.b)), c.expected);
  }
  // For these two inputs the exact value -1 is expected, not just the sign.
  EXPECT_EQ(naturalCompare("", "a"), -1);
  EXPECT_EQ(naturalCompare("abc", "abd"), -1);  // byte difference
}

TEST(TextHelpers, SplitTrimmedList) {
  using List = std::vector<std::string>;
  // Commas and newlines both separate. Items are trimmed and empty ones dropped. A semicolon does
  // not separate.
  EXPECT_EQ(splitTrimmedList("a, b,,\n c ,\n"), (List{"a", "b", "c"}));
  EXPECT_EQ(splitTrimmedList("   "), List{});
  EXPECT_EQ(splitTrimmedList(""), List{});
  EXPECT_EQ(splitTrimmedList("a;b"), List{"a;b"});
  EXPECT_EQ(splitTrimmedList(" /dev1/x \n/dev2/y"), (List{"/dev1/x", "/dev2/y"}));
}

TEST(TextHelpers, PathTextChecks) {
  // Surrounding spaces and * are accepted, and empty text is valid. A dot or an inner space makes
  // the path invalid.
  EXPECT_TRUE(isValidPathText("  /dev1/demods/*/rate  "));
  EXPECT_FALSE(isValidPathText("/dev1/demods/0.x"));
  EXPECT_TRUE(isValidPathText(""));
  EXPECT_TRUE(isValidPathText("/dev_1/A9"));
  EXPECT_FALSE(isValidPathText("/dev1 /x"));
  EXPECT_TRUE(containsComma("/a,/b"));
  EXPECT_FALSE(containsComma("/a/b"));
}

TEST(TextHelpers, NormalizeNodePath) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Normalizing trims, adds a leading slash and upper-cases. It removes one trailing slash, as
  // //x// becoming //X/ shows, yet text made only of slashes or spaces becomes empty.
  const Case cases[] = {
      {"  dev123/demods/0/ ", "/DEV123/DEMODS/0"}, {"//x//", "//X/"}, {"///", ""}, {"   ", ""}, {"", ""},
      {"/dev1/SigOuts/0/On", "/DEV1/SIGOUTS/0/ON"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeNodePath(c.in), c.out) << c.in;
}

TEST(TextHelpers, FirstPathLevel) {
  EXPECT_EQ(firstPathLevel("/dev123/demods/0"), "dev123");
  EXPECT_EQ(firstPathLevel("/dev123"), "dev123");
  EXPECT_EQ(firstPathLevel(""), "");
  // A bare slash has no first level and gives empty text.
  EXPECT_EQ(firstPathLevel("/"), "");
}

TEST(TextHelpers, WildcardToRegex) {
  struct Case {
    const char* pattern;
    const char* regex;
  };
  // A * that ends a level must match at least one character, while a * inside a level may match
  // none. No star crosses a slash.
  const Case cases[] = {
      {"/dev123/demods/*", "/dev123/demods/[^/]+"},
      {"/dev*/sigouts/*/on", "/dev[^/]+/sigouts/[^/]+/on"},
      {"/dev123/*/0/x*", "/dev123/[^/]+/0/x[^/]+"},
      {"/a*b/c", "/a[^/]*b/c"},
      {"", ""},
      {"/plain/path", "/plain/path"},
  };
  for (const auto& c : cases) EXPECT_EQ(wildcardToRegex(c.pattern), c.regex) << c.pattern;
}

TEST(TextHelpers, WildcardPathMatcher) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
  };
  // Matching ignores case and accepts deeper paths below a match. Each level must still match in
  // full, so onx fails, and an empty level does not satisfy *.
  const Case cases[] = {
      {"/dev123/demods/*", "/DEV123/demods/0", true},
      {"/dev123/demods/*", "/dev123/demods/0/sample", true},
      {"/dev123/demods/*", "/dev123/demods", false},
      {"/dev1/sigouts/0/on", "/DEV1/SIGOUTS/0/ON", true},
      {"/dev1/sigouts/0/on", "/dev1/sigouts/0/on/x", true},
      {"/dev1/sigouts/0/on", "/dev1/sigouts/0/onx", false},
      {"/dev*/sigouts/*/on", "/dev7/sigouts/1/on", true},
      {"/dev*/sigouts/*/on", "/dev7/sigouts//on", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.path);
    EXPECT_EQ(WildcardPathMatcher(c.pattern).matches(c.path), c.matches);
  }
  // A pattern that does not give a valid regular expression makes the constructor throw.
  EXPECT_ANY_THROW(WildcardPathMatcher("/dev[1"));
}

TEST(TextHelpers, LocalAddresses) {
  const auto loopbackOnly = getLocalAddresses(kLocalAddressLoopback);
  ASSERT_FALSE(loopbackOnly.empty());
  for (const auto& entry : loopbackOnly) EXPECT_EQ(entry.first, kLocalAddressLoopback);
  EXPECT_NE(std::find(loopbackOnly.begin(), loopbackOnly.end(), std::make_pair(kLocalAddressLoopback, std::string("127.0.0.1"))),
            loopbackOnly.end());

  for (const auto& entry : getLocalAddresses(kLocalAddressOther)) EXPECT_EQ(entry.first, kLocalAddressOther);

  // With both flags, the pairs are sorted by kind and then address, with no duplicates, and
  // loopback entries come first.
  const auto all = getLocalAddresses(kLocalAddressLoopback | kLocalAddressOther);
  EXPECT_EQ(all.front().first, kLocalAddressLoopback);
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

TEST(TextHelpers, RegexAndReplaceFacilities) {
  EXPECT_TRUE(regexMatch("dev123", "dev\\d+"));
  EXPECT_FALSE(regexMatch("xdev123", "dev\\d+"));
  EXPECT_TRUE(regexSearch("xdev123", "dev\\d+"));
  EXPECT_EQ(replaceAllCopy("a.b.c", ".", "::"), "a::b::c");
  // The trim helpers return new strings and leave s unchanged; only toUpperInPlace alters it.
  std::string s = " x ";
  EXPECT_EQ(trimWhitespace(s), "x");
  EXPECT_EQ(trimLeftWhitespace(s), "x ");
  EXPECT_EQ(trimRightWhitespace(s), " x");
  toUpperInPlace(s);
  EXPECT_EQ(s, " X ");
}

TEST(TextHelpers, AppendUtf8EncodesEveryLengthAndDropsValuesBeyondUnicode) {
  // One case for each UTF-8 length from one to four bytes, plus the highest code point and the
  // first value past it, which appends nothing.
  const std::pair<uint32_t, std::string> cases[] = {
      {0x41, "A"},
      {0xE9, "\xC3\xA9"},
      {0x20AC, "\xE2\x82\xAC"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0x110000, ""},
  };
  for (const auto& c : cases) {
    std::string out = ">";
    appendUtf8(out, c.first);
    EXPECT_EQ(out, ">" + c.second) << std::hex << c.first;
  }
}

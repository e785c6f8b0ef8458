// Module helpers: chunk names, device paths and identifiers, text splitting, the
// lenient message format and the scope guard.
#include "ChunkNameGenerator.h"
#include "ModuleHelpers.h"
#include "QMException.h"
#include "TestSupport.h"

#include <boost/format.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/regex.hpp>

#include <gtest/gtest.h>

#include <limits>

namespace quelmar {
namespace {

// The generator numbers each new timestamp with a three-digit counter and returns its last name
// again for a repeated timestamp; the test reads and writes the counter field directly.
TEST(ChunkNameGenerator, CountsNewTimestampsAndRepeatsTheLastName) {
  ChunkNameGenerator generator;
  EXPECT_EQ(generator.nextName(0), "");  // 0 equals the initial last timestamp
  const std::string first = generator.nextName(10);
  // The first new timestamp gets counter 000, then a space and a time of day with four fractional
  // digits, as the pattern spells out.
  EXPECT_TRUE(boost::regex_match(first, boost::regex("000 [0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\.[0-9]{4}"))) << first;
  // Timestamp 10 again returns the stored name unchanged and does not advance the counter, as the
  // next check shows.
  EXPECT_EQ(generator.nextName(10), first);
  // After one new timestamp, the counter already holds the number for the next name, so it is 1
  // and not 0.
  EXPECT_EQ(generator.counter, 1u);
  EXPECT_EQ(generator.nextName(11).substr(0, 4), "001 ");
  // Setting the counter to 999 checks the wrap: 999 is still printed, and the next new timestamp
  // gives 000, so the prefix stays three digits.
  generator.counter = 999;
  EXPECT_EQ(generator.nextName(12).substr(0, 4), "999 ");
  EXPECT_EQ(generator.nextName(13).substr(0, 4), "000 ");
}

TEST(ModuleHelpers, DevicePathsAndIdentifiers) {
  // A relative path gets "/" and the device ID in front, and the whole result is lowered, e.g.
  // "Demods/0/Sample" with "DEV12" gives "/dev12/demods/0/sample".
  EXPECT_EQ(makeAbsoluteNodePath("Demods/0/Sample", "DEV12"), "/dev12/demods/0/sample");
  // An absolute path keeps its own device and ignores the given one; only the case is lowered.
  EXPECT_EQ(makeAbsoluteNodePath("/DEV12/Demods", "dev3"), "/dev12/demods");
  // An empty path stays empty rather than becoming the bare device path.
  EXPECT_EQ(makeAbsoluteNodePath("", "dev3"), "");
  EXPECT_EQ(removeDevicePrefix("/DEV3/x"), "x");
  EXPECT_EQ(removeDevicePrefix("/dev1234/demods/0/sample"), "demods/0/sample");
  EXPECT_EQ(removeDevicePrefix("dev3/x"), "dev3/x");

  // isDeviceId accepts only the whole text "dev" plus at least one digit, in either case; a slash,
  // a following segment, a letter in front or missing digits all fail.
  const std::pair<const char*, bool> ids[] = {{"dev12", true},  {"DEV12", true},         {"dev", false},
                                              {"/dev12", false}, {"dev12/demods", false}, {"xdev1", false}};
  for (const auto& id : ids) {
    SCOPED_TRACE(id.first);
    EXPECT_EQ(isDeviceId(id.first), id.second);
  }
  // A list is comma-separated IDs with spaces allowed around each; empty text counts as a valid
  // list, but an empty item before or after a comma does not.
  const std::pair<const char*, bool> lists[] = {
      {"dev1, dev2", true}, {"", true}, {"dev1,x", false}, {",dev1", false}, {" DEV7 ", true}};
  for (const auto& list : lists) {
    SCOPED_TRACE(list.first);
    EXPECT_EQ(isDeviceIdList(list.first), list.second);
  }
}

// Setting a name that is already present replaces its value in place, so "device" keeps its first
// position; names are stored wrapped in dollar signs.
TEST(ModuleHelpers, TemplateVariablesAreReplacedNotDuplicated) {
  PlaceholderList variables;
  setTemplateVariable(variables, "device", "dev1");
  setTemplateVariable(variables, "demod", "0");
  setTemplateVariable(variables, "device", "dev2");
  EXPECT_EQ(variables, (PlaceholderList{{"$device$", "dev2"}, {"$demod$", "0"}}));
}

TEST(ModuleHelpers, PathPlaceholdersStartAListWithOneNumberOrText) {
  // "$device$" in the path is replaced by the value the list maps it to.
  EXPECT_EQ(substitutePlaceholders(makePathPlaceholder("device", "dev8"), "/$device$/features/devtype"),
            "/dev8/features/devtype");
  EXPECT_EQ(makePathPlaceholder("group", int32_t{-3}), (PlaceholderList{{"$group$", "-3"}}));
  // Channel numbers beyond 32 bits keep every digit.
  EXPECT_EQ(makePathPlaceholder("demod", uint64_t{1} << 40), (PlaceholderList{{"$demod$", "1099511627776"}}));
  // setTemplateVariable also takes 32-bit signed and 64-bit unsigned numbers; the second "index"
  // set replaces the first, and both extreme values keep every digit.
  PlaceholderList variables = makePathPlaceholder("device", "dev8");
  setTemplateVariable(variables, "index", int32_t{2});
  // -2147483647 - 1 writes the smallest int32 without an out-of-range literal.
  setTemplateVariable(variables, "index", int32_t{-2147483647 - 1});
  setTemplateVariable(variables, "core", uint64_t{18446744073709551615u});
  EXPECT_EQ(variables, (PlaceholderList{{"$device$", "dev8"}, {"$index$", "-2147483648"},
                                        {"$core$", "18446744073709551615"}}));
}

// Stands in for the connection given to listDeviceChannelIndices: it records the path and flags it
// was asked for and answers with its fixed children.
struct FakeConnection {
  std::vector<std::string> listNodes(const std::string& path, uint32_t flags) {
    listedPath = path;
    listedFlags = flags;
    return children;
  }
  std::vector<std::string> children;
  std::string listedPath;
  // Starts at 99, so the check for 0 after the call proves that listNodes set it.
  uint32_t listedFlags = 99;
};

TEST(ModuleHelpers, ChannelIndicesAreReadFromTheDeviceTree) {
  // The expected result shows the empty name is skipped, "+3" reads as 3 and "-1" becomes the
  // largest uint64.
  FakeConnection connection{{"0", "1", "", "7", "+3", "-1"}, "", 99};
  EXPECT_EQ(listDeviceChannelIndices(connection, "dev1234", "demods"),
            (std::vector<uint64_t>{0, 1, 7, 3, std::numeric_limits<uint64_t>::max()}));
  // Device and branch are joined into an absolute path that ends in a slash.
  EXPECT_EQ(connection.listedPath, "/dev1234/demods/");
  EXPECT_EQ(connection.listedFlags, 0u);
  // A non-number, a lone minus and digits followed by a letter each make parseChannelIndices throw
  // the lexical cast's own exception.
  for (const char* bad : {"x", "-", "1a"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(parseChannelIndices({bad}), boost::bad_lexical_cast);
  }
}

TEST(ModuleHelpers, UnreadableChannelListingNamesThePathAndTheName) {
  // A listing of leaf paths where channel numbers belong ended in the cast's own
  // "bad lexical cast" text, which named neither.
  FakeConnection connection{{"0", "/DEV1234/DEMODS/0/RATE"}, "", 99};
  // Through listDeviceChannelIndices the same failure becomes a QMException that quotes the listed
  // entry and the path that was listed.
  test::expectThrowWith<QMException>([&] { listDeviceChannelIndices(connection, "dev1234", "demods"); },
                                     "The server listed '/DEV1234/DEMODS/0/RATE' below /dev1234/demods/, which is "
                                     "no channel number.");
}

TEST(ModuleHelpers, SplitTextAtAnyOf) {
  // The vector starts with a stale entry to show it is cleared before filling; the call returns
  // that same vector.
  std::vector<std::string> parts{"stale"};
  // Empty text gives no parts at all, not one empty part, when empty parts are dropped.
  EXPECT_TRUE(splitTextAtAnyOf(parts, "", ",", true).empty());
  // Every character of the separator set splits; with the last argument true, the empty part
  // between ",," is dropped.
  EXPECT_EQ(splitTextAtAnyOf(parts, "a,,b;c", ",;", true), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(splitTextAtAnyOf(parts, "a,,b", ",", false), (std::vector<std::string>{"a", "", "b"}));
}

TEST(ModuleHelpers, LenientFormatToleratesArgumentMismatchButNotBadSyntax) {
  // Positional arguments may skip one: %3$s takes "c", and the unused "b" is no error.
  EXPECT_EQ(formatLenient("%1$s and %3$s", "a", "b", "c"), "a and c");
  // With more specifiers than arguments, the fourth is left empty rather than throwing, so the
  // result is "a b c |".
  EXPECT_EQ(formatLenient("%s %s %s %s|", "a", "b", "c"), "a b c |");
  // With more arguments than specifiers, the extra 2 is ignored.
  EXPECT_EQ((makeLenientFormat("%s") % 1 % 2).str(), "1");
  // A lone "%" is bad syntax and still throws.
  EXPECT_ANY_THROW(formatLenient("%", "a", "b", "c"));
}

// The action runs when the scope is left by a throw and when it is left normally, once per guard,
// so the count is 2.
TEST(ScopeGuard, RunsItsActionOnceOnEveryExit) {
  int runs = 0;
  try {
    ScopeGuard guard([&] { ++runs; });
    throw 1;
  } catch (int) {
  }
  { ScopeGuard guard([&] { ++runs; }); }
  EXPECT_EQ(runs, 2);
}

// Unlike isDeviceId, containsDeviceId finds "dev" plus digits anywhere, inside a path, a word or
// after a letter; "dev" with no digits, "device" and the split "de v1" are not found.
TEST(ModuleHelpers, ContainsDeviceIdSearchesTheWholeText) {
  const std::pair<const char*, bool> texts[] = {{"dev12", true},        {"DEV12", true},   {"/dev12/demods", true},
                                                {"xdev1", true},        {"my dev3 box", true}, {"dev", false},
                                                {"device", false},      {"", false},       {"de v1", false}};
  for (const auto& text : texts) {
    SCOPED_TRACE(text.first);
    EXPECT_EQ(containsDeviceId(text.first), text.second);
  }
}

// Only unsigned decimal digits are accepted, leading zeros included; a sign, a space, a letter, a
// hex prefix, empty text or a value past 18446744073709551615 fails.
TEST(ModuleHelpers, TryLexicalCastToULongTakesOnlyPlainDecimalNumbers) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t value;  // result after the call; 77 is the untouched start value
  };
  const Case cases[] = {{"0", true, 0},
                        {"12", true, 12},
                        {"007", true, 7},
                        {"18446744073709551615", true, std::numeric_limits<uint64_t>::max()},
                        {"18446744073709551616", false, 77},
                        {"99999999999999999999999", false, 77},
                        {"-1", false, 77},
                        {"+1", false, 77},
                        {" 1", false, 77},
                        {"1 ", false, 77},
                        {"1a", false, 77},
                        {"0x10", false, 77},
                        {"", false, 77}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Starting at 77 shows that a failed parse leaves the output untouched rather than zeroing it.
    uint64_t value = 77;
    EXPECT_EQ(tryLexicalCastToULong(c.text, value), c.ok);
    EXPECT_EQ(value, c.value);
  }
}

}  // namespace
}  // namespace quelmar

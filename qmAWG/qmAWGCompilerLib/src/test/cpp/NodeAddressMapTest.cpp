/*
 * Tests the table that maps device node paths to register records, and the helpers around it.
 * nodePathKey splits an optional leading core index from a path. resolveNodeWrite looks the rest
 * up in a map from one of the two fill functions and flags whether the write is for the current
 * core. encodeNodeValue turns a Value into one or two words for a record's type, reporting
 * out-of-range input through a warning callback. Word counts and trap type codes per value type
 * are checked alongside.
 */
#include "NodeAddressMap.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Value.h"

namespace quelmar {
namespace nodeAddressMapTest {

constexpr NodeValueType kInteger = NodeValueType::NODE_INTEGER;
constexpr NodeValueType kLong = NodeValueType::NODE_LONG;
constexpr NodeValueType kFloat = NodeValueType::NODE_FLOAT;
constexpr NodeValueType kDouble = NodeValueType::NODE_DOUBLE;
constexpr NodeValueType kOscFrequency = NodeValueType::NODE_OSC_FREQUENCY;
// 5 is one past the last named type; it shows how each helper treats a type it does not know.
const NodeValueType kUnknown = static_cast<NodeValueType>(5);

TEST(NodeAddressMap, DefaultRecordIsAllZero) {
  const NodeAddress node;
  EXPECT_EQ(node.address, 0u);
  EXPECT_EQ(static_cast<uint32_t>(node.type), 0u);
  EXPECT_FALSE(node.direct);
  EXPECT_EQ(node.directAddress, 0u);
}

TEST(NodeAddressMap, TypesKeepTheirNumbers) {
  EXPECT_EQ(static_cast<uint32_t>(kInteger), 0u);
  EXPECT_EQ(static_cast<uint32_t>(kLong), 1u);
  EXPECT_EQ(static_cast<uint32_t>(kFloat), 2u);
  EXPECT_EQ(static_cast<uint32_t>(kDouble), 3u);
  EXPECT_EQ(static_cast<uint32_t>(kOscFrequency), 4u);
}

// Keys as the lookup expects them: lower-case segments without empty ones, indices
// without leading zeros; and a builder always builds the same map.
TEST(NodeAddressMap, KeysAreWellFormedAndMapsRepeatable) {
  // Each builder runs twice and the two maps are compared whole, so filling must not depend on
  // anything left by an earlier call.
  for (const auto& fill : {fillNodeAddressMapVantrel, fillNodeAddressMapDobrek}) {
    const NodeAddressMap map = fill();
    EXPECT_EQ(fill(), map);
    for (const auto& entry : map) {
      const std::string& key = entry.first;
      SCOPED_TRACE(key);
      ASSERT_FALSE(key.empty());
      EXPECT_NE(key.front(), '/');
      EXPECT_NE(key.back(), '/');
      EXPECT_EQ(key.find("//"), std::string::npos);
      for (char c : key) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '/');
      // Flags any segment that starts with 0 followed by another digit, such as 007; a lone 0
      // segment passes.
      for (std::size_t at = 0; at + 1 < key.size(); ++at) {
        const bool segmentStart = at == 0 || key[at - 1] == '/';
        EXPECT_FALSE(segmentStart && key[at] == '0' && key[at + 1] >= '0' && key[at + 1] <= '9');
      }
      if (!entry.second.direct) {
        EXPECT_EQ(entry.second.directAddress, 0u);
      }
    }
  }
}

TEST(NodeAddressMap, WordCountsAndTrapTypeCodes) {
  struct Case {
    NodeValueType type;
    uint32_t words;
    std::optional<uint32_t> constantCode;
    std::optional<uint32_t> registerCode;
  };
  // The oscillator frequency takes two words and has a code as a constant but none as a register.
  // The unknown type counts as one word and has no code at all.
  const Case cases[] = {
      {kInteger, 1, 1u, 1u},
      {kLong, 2, 2u, 2u},
      {kFloat, 1, 3u, 12u},
      {kDouble, 2, 4u, 13u},
      {kOscFrequency, 2, 2u, std::nullopt},
      {kUnknown, 1, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.type));
    EXPECT_EQ(nodeValueWordCount(c.type), c.words);
    EXPECT_EQ(nodeTrapTypeCode(c.type, false), c.constantCode);
    EXPECT_EQ(nodeTrapTypeCode(c.type, true), c.registerCode);
  }
}

struct PathCase {
  const char* path;
  const char* key;
  std::optional<uint32_t> core;
};

TEST(NodeAddressMap, PathKeys) {
  // A core index with leading zeros is read as decimal (007 is 7), and 4294967295 still fits. The
  // rest after the core is kept as written, even with a leading slash or capitals. Shapes the
  // prefix is not taken from leave the whole path as the key with no core: a trailing slash, a
  // hyphen, a negative index or a one-letter rest.
  const PathCase cases[] = {
      {"demods/0/rate", "demods/0/rate", std::nullopt},
      {"/0/demods/0/rate", "demods/0/rate", 0u},
      {"/12/oscs/3/freq", "oscs/3/freq", 12u},
      {"/007/x_1", "x_1", 7u},
      {"/4294967295/ab", "ab", 4294967295u},
      {"/0//ab", "/ab", 0u},
      {"/0/AB", "AB", 0u},
      // Not a core prefix: the whole path is the key.
      {"/demods/0/rate", "/demods/0/rate", std::nullopt},
      {"demods/0/rate/", "demods/0/rate/", std::nullopt},
      {"/0/demods/0/rate/", "/0/demods/0/rate/", std::nullopt},
      {"/0/a", "/0/a", std::nullopt},
      {"/0/", "/0/", std::nullopt},
      {"//ab", "//ab", std::nullopt},
      {"/0/de-mods", "/0/de-mods", std::nullopt},
      {"/-1/ab", "/-1/ab", std::nullopt},
      {"", "", std::nullopt},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.path);
    const NodePathKey key = nodePathKey(c.path);
    EXPECT_EQ(key.key, c.key);
    EXPECT_EQ(key.core, c.core);
  }
}

// An index too big for 32 bits is not treated as a path without core. It raises the missing-node
// error, naming the rest of the path.
TEST(NodeAddressMap, CoreIndexBeyond32BitsIsAMissingNode) {
  for (const char* path : {"/4294967296/demods/0/rate", "/99999999999999999999999999/demods/0/rate"}) {
    SCOPED_TRACE(path);
    test::expectThrowWith<NodeAddressException>([&] { nodePathKey(path); }, "node 'demods/0/rate' doesn't exist");
  }
}

TEST(NodeAddressMap, ResolveWrites) {
  const NodeAddressMap map = fillNodeAddressMapVantrel();
  const NodeAddress rate{0x150c, kFloat, false, 0};
  struct Case {
    const char* path;
    uint64_t awgIndex;
    bool local;
  };
  // A path without core is local for any awgIndex. With a core, it is local only when the core
  // equals awgIndex. The same record comes back in every case.
  const Case cases[] = {{"demods/0/rate", 0, true},
                        {"demods/0/rate", 3, true},
                        {"/0/demods/0/rate", 0, true},
                        {"/1/demods/0/rate", 0, false},
                        {"/1/demods/0/rate", 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const NodeWrite write = resolveNodeWrite(map, c.path, c.awgIndex);
    EXPECT_EQ(write.key, "demods/0/rate");
    EXPECT_EQ(write.record, rate);
    EXPECT_EQ(write.local, c.local);
  }
  // The key, not the path, is named; a write for another core is looked up as well.
  const std::pair<const char*, const char*> missing[] = {{"/demods/0/rate", "'/demods/0/rate'"},
                                                         {"demods/0/rate/", "'demods/0/rate/'"},
                                                         {"Demods/0/rate", "'Demods/0/rate'"},
                                                         {"/1/demods/8/rate", "'demods/8/rate'"}};
  // The error names the key as nodePathKey leaves it: the whole path without a core prefix, the
  // rest after it with one. So /1/demods/8/rate reports demods/8/rate although core 1 is not the
  // current one.
  for (const auto& m : missing) {
    SCOPED_TRACE(m.first);
    test::expectThrowWith<NodeAddressException>([&] { resolveNodeWrite(map, m.first, 0); },
                                                std::string("node ") + m.second + " doesn't exist");
  }
  // A direct record carries its direct address beside the regular one.
  EXPECT_EQ(findNodeAddress(map, "oscs/7/freq"), (NodeAddress{0x1438, kOscFrequency, true, 0x38}));
  EXPECT_STREQ(NodeAddressException("").what(), "NodeAddress Exception");
}

// The words of a value, and the warnings they sent.
struct Encoded {
  NodeValueWords words;
  std::vector<std::string> warnings;
};

// Warnings are collected in order by a capturing lambda, so a case can require exactly one warning
// or none.
Encoded encode(NodeValueType type, const Value& value) {
  Encoded out;
  out.words = encodeNodeValue(type, value, [&](const std::string& text) { out.warnings.push_back(text); });
  return out;
}

TEST(NodeAddressMap, Encodings) {
  struct Case {
    const char* name;
    NodeValueType type;
    Value value;
    uint32_t count;
    uint32_t first;
    uint32_t second;
    bool warned;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Word 0 comes first, so for a double or a long the high half is the second word. Out-of-range
  // oscillator and long values saturate and warn once. A float beyond single range becomes
  // infinity with no warning. An oscillator value of -1e-6 becomes 0 silently, while -1.0 warns.
  // The unknown type yields no words.
  const Case cases[] = {
      {"oscillator 1 MHz", kOscFrequency, Value(1e6), 2, 0x68ACF135, 0x00000024, false},
      {"oscillator 5 Hz from an integer", kOscFrequency, Value(int32_t{5}), 2, 781874, 0, false},
      {"oscillator just below 0 Hz", kOscFrequency, Value(-1e-6), 2, 0, 0, false},
      {"oscillator negative", kOscFrequency, Value(-1.0), 2, 0, 0, true},
      {"oscillator NaN", kOscFrequency, Value(nan), 2, 0, 0, true},
      {"oscillator too high", kOscFrequency, Value(1e20), 2, 0xffffffff, 0xffffffff, true},
      {"float 0.5", kFloat, Value(0.5), 1, 0x3F000000, 0, false},
      {"float from a text", kFloat, Value("0.5"), 1, 0x3F000000, 0, false},
      {"float beyond the largest single", kFloat, Value(1e300), 1, 0x7f800000, 0, false},
      {"float NaN keeps sign and payload top", kFloat, Value(-nan), 1, 0xffc00000, 0, false},
      {"double 0.5", kDouble, Value(0.5), 2, 0, 0x3FE00000, false},
      {"long -5", kLong, Value(int32_t{-5}), 2, 0xfffffffb, 0xffffffff, false},
      {"long 2^32 + 1 from unsigned text", kLong, Value("4294967297"), 2, 1, 1, false},
      {"long truncates", kLong, Value(-2.9), 2, 0xfffffffe, 0xffffffff, false},
      {"long NaN", kLong, Value(nan), 2, 0, 0, true},
      {"long too high", kLong, Value(1e19), 2, 0xffffffff, 0x7fffffff, true},
      {"long too low", kLong, Value(-1e19), 2, 0, 0x80000000, true},
      {"integer -7", kInteger, Value(int32_t{-7}), 1, 0xfffffff9, 0, false},
      {"integer truncates", kInteger, Value(2.9), 1, 2, 0, false},
      {"unknown type", kUnknown, Value(1.0), 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Encoded e = encode(c.type, c.value);
    EXPECT_EQ(e.words.count, c.count);
    EXPECT_EQ(e.words.words[0], c.first);
    EXPECT_EQ(e.words.words[1], c.second);
    EXPECT_EQ(e.warnings, c.warned ? std::vector<std::string>{"undefined value, out of range"}
                                   : std::vector<std::string>{});
  }
}

// The warning receiver is only called when a value is out of range: an empty std::function then
// throws bad_function_call. An in-range value never calls it and encodes normally.
TEST(NodeAddressMap, SaturationNeedsAWarningReceiver) {
  EXPECT_THROW(encodeNodeValue(kLong, Value(1e300), NodeWarningCallback()), std::bad_function_call);
  EXPECT_EQ(encodeNodeValue(kLong, Value(1.0), NodeWarningCallback()).words[0], 1u);
}

}  // namespace nodeAddressMapTest
}  // namespace quelmar

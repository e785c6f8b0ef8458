#include "NodeAddressMap.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "ErrorMessages.h"
#include "Value.h"

namespace quelmar {
namespace node_address_map_detail {

constexpr int kNodeMissing = 109;
constexpr int kValueOutOfRange = 179;

bool isWordCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

[[noreturn]] void throwMissing(const std::string& key) {
  throw NodeAddressException(ErrorMessages::format(kNodeMissing, key));
}

uint32_t lowWord(uint64_t bits) { return static_cast<uint32_t>(bits & 0xffffffffu); }
uint32_t highWord(uint64_t bits) { return static_cast<uint32_t>(bits >> 32); }

NodeValueWords twoWords(uint64_t bits) {
  NodeValueWords out;
  out.words = {lowWord(bits), highWord(bits)};
  out.count = 2;
  return out;
}

NodeValueWords oneWord(uint32_t word) {
  NodeValueWords out;
  out.words = {word, 0};
  out.count = 1;
  return out;
}

void warnOutOfRange(const NodeWarningCallback& warning) { warning(ErrorMessages::format(kValueOutOfRange)); }

constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo64 = 18446744073709551616.0;

/// Truncated toward zero into a signed 64-bit integer; NaN gives 0 and values beyond
/// the range its nearest end, with the warning.
int64_t saturatedLong(double x, const NodeWarningCallback& warning) {
  if (std::isnan(x)) {
    warnOutOfRange(warning);
    return 0;
  }
  // -2^63 itself fits; the next double below it does not.
  if (x < -kTwo63) {
    warnOutOfRange(warning);
    return std::numeric_limits<int64_t>::min();
  }
  if (x >= kTwo63) {
    warnOutOfRange(warning);
    return std::numeric_limits<int64_t>::max();
  }
  return static_cast<int64_t>(x);
}

/// Truncated toward zero into an unsigned 64-bit integer (anything above -1 fits);
/// NaN gives 0 and values beyond the range its nearest end, with the warning.
uint64_t saturatedUnsignedLong(double x, const NodeWarningCallback& warning) {
  if (std::isnan(x) || x <= -1.0) {
    warnOutOfRange(warning);
    return 0;
  }
  if (x >= kTwo64) {
    warnOutOfRange(warning);
    return std::numeric_limits<uint64_t>::max();
  }
  return static_cast<uint64_t>(x);
}

uint64_t doubleBits(double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

uint32_t floatBits(float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

/// The bits of x rounded to the nearest single (ties to even). Beyond the largest
/// single the conversion is not defined by the language, so those cases are built as
/// IEEE-754 rounds them: to the largest single up to half a unit above it, to
/// infinity from there on; a NaN keeps its sign and the top of its payload, quiet.
uint32_t singleBits(double x) {
  const uint64_t bits = doubleBits(x);
  const uint32_t sign = static_cast<uint32_t>(bits >> 63) << 31;
  if (std::isnan(x)) return sign | 0x7fc00000u | static_cast<uint32_t>((bits >> 29) & 0x7fffffu);
  const double magnitude = std::fabs(x);
  // 2^128 - 2^103: the midpoint between the largest single and 2^128, which rounds
  // (to even) up.
  if (magnitude >= 340282356779733661637539395458142568448.0) return sign | 0x7f800000u;
  if (magnitude > static_cast<double>(std::numeric_limits<float>::max())) return sign | 0x7f7fffffu;
  return floatBits(static_cast<float>(x));
}

}  // namespace node_address_map_detail

NodePathKey nodePathKey(const std::string& path) {
  using namespace node_address_map_detail;
  NodePathKey out;
  // "/", digits, "/", then at least two characters of [A-Za-z0-9_/] of which the last
  // is not "/"; otherwise the whole path is the key.
  std::size_t digitsEnd = 1;
  while (digitsEnd < path.size() && path[digitsEnd] >= '0' && path[digitsEnd] <= '9') ++digitsEnd;
  const bool prefixed = path.size() > 1 && path[0] == '/' && digitsEnd > 1 && digitsEnd < path.size() &&
                        path[digitsEnd] == '/';
  const std::size_t keyStart = digitsEnd + 1;
  const bool keyMatches = prefixed && path.size() >= keyStart + 2 && isWordCharacter(path.back()) &&
                          std::all_of(path.begin() + static_cast<std::ptrdiff_t>(keyStart), path.end(),
                                      [](char c) { return c == '/' || isWordCharacter(c); });
  if (!keyMatches) {
    out.key = path;
    return out;
  }
  out.key = path.substr(keyStart);
  uint64_t core = 0;
  for (std::size_t i = 1; i < digitsEnd; ++i) {
    core = core * 10 + static_cast<uint64_t>(path[i] - '0');
    if (core > std::numeric_limits<uint32_t>::max()) throwMissing(out.key);
  }
  out.core = static_cast<uint32_t>(core);
  return out;
}

const NodeAddress& findNodeAddress(const NodeAddressMap& map, const std::string& key) {
  const auto found = map.find(key);
  if (found == map.end()) node_address_map_detail::throwMissing(key);
  return found->second;
}

NodeWrite resolveNodeWrite(const NodeAddressMap& map, const std::string& path, uint64_t awgIndex) {
  NodePathKey pathKey = nodePathKey(path);
  NodeWrite out;
  out.record = findNodeAddress(map, pathKey.key);
  out.local = pathKey.isWrittenBy(awgIndex);
  out.key = std::move(pathKey.key);
  return out;
}

uint32_t nodeValueWordCount(NodeValueType type) {
  switch (type) {
    case NodeValueType::NODE_LONG:
    case NodeValueType::NODE_DOUBLE:
    case NodeValueType::NODE_OSC_FREQUENCY:
      return 2;
    case NodeValueType::NODE_INTEGER:
    case NodeValueType::NODE_FLOAT:
      break;
  }
  return 1;
}

std::optional<uint32_t> nodeTrapTypeCode(NodeValueType type, bool valueInRegister) {
  switch (type) {
    case NodeValueType::NODE_INTEGER:
      return 1u;
    case NodeValueType::NODE_LONG:
      return 2u;
    case NodeValueType::NODE_FLOAT:
      return valueInRegister ? 12u : 3u;
    case NodeValueType::NODE_DOUBLE:
      return valueInRegister ? 13u : 4u;
    case NodeValueType::NODE_OSC_FREQUENCY:
      if (valueInRegister) return std::nullopt;
      return 2u;
  }
  return std::nullopt;
}

NodeValueWords encodeNodeValue(NodeValueType type, const Value& value, const NodeWarningCallback& warning) {
  using namespace node_address_map_detail;
  switch (type) {
    case NodeValueType::NODE_INTEGER:
      return oneWord(static_cast<uint32_t>(value.toInt()));
    case NodeValueType::NODE_LONG:
      return twoWords(static_cast<uint64_t>(saturatedLong(value.toDouble(), warning)));
    case NodeValueType::NODE_FLOAT:
      return oneWord(singleBits(value.toDouble()));
    case NodeValueType::NODE_DOUBLE:
      return twoWords(doubleBits(value.toDouble()));
    case NodeValueType::NODE_OSC_FREQUENCY: {
      // Hertz in units of 1.8 GHz / 2^48, multiplied first as the device expects.
      const double scaled = value.toDouble() * 281474976710656.0 / 1.8e9;
      return twoWords(saturatedUnsignedLong(scaled, warning));
    }
  }
  return NodeValueWords{};
}

}  // namespace quelmar

#pragma once
// The register maps of the device nodes a sequencer program may write at run time
// (setInt, setDouble): per instruction-set generation, the node key below the device
// and the record that says where the write goes and how its value is encoded. The
// node-write built-in owns a map and drives its instructions from these functions;
// nothing here depends on it.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "MessageException.h"

namespace quelmar {

class Value;

/// How a node value is encoded and how many 32-bit words it takes. The numbers are
/// stored in the maps and must not change. A record may hold a number outside this
/// list; the functions below say what they do with one.
enum class NodeValueType : uint32_t {
  NODE_INTEGER = 0,        ///< one word, the value as a signed 32-bit integer
  NODE_LONG = 1,           ///< two words, a signed 64-bit integer, low word first
  NODE_FLOAT = 2,          ///< one word, IEEE-754 single-precision bits
  NODE_DOUBLE = 3,         ///< two words, IEEE-754 double-precision bits, low word first
  NODE_OSC_FREQUENCY = 4,  ///< two words, hertz as the fixed-point f * 2^48 / 1.8e9, low word first
};

/// The register record of one device node; default-constructed all zero.
struct NodeAddress {
  /// Register address passed with a trap write.
  uint32_t address = 0;
  NodeValueType type = NodeValueType::NODE_INTEGER;
  /// True: the sequencer writes the node itself at directAddress; false: the write is
  /// left in registers and handed on by a trap instruction.
  bool direct = false;
  /// Address of a direct write; 0 whenever direct is false.
  uint32_t directAddress = 0;

  bool operator==(const NodeAddress& other) const {
    return address == other.address && type == other.type && direct == other.direct &&
           directAddress == other.directAddress;
  }
  bool operator!=(const NodeAddress& other) const { return !(*this == other); }
};

/// Node key (the path below the device, e.g. "demods/0/rate") to its record, in
/// byte-wise key order.
using NodeAddressMap = std::map<std::string, NodeAddress>;

/// The map of the Vantrel generation (lock-in family, DeviceType 0): 565 keys.
NodeAddressMap fillNodeAddressMapVantrel();
/// The map of the Dobrek generation (AWG family, DeviceType 1): 300 keys.
NodeAddressMap fillNodeAddressMapDobrek();

/// A node write the program asks for that cannot be resolved: the text is catalog
/// message 109 naming the key. The node-write built-in passes the text on as its own
/// value error for the path argument.
class NodeAddressException : public MessageException {
 public:
  explicit NodeAddressException(std::string message)
      : MessageException(std::move(message), "NodeAddress Exception") {}
};

/// A node path of a program split into the key of the map and the AWG core meant.
struct NodePathKey {
  std::string key;
  /// Set when the path began with "/N/": only the compilation for core N writes.
  std::optional<uint32_t> core;

  /// Whether the compilation for core awgIndex emits the write.
  bool isWrittenBy(uint64_t awgIndex) const { return !core || *core == awgIndex; }
};

/// A path that is "/", a decimal core index, "/" and then at least two characters of
/// letters, digits, "_" and "/" ending in one that is not "/" names its core; any other
/// path is itself the key and meant for every core. Throws NodeAddressException (109,
/// naming the key) for a core index beyond 32 bits, which would otherwise wrap onto
/// an existing core.
NodePathKey nodePathKey(const std::string& path);

/// The record of key (exact, case-sensitive); throws NodeAddressException "node
/// '<key>' doesn't exist" when the map lacks it.
const NodeAddress& findNodeAddress(const NodeAddressMap& map, const std::string& key);

/// What one node write resolves to: the key, the record and whether the compilation
/// for the given core emits it. The key is looked up even when it does not.
struct NodeWrite {
  std::string key;
  NodeAddress record;
  bool local = true;
};

/// nodePathKey, then findNodeAddress; both throw NodeAddressException.
NodeWrite resolveNodeWrite(const NodeAddressMap& map, const std::string& path, uint64_t awgIndex);

/// Words the value of a node of this type takes: 2 for NODE_LONG, NODE_DOUBLE and
/// NODE_OSC_FREQUENCY, 1 for the others (unknown numbers included).
uint32_t nodeValueWordCount(NodeValueType type);

/// The type code a trap write puts before the address: for a compile-time value
/// 1, 2, 3, 4, 2 and for a value held in a register 1, 2, 12, 13 and none (an
/// oscillator frequency must be known when compiling). None for unknown numbers.
std::optional<uint32_t> nodeTrapTypeCode(NodeValueType type, bool valueInRegister);

/// The words of a compile-time value, in the order they are written (low word first).
struct NodeValueWords {
  std::array<uint32_t, 2> words{};
  /// 0 to 2; unused words are 0.
  uint32_t count = 0;
};

/// Receives the text of a warning.
using NodeWarningCallback = std::function<void(const std::string&)>;

/// Encodes value for a node of this type. NODE_INTEGER takes Value::toInt (and its
/// overflow errors); NODE_FLOAT rounds to the nearest single. A NODE_LONG or
/// NODE_OSC_FREQUENCY value that is NaN or whose truncation does not fit (signed resp.
/// unsigned 64 bits) is saturated (NaN to 0) and warning 179 goes to warning; an
/// empty callback then throws std::bad_function_call. An unknown type has no words.
NodeValueWords encodeNodeValue(NodeValueType type, const Value& value, const NodeWarningCallback& warning);

}  // namespace quelmar

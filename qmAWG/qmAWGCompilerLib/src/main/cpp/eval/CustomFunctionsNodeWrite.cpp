// The built-ins that write device nodes while the program runs: directly by the
// sequencer for the nodes the register map marks direct, through the mailbox and a trap
// for every other one.
#include "CompileContext.h"
#include "CustomFunctions.h"

#include <cmath>
#include <cstring>
#include <optional>

#include "AWGCompilerConfig.h"
#include "AsmCommands.h"
#include "Constants.h"
#include "CustomFunctionsDetail.h"
#include "ErrorMessages.h"
#include "MessageIds.h"
#include "QMException.h"
#include "Resources.h"

namespace quelmar {
namespace custom_functions_node_write_detail {

// Sequencer addresses of the mailbox and of the direct write.
constexpr int32_t kMailboxCommand = 16;
// Each write uses only the mailbox set or only the direct set of these addresses. The choice comes
// from node.direct in writeDeviceNode.
constexpr int32_t kMailboxAddress = 17;
constexpr int32_t kMailboxLow = 18;
constexpr int32_t kMailboxHigh = 19;
constexpr int32_t kMailboxParameter = 20;
constexpr int32_t kDirectTrigger = 22;
constexpr int32_t kDirectLow = 23;
constexpr int32_t kDirectTriggerWide = 24;
constexpr int32_t kDirectHigh = 25;

// Records of one write, with the register every constant goes through.
struct Emitter {
  // Every store goes through this register, so a whole write takes one register.
  AsmCommands& commands;
  int32_t reg;
  // Records are appended to this vector, which is the result's own code, so they keep the order of
  // the calls.
  std::vector<AsmEntry>& code;

  void load(double number) {
    // addi can return more than one record for a number, so all of them are appended.
    const std::vector<AsmEntry> records = commands.addi(reg, 0, number);
    code.insert(code.end(), records.begin(), records.end());
  }
  /// A constant through the register to address.
  void store(double number, int32_t address) {
    // The load always comes before the suser, so the register holds the number when it is stored.
    load(number);
    code.push_back(commands.suser(reg, address));
  }
  // Stores a register as it is, with no load. The caller must have filled the register already.
  void storeRegister(int32_t source, int32_t address) { code.push_back(commands.suser(source, address)); }
  /// A 32-bit word as the unsigned number it is.
  void storeWord(uint32_t word, int32_t address) { store(static_cast<double>(word), address); }
  /// A single-precision bit pattern, read as a signed 32-bit number.
  void storePattern(uint32_t word, int32_t address) { store(static_cast<double>(static_cast<int32_t>(word)), address); }
};

// The lower bound is inclusive and the upper bound exclusive, because -2^63 fits in an int64 and
// 2^63 does not.
bool isWholeInt64(double number) {
  // Only numbers inside the 64-bit range may be converted; anything else is no integer.
  if (!(number >= -9223372036854775808.0 && number < 9223372036854775808.0)) return false;
  // The number counts as whole when it survives the round trip. For example, 2.5 becomes 2, and
  // 2.0 != 2.5 gives false; 4.0 comes back as 4.0 and gives true.
  return static_cast<double>(static_cast<int64_t>(number)) == number;
}

float singlePrecision(const Value& value) { return static_cast<float>(value.toDouble()); }

// memcpy copies the float's bit pattern into an integer without the aliasing a pointer cast would
// need. For example, -1.0f gives 0xBF800000, which storePattern stores as -1082130432.
uint32_t bitsOf(float number) {
  uint32_t bits = 0;
  static_assert(sizeof bits == sizeof number, "single precision is 32 bits");
  std::memcpy(&bits, &number, sizeof bits);
  return bits;
}

}  // namespace custom_functions_node_write_detail

CustomFunctions::Result CustomFunctions::setInt(const Arguments& args, const Scope& /*scope*/) {
  if (args.size() != 2) QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kSetIntExpectsArguments)));
  if (args[0].varType != VAR_TYPE_STRING) {
    QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kSetIntExpectsStringFirstArgumentGiven, varTypeToString(args[0].varType))));
  }
  if (!custom_functions_detail::isNumeric(args[1])) {
    QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kSetIntExpectsVarConstSecondArgument, varTypeToString(args[1].varType))));
  }
  // setInt has no third argument, so the parameter is always the const 1.0. The reg of -1 marks
  // that no register holds it.
  return writeDeviceNode(args[0], args[1], EvalResultValue(VAR_TYPE_CONST, VALUE_TYPE_NONE, Value(1.0), -1));
}

CustomFunctions::Result CustomFunctions::setDouble(const Arguments& args, const Scope& /*scope*/) {
  if (args.size() != 2 && args.size() != 3) QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kSetDoubleExpectsArguments)));
  if (args[0].varType != VAR_TYPE_STRING) {
    QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kSetDoubleExpectsStringFirstArgumentGiven, varTypeToString(args[0].varType))));
  }
  if (!custom_functions_detail::isNumeric(args[1])) {
    QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kSetDoubleExpectsVarConstSecondArgument, varTypeToString(args[1].varType))));
  }
  // The optional third argument must be known while compiling, because it is only ever stored as a
  // constant.
  if (args.size() == 3 && !custom_functions_detail::isCompileTime(args[2])) {
    QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kSetDoubleExpectsConstThirdArgumentGiven, varTypeToString(args[2].varType))));
  }
  // Without a third argument, the parameter is the same const 1.0 that setInt uses.
  const EvalResultValue param =
      args.size() == 3 ? args[2] : EvalResultValue(VAR_TYPE_CONST, VALUE_TYPE_NONE, Value(1.0), -1);
  return writeDeviceNode(args[0], args[1], param);
}

// This only warns and never refuses the write. The path and type name go into the warning text.
void CustomFunctions::checkInteger(const EvalResultValue& value, const char* type, const std::string& path) const {
  const double number = value.value.toDouble();
  bool whole = false;
  // A "long" node is checked against the 64-bit range. Every other type is checked through toInt,
  // which may throw for large numbers.
  if (std::string(type) == "long") {
    whole = custom_functions_node_write_detail::isWholeInt64(number);
  } else {
    try {
      whole = static_cast<double>(value.value.toInt()) == number;
    } catch (const std::exception&) {
      // Beyond the 32-bit range: not an integer of this node.
      whole = false;
    }
  }
  if (!whole) warn(ErrorMessages::format(msg::kNodeRequiresValueThereforeDoublePrecision, path, type));
}

// The caller has already checked the argument types. For a local write, this returns the records
// that store the value, plus a handshake when there are several cores.
CustomFunctions::Result CustomFunctions::writeDeviceNode(const EvalResultValue& path, const EvalResultValue& value,
                                                         const EvalResultValue& param) {
  namespace d = custom_functions_node_write_detail;
  // The node map is built on the first write only and kept for later calls. An unknown device type
  // is refused even before the path is looked at.
  if (!m_nodeMap) {
    if (m_config->deviceType == DeviceType::TORVA) {
      m_nodeMap = std::make_unique<NodeAddressMap>(fillNodeAddressMapDobrek());
    } else if (m_config->deviceType == DeviceType::VRZ) {
      m_nodeMap = std::make_unique<NodeAddressMap>(fillNodeAddressMapVantrel());
    } else {
      QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kUnknownTargetDevice, static_cast<int32_t>(m_config->deviceType))));
    }
  }
  auto results = std::make_shared<EvalResults>();
  // An unbound parameter names no node yet.
  if (path.valueType == VALUE_TYPE_ARG) return results;
  const std::string pathText = path.value.toString();
  NodeWrite write;
  try {
    write = resolveNodeWrite(*m_nodeMap, pathText, m_config->coreIndex);
  } catch (const NodeAddressException& e) {
    // The refusal is tied to argument 0, the path.
    QM_THROW(CustomFunctionsValueException(e.what(), 0));
  }
  std::vector<AsmEntry>& code = results->code;
  // A write that is not local adds no store records. It still gets the handshake below when there
  // are several cores.
  if (write.local) {
    const NodeAddress& node = write.record;
    const NodeValueType type = node.type;
    const bool inRegister = value.varType == VAR_TYPE_VAR;
    const bool floating = type == NodeValueType::NODE_FLOAT || type == NodeValueType::NODE_DOUBLE;
    // A frequency node accepts only const or cvar values, never a register.
    if (inRegister && type == NodeValueType::NODE_OSC_FREQUENCY) {
      QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kFrequencyNodeSetUsingConstCvar, pathText)));
    }
    // Direct float and double nodes cannot take a value held in a register.
    if (inRegister && floating && node.direct) {
      QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kNodeWrittenUsingSetDouble, pathText)));
    }
    d::Emitter out{*m_asmCommands, m_asmCommands->context().newRegister(), code};
    const auto warning = [this](const std::string& text) { warn(text); };
    // Types up to NODE_OSC_FREQUENCY in enum order are known. A direct node of any other type gets
    // no store records at all.
    const bool known = type <= NodeValueType::NODE_OSC_FREQUENCY;
    // The value's words, low word first; empty for a value in a register.
    NodeValueWords words;
    // Words are encoded only for constants of known types other than integer. An integer constant
    // is loaded as its number instead. A long is checked for being whole before it is encoded.
    if (!inRegister && known && type != NodeValueType::NODE_INTEGER) {
      if (type == NodeValueType::NODE_LONG) checkInteger(value, "long", pathText);
      words = encodeNodeValue(type, value.value, warning);
    }
    // wide selects the second value word and the wide trigger address.
    const bool wide = nodeValueWordCount(type) == 2;
    // For direct nodes, the value words are stored first and the node's address goes to the
    // trigger address last.
    if (node.direct) {
      if (known) {
        if (inRegister) {
          out.storeRegister(value.reg, d::kDirectLow);
          // The register holds one word, so the high word of a wide node is taken from register 0.
          if (wide) out.storeRegister(0, d::kDirectHigh);
        } else if (type == NodeValueType::NODE_INTEGER) {
          checkInteger(value, "integer", pathText);
          out.load(value.value.toDouble());
          out.storeRegister(out.reg, d::kDirectLow);
        } else if (type == NodeValueType::NODE_FLOAT) {
          out.storePattern(words.words[0], d::kDirectLow);
        } else {
          out.storeWord(words.words[0], d::kDirectLow);
          out.storeWord(words.words[1], d::kDirectHigh);
        }
        out.storeWord(node.directAddress, wide ? d::kDirectTriggerWide : d::kDirectTrigger);
      }
    } else {
      // nodeTrapTypeCode can return nothing. Then no mailbox word is written, but the trap below
      // is still emitted.
      const std::optional<uint32_t> command = nodeTrapTypeCode(type, inRegister);
      if (command) {
        out.storeWord(*command, d::kMailboxCommand);
        out.storeWord(node.address, d::kMailboxAddress);
        if (inRegister) {
          out.storeRegister(value.reg, d::kMailboxLow);
          if (type == NodeValueType::NODE_LONG) out.storeRegister(0, d::kMailboxHigh);
        } else if (type == NodeValueType::NODE_INTEGER) {
          checkInteger(value, "integer", pathText);
          out.load(value.value.toDouble());
          out.storeRegister(out.reg, d::kMailboxLow);
        } else if (type == NodeValueType::NODE_FLOAT) {
          out.storePattern(words.words[0], d::kMailboxLow);
        } else {
          out.storeWord(words.words[0], d::kMailboxLow);
          out.storeWord(words.words[1], d::kMailboxHigh);
        }
        // Every type except oscillator frequency also gets the parameter. It is checked for being
        // whole, then stored as a float bit pattern; the default 1.0 is stored as the pattern of
        // 1.0f.
        if (type != NodeValueType::NODE_OSC_FREQUENCY) {
          checkInteger(param, "integer", pathText);
          out.storePattern(d::bitsOf(d::singlePrecision(param.value)), d::kMailboxParameter);
        }
      }
      code.push_back(m_asmCommands->trap());
    }
    // Recorded once the write is complete: a refused write names no node.
    lastNodeAddress = static_cast<int32_t>(node.address);
    // The width is 2 only for known two-word types. Unknown types record 1.
    lastNodeWidth = known && wide ? 2 : 1;
  }
  // The handshake follows all store records, including those of a write that is not local. It uses
  // two fresh registers, and the last argument is true only on core 0.
  if (m_config->coreCount > 1) {
    const int32_t b = m_asmCommands->context().newRegister();
    const int32_t c = m_asmCommands->context().newRegister();
    const std::vector<AsmEntry> handshake = m_asmCommands->nodeWrite(b, c, m_config->coreIndex == 0);
    code.insert(code.end(), handshake.begin(), handshake.end());
  }
  return results;
}

}  // namespace quelmar

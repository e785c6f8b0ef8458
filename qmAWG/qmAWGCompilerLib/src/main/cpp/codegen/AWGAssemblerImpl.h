#pragma once
// The state and the passes of one assembly.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace quelmar {

struct Assembler;
struct DeviceConstants;

namespace impl {

struct OpcodeInfo;

/// One recorded error: the 1-based position of its record in the list (label records
/// counted) and the catalog text.
struct AsmError {
  uint64_t line;
  std::string message;
};

/// A label and the address of the instruction it names.
struct AsmLabel {
  int address;
  std::string name;
};

/// One instruction ready for encoding, or one of its operands.
struct AsmExpression {
  enum class Kind { Instruction = 0, Register = 1, Label = 2, Value = 3 };
  Kind kind = Kind::Value;
  /// The name of a label operand.
  std::string text;
  /// The opcode word of an instruction.
  uint32_t opcode = 0;
  /// The number of a register or value operand.
  int32_t value = 0;
  /// The operands of an instruction, in operand order.
  std::vector<AsmExpression> children;
};

/// The operands of a record in assembly order: reg2, reg3, reg1 (when not -1), the
/// immediates, then the label when not empty. The comment takes no part.
AsmExpression toExpression(const Assembler& record);

class AWGAssemblerImpl {
 public:
  explicit AWGAssemblerImpl(const DeviceConstants* constants);

  /// See AWGAssembler::assemble.
  void assemble(const std::vector<Assembler>& instructions);
  /// Records an error; the assembly goes on and throws once at its end.
  void addError(uint64_t line, const std::string& text);

  const std::vector<uint32_t>& machineCode() const { return m_machineCode; }
  /// The text of every instruction (label records left out), in instruction order.
  const std::vector<std::string>& instructionTexts() const { return m_instructionTexts; }
  /// In definition order, duplicates included; lookups take the first of a name.
  const std::vector<AsmLabel>& labels() const { return m_labels; }
  const std::vector<AsmError>& errors() const { return m_errors; }

 private:
  void defineLabel(const std::string& name, int address);
  uint32_t encode(const AsmExpression& instruction);
  uint32_t encodeLoad(const AsmExpression& instruction, const OpcodeInfo& info);
  uint32_t encodeRegisterForm(const AsmExpression& instruction, const OpcodeInfo& info);
  uint32_t encodeShortOpcode(const AsmExpression& instruction, const OpcodeInfo& info);
  uint32_t encodeStore(const AsmExpression& instruction);
  uint32_t reg(const AsmExpression& operand);
  uint32_t val(const AsmExpression& operand, int width);
  /// Records catalog message number, formatted with args, at the current line.
  template <class... Args>
  void record(int number, const Args&... args);

  const DeviceConstants* m_constants;
  std::vector<uint32_t> m_machineCode;
  uint64_t m_currentLine = 0;
  std::vector<std::string> m_instructionTexts;
  std::vector<AsmError> m_errors;
  std::vector<AsmLabel> m_labels;
  /// The address of the first definition of every name: programs may hold many labels.
  std::unordered_map<std::string, int> m_labelAddress;
};

}  // namespace impl
}  // namespace quelmar

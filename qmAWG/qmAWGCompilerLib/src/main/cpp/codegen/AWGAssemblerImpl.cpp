/*
 * Assembles in two passes over the record list. The first pass gives each label the index of the
 * next instruction word and turns every other record into an instruction expression with its
 * operands. The second pass encodes each expression into one 32-bit word by the format of its
 * table row. Errors never stop a pass: each is stored with its record's 1-based position, and the
 * report is printed and thrown once at the end. reg and val check and pack single operands,
 * recording an error and returning 0 so that encoding carries on.
 */
#include "AWGAssemblerImpl.h"

#include "AWGAssemblerListing.h"
#include "AWGAssemblerTables.h"
#include "Assembler.h"
#include "Constants.h"
#include "ErrorMessages.h"
#include "QMException.h"

#include <cassert>
#include <cstdio>
#include <iostream>
#include <utility>

namespace quelmar {
namespace impl {
namespace awgAssemblerDetail {

constexpr const char* kSyntaxError = "Syntax error while assembling machine code";

/// The opcode word as text, for the message about a word outside the instruction set.
std::string opcodeText(uint32_t opcode) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", opcode);
  return text;
}

AsmExpression operand(AsmExpression::Kind kind, int32_t value, std::string text = {}) {
  AsmExpression expression;
  expression.kind = kind;
  expression.value = value;
  expression.text = std::move(text);
  return expression;
}

}  // namespace awgAssemblerDetail

AsmExpression toExpression(const Assembler& record) {
  using awgAssemblerDetail::operand;
  AsmExpression instruction;
  instruction.kind = AsmExpression::Kind::Instruction;
  instruction.opcode = record.opcode;
  // The fields are visited as reg2, reg3, reg1, and -1 marks an unused field. So immediateEntry's
  // d, s and value list as [d, s, value], and registerPair's a, b list as [a, b].
  for (const int32_t r : {record.reg2, record.reg3, record.reg1})
    if (r != -1) instruction.children.push_back(operand(AsmExpression::Kind::Register, r));
  for (const int32_t v : record.immediates) instruction.children.push_back(operand(AsmExpression::Kind::Value, v));
  // A label comes after every value, so a branch's register stays at ops[0] and its target at
  // ops[1].
  if (!record.label.empty()) instruction.children.push_back(operand(AsmExpression::Kind::Label, 0, record.label));
  return instruction;
}

AWGAssemblerImpl::AWGAssemblerImpl(const DeviceConstants* constants) : m_constants(constants) {
  assert(constants != nullptr && "the assembler needs the device's constants");
}

void AWGAssemblerImpl::assemble(const std::vector<Assembler>& instructions) {
  // Everything is reset, the listing and the errors included: a second assembly on the
  // same object must not report or list the first one's instructions.
  m_labels.clear();
  m_labelAddress.clear();
  m_errors.clear();
  m_instructionTexts.clear();
  m_machineCode.clear();

  // Labels are all collected before encoding, so that branches may jump forward.
  std::vector<std::pair<AsmExpression, uint64_t>> program;
  // Every record is counted, labels included, so an error names the record's position in the
  // caller's list rather than its word address.
  m_currentLine = 0;
  for (const Assembler& record : instructions) {
    ++m_currentLine;
    if (record.opcode == kOpcodeLabel) {
      // For example, the records [label L, addi, jmp L] are counted as 1, 2 and 3, and L gets
      // address 0, the index of the addi word.
      defineLabel(record.label, static_cast<int>(program.size()));
      continue;
    }
    program.emplace_back(toExpression(record), m_currentLine);
    // Texts are kept only for instructions, so texts[i] and the word at index i describe the same
    // instruction.
    m_instructionTexts.push_back(record.toString());
  }

  // One extra slot is reserved for the final end word.
  m_machineCode.reserve(program.size() + 1);
  for (const auto& [instruction, line] : program) {
    // The stored position is restored so that errors raised while encoding name the record the
    // instruction came from.
    m_currentLine = line;
    m_machineCode.push_back(encode(instruction));
  }

  // The throw comes before the end word is appended, so a failed assembly keeps exactly one word
  // per instruction, with 0 for each one that failed.
  if (!m_errors.empty()) {
    std::cout << errorReport(m_errors) << '\n' << std::flush;
    QM_THROW(QMAWGCompilerException(awgAssemblerDetail::kSyntaxError));
  }
  // An empty program gets no end word. A program whose last word is already 0, such as one ending
  // in an end record, gets none added.
  if (!m_machineCode.empty() && m_machineCode.back() != opcode::kEnd) m_machineCode.push_back(opcode::kEnd);
}

void AWGAssemblerImpl::addError(uint64_t line, const std::string& text) { m_errors.push_back({line, text}); }

template <class... Args>
void AWGAssemblerImpl::record(int number, const Args&... args) {
  addError(m_currentLine, ErrorMessages::format(number, args...));
}

void AWGAssemblerImpl::defineLabel(const std::string& name, int address) {
  // A duplicate is an error, reported at the position of the second definition; the
  // entry is kept anyway, and lookups take the first, so branches reach the first one.
  if (!m_labelAddress.emplace(name, address).second)
    addError(m_currentLine, "label " + name + " defined more than once\n");
  m_labels.push_back({address, name});
}

uint32_t AWGAssemblerImpl::encode(const AsmExpression& instruction) {
  const OpcodeInfo* info = findOpcode(instruction.opcode);
  if (info == nullptr) {
    // A word outside the instruction set would reach the device as whatever its bits
    // happen to mean.
    record(11, awgAssemblerDetail::opcodeText(instruction.opcode));
    // 0 is the end word, but the recorded error makes the assembly throw anyway.
    return 0;
  }
  switch (info->format) {
    case 1:
      return encodeLoad(instruction, *info);
    case 3:
      return encodeRegisterForm(instruction, *info);
    case 4:
      return encodeShortOpcode(instruction, *info);
    default:
      // Format 0 is end, which takes no operands at all.
      if (!instruction.children.empty()) {
        record(7, info->mnemonic, 0, 0);
        return 0;
      }
      return instruction.opcode;
  }
}

uint32_t AWGAssemblerImpl::encodeLoad(const AsmExpression& instruction, const OpcodeInfo& info) {
  const auto& ops = instruction.children;
  if (ops.size() < 2) {
    record(7, info.mnemonic, 1, 2);
    return 0;
  }
  // For example, ld R2, 33 puts 2 at bit 24 and 33 in the low 20 bits: 0xD0000000 | 0x02000000 |
  // 0x21 = 0xD2000021.
  uint32_t word = instruction.opcode | reg(ops[0]) << 24;
  return word | val(ops[1], 20);
}

uint32_t AWGAssemblerImpl::encodeRegisterForm(const AsmExpression& instruction, const OpcodeInfo& info) {
  // nop is emitted as the bare addi word 0x40000000, with all its fields zero, whatever its
  // operands.
  if (instruction.opcode == opcode::kNop) return opcode::kAddi;
  const auto& ops = instruction.children;
  if (ops.size() < 2) {
    record(4, info.mnemonic, 3, 2, ops.size());
    return 0;
  }
  // The register-register operations addr to xnorr take exactly two operands. A third one is
  // flagged with message 6 but is still packed below. ssl and ssr lie outside this range.
  if (instruction.opcode >= opcode::kAddr && instruction.opcode <= opcode::kXnorr && ops.size() != 2) record(6);
  // For example, addi R3, R0, 5 gives 0x40000000 | 3 << 24 | 0 << 20 | 5 = 0x43000005.
  uint32_t word = instruction.opcode | reg(ops[0]) << 24;
  word |= reg(ops[1]) << 20;
  // With two operands the low 20 bits stay zero.
  if (ops.size() == 3) word |= val(ops[2], 20);
  return word;
}

uint32_t AWGAssemblerImpl::encodeShortOpcode(const AsmExpression& instruction, const OpcodeInfo& info) {
  const uint32_t op = instruction.opcode;
  const auto& ops = instruction.children;
  if (ops.empty()) {
    // Only these five opcodes are valid with no operands.
    if (op == opcode::kWprf || op == opcode::kWwvf || op == opcode::kTrap || op == opcode::kIrpt ||
        op == opcode::kSync)
      return op;
    record(4, info.mnemonic, 4, 1, 0);
    return 0;
  }
  if (ops.size() == 1) {
    // cwvf's value fills the 24 bits below its 8-bit opcode.
    if (op == opcode::kCwvf) return op | val(ops[0], 24);
    if (op == opcode::kSt || op == opcode::kCwvfr) return op | reg(ops[0]) << 20;
    // wtrigi carries only a 5-bit mask.
    if (op == opcode::kWtrigi) return op | val(ops[0], 5);
    if (op == opcode::kJmp) return op | val(ops[0], 20);
    record(7, info.mnemonic, 4, 2);
    return 0;
  }
  if (ops.size() == 2) {
    // st with two operands goes through the user-register address check.
    if (op == opcode::kSt) return encodeStore(instruction);
    // For example, brnz R2 to a label at address 5 gives 0xF4000000 | 2 << 20 | 5 = 0xF4200005.
    uint32_t word = op | reg(ops[0]) << 20;
    return word | val(ops[1], 20);
  }
  record(7, info.mnemonic, 4, 2);
  return 0;
}

uint32_t AWGAssemblerImpl::encodeStore(const AsmExpression& instruction) {
  const auto& ops = instruction.children;
  uint32_t word = instruction.opcode | reg(ops[0]) << 20;
  const uint32_t address = val(ops[1], 20);
  // If the address is not below userRegisterCount, message 10 is recorded and the word keeps its
  // register with address 0.
  if (address < static_cast<uint64_t>(m_constants->userRegisterCount)) return word | address;
  record(10, m_constants->userRegisterCount);
  return word;
}

uint32_t AWGAssemblerImpl::reg(const AsmExpression& operand) {
  if (operand.kind != AsmExpression::Kind::Register) {
    record(8);
    return 0;
  }
  // A register number is valid in [0, registerCount). Register 0 is accepted.
  if (operand.value < 0 || operand.value >= m_constants->registerCount) {
    record(3);
    return 0;
  }
  return static_cast<uint32_t>(operand.value);
}

uint32_t AWGAssemblerImpl::val(const AsmExpression& operand, int width) {
  // At width 20 the mask is 0xFFFFF, and at width 5 it is 0x1F.
  const uint32_t mask = (uint32_t{1} << width) - 1;
  if (operand.kind == AsmExpression::Kind::Label) {
    const auto label = m_labelAddress.find(operand.text);
    // Lookups go through the first-definition map, so a duplicated label resolves to its first
    // definition.
    if (label != m_labelAddress.end()) return static_cast<uint32_t>(label->second) & mask;
    record(99, operand.text);
    return 0;
  }
  if (operand.kind == AsmExpression::Kind::Value) {
    // Negative numbers pass whole and are stored as two's complement cut to the field.
    if (operand.value < (int64_t{1} << width)) return static_cast<uint32_t>(operand.value) & mask;
    record(5, operand.value, width);
    return 0;
  }
  // A register operand in a value position ends up here.
  record(9);
  return 0;
}

}  // namespace impl
}  // namespace quelmar

#pragma once
// The assembler of the sequencer machine: instruction records in, 32-bit machine words
// out; and the instruction-set tables the other compiler stages consult.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quelmar {

struct Assembler;
struct DeviceConstants;

namespace impl {
class AWGAssemblerImpl;
}

/// Assembles one compilation's instruction list for one device. Labels, errors and the
/// listing belong to the object, so assemblers on different threads never meet; one
/// object is used by one thread at a time.
class AWGAssembler {
 public:
  /// constants is not owned and must outlive the assembler: it gives the register and
  /// user-register counts the operands are checked against.
  explicit AWGAssembler(const DeviceConstants* constants);
  ~AWGAssembler();
  AWGAssembler(const AWGAssembler&) = delete;
  AWGAssembler& operator=(const AWGAssembler&) = delete;

  /// Turns the records into machine words, appending a final "end" word unless the last
  /// word already is one. Every operand error is collected with the 1-based position of
  /// its record; when there was any, the error report is written to standard output and
  /// QMAWGCompilerException "Syntax error while assembling machine code" is thrown (the
  /// words, including the zero words of failed instructions, stay readable). Each call
  /// starts afresh: nothing of an earlier assembly is kept.
  void assemble(const std::vector<Assembler>& instructions);

  /// The words of the last assembly.
  const std::vector<uint32_t>& getMachineCode() const;

  /// One line "Assembler Error (line: N): message" per recorded error; empty when none.
  std::string getErrorText() const;

  /// Writes the listing of the last assembly to standard output, the first word at
  /// firstAddress.
  void printMachineCode(uint32_t firstAddress) const;

  /// The mnemonic of an opcode word; empty for a word outside the instruction set.
  static std::string opcodeToMnemonic(int opcode);
  /// The operand format (0, 1, 3 or 4) that decides how the operands are packed.
  static int opcodeFormat(int opcode);
  /// Machine cycles the instruction takes: 3 for the conditional branches, 0 for "end"
  /// and anything outside the instruction set, 1 otherwise.
  static int opcodeCycles(int opcode);
  /// Which register fields the instruction reads and writes: 0 none, 1 reads reg1 and
  /// reg3, 2 writes reg2, 3 reads reg1 and writes reg2, 7 reads reg1 and reg3 and writes
  /// reg3.
  static int opcodeRegisterUse(int opcode);

 private:
  std::unique_ptr<impl::AWGAssemblerImpl> m_impl;
};

}  // namespace quelmar

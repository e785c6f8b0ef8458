/*
 * Forwards each call of the public assembler to its implementation object, which holds the words,
 * labels, texts and errors of the last assembly. The four opcode queries instead read the shared
 * instruction table, and each answers an empty string or 0 for a word outside it.
 */
#include "AWGAssembler.h"

#include "AWGAssemblerImpl.h"
#include "AWGAssemblerListing.h"
#include "AWGAssemblerTables.h"

#include <iostream>

namespace quelmar {

AWGAssembler::AWGAssembler(const DeviceConstants* constants)
    : m_impl(std::make_unique<impl::AWGAssemblerImpl>(constants)) {}

AWGAssembler::~AWGAssembler() = default;

void AWGAssembler::assemble(const std::vector<Assembler>& instructions) { m_impl->assemble(instructions); }

const std::vector<uint32_t>& AWGAssembler::getMachineCode() const { return m_impl->machineCode(); }

// The errors are read from the last assembly, so after a later successful assemble this text is
// empty again.
std::string AWGAssembler::getErrorText() const { return impl::errorReport(m_impl->errors()); }

void AWGAssembler::printMachineCode(uint32_t firstAddress) const {
  // The listing is given the whole implementation object, because it needs the words, the
  // instruction texts and the labels together.
  impl::writeMachineCodeListing(std::cout, firstAddress, *m_impl);
  std::cout.flush();
}

std::string AWGAssembler::opcodeToMnemonic(int opcode) {
  // The int is reinterpreted as the 32-bit word, so opcodes with the top bit set, such as st at
  // 0xF6000000, arrive negative and are still found.
  const impl::OpcodeInfo* info = impl::findOpcode(static_cast<uint32_t>(opcode));
  return info != nullptr ? info->mnemonic : std::string();
}

int AWGAssembler::opcodeFormat(int opcode) {
  const impl::OpcodeInfo* info = impl::findOpcode(static_cast<uint32_t>(opcode));
  return info != nullptr ? info->format : 0;
}

int AWGAssembler::opcodeCycles(int opcode) {
  const impl::OpcodeInfo* info = impl::findOpcode(static_cast<uint32_t>(opcode));
  return info != nullptr ? info->cycles : 0;
}

int AWGAssembler::opcodeRegisterUse(int opcode) {
  const impl::OpcodeInfo* info = impl::findOpcode(static_cast<uint32_t>(opcode));
  return info != nullptr ? info->registerUse : 0;
}

}  // namespace quelmar

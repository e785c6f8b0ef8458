#pragma once
// What the instruction builders and the two instruction-set generations share: the
// opcode words they emit, the making of a fresh entry and the register check.
#include <cstdint>
#include <string>

#include "AWGAssemblerTables.h"
#include "Assembler.h"

namespace quelmar {
namespace asm_commands_detail {

using namespace impl::opcode;

/// A new entry for opcode, stamped with line; takes the next id.
AsmEntry makeEntry(uint32_t opcode, EntryStamp line);

/// Throws ResourcesException "<name> command without valid register" when reg names no
/// register. Checks come before any entry is made, so a refused call takes no id.
void checkRegister(int32_t reg, const std::string& name);

}  // namespace asm_commands_detail
}  // namespace quelmar

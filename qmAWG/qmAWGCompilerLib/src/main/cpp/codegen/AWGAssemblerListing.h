#pragma once
// The assembler's texts for people: the machine-code listing and the error report.
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "AWGAssemblerImpl.h"

namespace quelmar {
namespace impl {

/// One line "Assembler Error (line: N): message" per error, each ended by a newline.
std::string errorReport(const std::vector<AsmError>& errors);

/// Per word: the name of the first label at its address on a line of its own, then
/// "aaaaaaaa: wwwwwwww " and the instruction text; a word past the texts (the appended
/// "end") is listed as "end".
void writeMachineCodeListing(std::ostream& out, uint32_t firstAddress, const AWGAssemblerImpl& assembly);

}  // namespace impl
}  // namespace quelmar

#pragma once
// The 128-byte header in front of the elements of a MAT file.
#include <string>

namespace quelmar {

/// The descriptive text at the start of every file written here (38 bytes).
extern const std::string matHeaderText;

/// The header: the text filled with spaces to 116 bytes, 8 spaces for "no subsystem
/// data", version 0x0100 and the endian indicator "IM", both in the host's order.
std::string matFileHeader();

}  // namespace quelmar

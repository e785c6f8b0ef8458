#pragma once
// Bits of the "flags" parameter of the modules that record streamed inputs (the data
// acquisition module and the recorder): how their input nodes treat sample loss.
#include <cstdint>

namespace quelmar {

/// Gaps in equisampled input are filled with placeholder samples.
constexpr uint32_t kInputFlagFillHoles = 0x1;
/// The input nodes are aligned to a common first timestamp.
constexpr uint32_t kInputFlagAlign = 0x2;
/// Sample loss is detected and marked in the chunks.
constexpr uint32_t kInputFlagDetectLoss = 0x8;

/// True when bit is set in flags.
constexpr bool hasInputFlag(uint32_t flags, uint32_t bit) { return (flags & bit) != 0; }

}  // namespace quelmar

#pragma once
// The random source of the sequencer's random waveforms, kept apart from Resources.h so
// that only the code drawing from it pays for <random>.
#include <random>

namespace quelmar {

/// The process-wide 64-bit Mersenne twister of the random waveform functions. Seeded with
/// 5489 at first use and reseeded with 5489 by every root Resources scope, so that every
/// compilation draws the same numbers until the program reseeds it.
///
/// Threads: unguarded and shared by every compilation of the process; the compiler
/// serialises whole compilations, which is what makes using it safe.
std::mt19937_64& randomEngine();

}  // namespace quelmar

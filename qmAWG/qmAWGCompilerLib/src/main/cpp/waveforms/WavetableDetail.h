#pragma once
// Steps of the waveform table that its tests reach directly: the length trimming of a
// freshly read file waveform can be checked without a file reader.
#include <functional>
#include <string>

namespace quelmar {

class Waveform;

namespace wavetable_detail {

/// Cuts a waveform read from a file to whole groups of 8 samples (one channel) or 4 frames
/// (two channels or more), as the device plays them, and reports the cut through warn
/// (message 192). The marker usage stays as it was.
void trimToPlayableLength(Waveform& waveform, const std::function<void(const std::string&)>& warn);

}  // namespace wavetable_detail
}  // namespace quelmar

#pragma once
// Where the used waveforms lie in the program image. Wavetable::assignAddresses places
// them with these sizes; the image writer lays the same room out.
#include <cstdint>

namespace quelmar {

class Waveform;
struct DeviceConstants;

/// Bytes in front of the first waveform: a 32-bit ELF file header (52 bytes) and
/// usedWaveforms + 1 program header entries (32 bytes each), rounded up to 64.
/// No used waveform gives 128.
uint64_t imageHeaderReserve(uint64_t usedWaveforms);

/// Bytes a waveform takes in the image, rounded up to 64. A generated waveform takes 2
/// bytes per sample entry; a file waveform its length rounded up to the device's waveform
/// granularity, at the device's bits per sample for every channel. Throws
/// WavetableException when its length does not fit 32 bits.
uint64_t waveformImageRoom(const Waveform& waveform, const DeviceConstants& device);

}  // namespace quelmar

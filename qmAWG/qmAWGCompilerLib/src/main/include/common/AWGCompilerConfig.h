#pragma once
// The configuration of one compilation, filled by the AWG module and read by the
// compiler facade, the compiler core and the services they build.
#include <cstdint>
#include <string>

#include "Constants.h"

namespace quelmar {

/// Filled by the caller before the compiler is built; the compiler and its services keep
/// a reference, so the record must outlive them and stay unchanged while they run. A
/// default record is all zero, false and empty: the caller sets every field it needs.
struct AWGCompilerConfig {
  DeviceType deviceType = DeviceType::VRZ;
  /// 1: each waveform's sample words follow the marker bits it uses; any other value:
  /// 14-bit samples with two marker bits.
  int32_t waveFormat = 0;
  /// First address of the image: the waveform table's first address, and the entry
  /// point until the program address is known.
  uint32_t memoryBase = 0;
  /// Channels per AWG core in the low 16 bits, auxiliary channels in the high 16 bits.
  int32_t configWord = 0;
  /// Waveforms play from their waveform-memory addresses (direct playback); also caps
  /// the length one load covers.
  bool cacheFlag = false;
  /// AWG cores the program is compiled for, and the core compiled now (0 to
  /// coreCount - 1).
  uint64_t coreCount = 0;
  uint64_t coreIndex = 0;
  /// Pass mask of the optimizer; 0xFF enables every pass.
  uint64_t optimizerPasses = 0;
  /// Print switches: 0x1 listing, 0x2 syntax tree, 0x4 load plan tree, 0x8 scopes,
  /// 0x10 timing report, 0x20 machine code.
  uint64_t dumpFlags = 0;
  /// Most iterations a loop is unrolled for at compile time; it also bounds the
  /// expression nodes the whole compilation evaluates (Compiler::evaluationLimit).
  uint64_t sizeLimit = 0;
  /// Most samples (all channels) the waveform functions of one compilation make in all;
  /// 0 leaves only the limit of one function.
  uint64_t waveformSampleLimit = 0;
  /// Bytes of program memory the image must fit (the device's); 0 sets no limit.
  uint64_t deviceMemoryBytes = 0;
  /// Attach source lines to the output records as comments.
  bool rewriteLabels = false;
  /// Run the timing analysis and keep the program report.
  bool timingReport = false;
  /// Store the source and listing sections of the image compressed.
  bool compressSections = false;
  /// Size limit of the on-disk waveform cache; 0 disables it.
  uint64_t cacheSize = 0;
  std::string cacheDirectory;
};

/// Bytes of program memory a device holds, which its image must fit: every VRZ and a TORVA
/// without the memory option hold 256 MiB, a TORVA with it 2 GiB. The upload checks an
/// image against them, and a compilation writes no image larger than its device's.
constexpr uint64_t kDeviceMemoryBytes = uint64_t{1} << 28;
constexpr uint64_t kExtendedDeviceMemoryBytes = uint64_t{1} << 31;

/// The largest waveform memory of a device of each type, in 16-bit sample words: waveforms
/// the program makes beyond it could never be uploaded, and they are refused before
/// their samples are made. While it compiles, the host holds each sample as a double and
/// a marker byte (9 bytes), two bytes for those of zeros, ones and their joins (Signal's
/// levels), and two bytes more for the image while it is written.
constexpr uint64_t kVrzWaveformSamples = kDeviceMemoryBytes / 2;
constexpr uint64_t kTorvaWaveformSamples = kExtendedDeviceMemoryBytes / 2;

/// The longest sequencer program (file or text) the compiler facade takes, in bytes. A
/// compilation holds about 200 bytes per byte of a program of plain statements (its
/// syntax tree, scopes and records) and takes about a second per 200 kB; a program of
/// this size (about 100,000 lines, a hundred times the longest real ones) takes under a
/// gigabyte, and the device runs only a few thousand instructions of it. A longer one is
/// refused before it is read.
constexpr uint64_t kMaxSequencerSourceBytes = uint64_t{4} << 20;

/// The settings the AWG module compiles with for a device of the type: one core (core 0
/// of 1), every optimizer pass, the device type's waveform memory as the sample limit and
/// its largest program memory as the image limit,
/// no print switches, no timing report, plain sections and the on-disk waveform cache
/// off (cacheSize 0), which the module then turns on.
inline AWGCompilerConfig moduleCompilerConfig(DeviceType type) {
  const bool torva = type == DeviceType::TORVA;
  AWGCompilerConfig config;
  config.deviceType = type;
  config.waveFormat = torva ? 1 : 0;
  config.memoryBase = torva ? 0x80000000u : 0xD0000000u;
  config.configWord = 0x40002;
  config.cacheFlag = torva;
  config.coreCount = 1;
  config.coreIndex = 0;
  config.optimizerPasses = 0xFF;
  config.sizeLimit = 0x20000;
  config.waveformSampleLimit = torva ? kTorvaWaveformSamples : kVrzWaveformSamples;
  config.deviceMemoryBytes = torva ? kExtendedDeviceMemoryBytes : kDeviceMemoryBytes;
  return config;
}

}  // namespace quelmar

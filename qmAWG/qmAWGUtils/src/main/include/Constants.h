#pragma once
// The two classes of device the sequencer compiler targets and the plain numbers that
// differ between them.
#include <cstdint>
#include <string>

namespace quelmar {

/// A class of target device; the number is what configurations and images carry.
enum class DeviceType : int32_t {
  VRZ = 0,    ///< compiled for the first instruction-set generation
  TORVA = 1,  ///< compiled for the second instruction-set generation
};

/// The per-device numbers of one compilation. Made once by getDeviceConstants and only
/// read afterwards, so any number of holders may share it by reference or pointer.
struct DeviceConstants {
  DeviceType deviceType;
  /// Lowest device bitstream revision that can run an image compiled with this record.
  int32_t minBitstreamRevision;
  /// Bytes of waveform cache memory.
  uint32_t cacheMemorySize;
  /// Second construction value of the waveform memory cache, handed on unchanged.
  int32_t waveCacheParameter;
  /// Base unit of the length one load instruction may cover.
  int32_t loadLengthUnit;
  /// Sequencer registers: register numbers run from 0 to registerCount - 1.
  int64_t registerCount;
  /// User-register addresses a store may name.
  int64_t userRegisterCount;
  int32_t clockPeriodPs;
  /// Cycles of the short form of the wait built-in.
  int32_t waitOverheadCycles;
  /// Samples per channel a play accepts without a warning.
  int32_t minWaveformLength;
  /// Samples per channel that waveform lengths in memory are rounded up to.
  int32_t waveformGranularity;
  /// Samples per channel a digital-trigger play needs at least.
  int32_t minDigTriggerWaveformLength;
  /// Bits of one stored sample word.
  int32_t sampleBits;
  /// Counters the counter-reading built-in may name: numbers below this.
  int32_t counterCount;
  /// Longest program in 32-bit machine words.
  uint64_t maxInstructions;
  /// Most waveforms with samples one image may carry.
  uint64_t maxWaveforms;
  /// Value the user-register read built-in stores first on the second device class.
  double userRegPreset;
};

/// The constants of a device class, by value. Throws QMAWGCompilerException
/// "Instantiated compiler for unsupported device type" for any other number.
DeviceConstants getDeviceConstants(DeviceType type);

/// "VRZ", "TORVA", or "<unknown device>" for any other number; never throws.
std::string deviceTypeToString(DeviceType type);

}  // namespace quelmar

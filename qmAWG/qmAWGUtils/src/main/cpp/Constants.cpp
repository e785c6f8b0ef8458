#include "Constants.h"

#include "QMException.h"

namespace quelmar {
namespace constantsDetail {

constexpr DeviceConstants kVrz{
    DeviceType::VRZ,
    38322,    // minBitstreamRevision
    0x20000,  // cacheMemorySize
    32,       // waveCacheParameter
    4096,     // loadLengthUnit
    16,       // registerCount
    1024,     // userRegisterCount
    4444,     // clockPeriodPs
    6,        // waitOverheadCycles
    16,       // minWaveformLength
    8,        // waveformGranularity
    0,        // minDigTriggerWaveformLength
    16,       // sampleBits
    0,        // counterCount
    1024,     // maxInstructions
    16000,    // maxWaveforms
    0.0,      // userRegPreset
};

constexpr DeviceConstants kTorva{
    DeviceType::TORVA,
    59846,     // minBitstreamRevision
    0x100000,  // cacheMemorySize
    64,        // waveCacheParameter
    4096,      // loadLengthUnit
    16,        // registerCount
    1024,      // userRegisterCount
    3333,      // clockPeriodPs
    6,         // waitOverheadCycles
    32,        // minWaveformLength
    16,        // waveformGranularity
    128,       // minDigTriggerWaveformLength
    16,        // sampleBits
    2,         // counterCount
    8192,      // maxInstructions
    16000,     // maxWaveforms
    1165.0,    // userRegPreset
};

// Spelled out because compilers print parameter types differently.
constexpr const char* kSignature = "quelmar::DeviceConstants quelmar::getDeviceConstants(quelmar::DeviceType)";

}  // namespace constantsDetail

DeviceConstants getDeviceConstants(DeviceType type) {
  if (type == DeviceType::VRZ) return constantsDetail::kVrz;
  if (type == DeviceType::TORVA) return constantsDetail::kTorva;
  const QMAWGCompilerException error("Instantiated compiler for unsupported device type");
  throwQMException(error, constantsDetail::kSignature, __FILE__, __LINE__);
}

std::string deviceTypeToString(DeviceType type) {
  switch (type) {
    case DeviceType::VRZ:
      return "VRZ";
    case DeviceType::TORVA:
      return "TORVA";
  }
  return "<unknown device>";
}

}  // namespace quelmar

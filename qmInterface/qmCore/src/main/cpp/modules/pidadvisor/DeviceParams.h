#pragma once
// What differs between device families in the PID loop: signal-path delays and
// bandwidths, the fastest PID rate and the meaning of the PID's input and output
// selector values. A plain value, copied into every loop model.
#include <cstdint>
#include <map>
#include <string>

namespace quelmar {

/// How a PID input selector value reaches the PID. The loop model distinguishes
/// filtered (1) and direct (10) inputs; every other type goes through a demodulator.
/// The maps hold other values (2 to 9) that the model treats like 0.
enum PidInputSignalType_enum : int64_t { PidInputDemodulated = 0, PidInputFiltered = 1, PidInputDirect = 10 };

/// How a PID output selector value acts on the device under test: 0 and 4 plain, 1 the
/// frequency and 2 the phase of an oscillator harmonic, 3 through the output filter; any
/// other type is a unity block without delay.
enum PidOutputSignalType_enum : int64_t {
  PidOutputPlain = 0,
  PidOutputHarmonicFrequency = 1,
  PidOutputHarmonicPhase = 2,
  PidOutputFiltered = 3,
  PidOutputPlainAux = 4
};

struct DeviceParams {
  double filteredInputDelay = 1e-6;       ///< s, input type 1
  double filteredInputBandwidth = 1e5;    ///< Hz, input type 1
  double outputFilterDelay = 1.1e-6;      ///< s, output type 3
  double outputFilterBandwidth = 7e6;     ///< Hz, output type 3
  double demodInputDelay = 2e-7;          ///< s, inputs of type neither 1 nor 10
  double directInputDelay = 2e-8;         ///< s, input type 10
  double demodulatorDelay = 1.2e-6;       ///< s
  double outputDelay = 4.6e-7;            ///< s, output types 0, 1, 2 and 4
  double harmonicOutputDelay = 1e-7;      ///< s, added for output types 1 and 2
  double maxDerivativeBandwidth = 1.4e7;  ///< Hz
  double maxPidRate = 14062500.0;         ///< Hz
  double maxBandwidth = 6e8;              ///< Hz
  bool phaseInverted = true;
  std::string deviceType;
  std::map<int64_t, PidInputSignalType_enum> inputSignalTypes;
  std::map<int64_t, PidOutputSignalType_enum> outputSignalTypes;

  /// Fills the record for the family the type names: "VRZ..." and "LQ..." (exact case),
  /// "PX2PLL", "PX2..." and "DEFAULT" (any case). Any other type logs an error and throws
  /// QMAPIException "Unknown device type." with deviceType set and both maps empty.
  void setDeviceType(const std::string& type);
};

}  // namespace quelmar

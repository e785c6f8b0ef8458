#pragma once
// The scope module's parameter values as its processors read them.
#include <cstdint>

namespace quelmar {
namespace impl {

/// Owned by the scope module; its processors hold a plain pointer to it. Worker thread
/// only: parameter sets are applied there, and the processors run there. Processors
/// write only error and errorChanged (and the module records and recordsChanged).
struct ScopeSettings {
  uint64_t historyLength = 100;  // "historylength"; 0 and 1 keep every entry
  bool clearHistory = false;     // "clearhistory"
  int64_t records = 0;           // recordings finished, published in "records"
  bool recordsChanged = false;
  int64_t error = 0;  // flags of the current recording, published in "error"
  bool errorChanged = false;
  double externalScaling = 1.0;  // "externalscaling"
  uint32_t mode = 1;             // "mode": 0, 2 pass-through, 1 moving average, 3 FFT
  bool lastReplace = false;      // "lastreplace"
  int64_t averagerWeight = 10;   // "averager/weight"
  bool averagerRestart = false;  // "averager/restart"
  uint32_t resamplingMode = 0;   // "averager/resamplingmode": 0 linear, 1 PCHIP
  uint32_t fftWindow = 0;        // "fft/window", an FFT_WINDOW_enum value
  bool fftPower = false;         // "fft/power"
  bool fftSpectralDensity = false;  // "fft/spectraldensity"
};

}  // namespace impl
}  // namespace quelmar

/*
 * Registers the scope module's parameters and checks three of its enumerated settings. Most
 * parameters bind straight to fields of settings, and several have a callback that restarts a
 * running measurement. Mode, resampling mode and FFT window are registered unbound and reach
 * settings only through takeChecked, which puts back the previous value when the check refuses an
 * input. A nonzero clear history restarts the measurement and then sets the parameter back to 0.
 */
#include "ScopeParams.h"

#include "FFTWindow.h"
#include "ModuleParamRegistry.h"
#include "ModuleValueDblRef.h"

namespace quelmar {
namespace impl {

namespace {
constexpr int32_t kNoFlags = 0;
// Integers and doubles of this table never clamp: the checks below decide instead.
const ModuleParamLimits<int64_t> kAnyInt{};
const ModuleParamLimits<double> kAnyDouble{};
constexpr int64_t kLastMode = 3;
}  // namespace

bool isScopeMode(int64_t value) { return value >= 0 && value <= kLastMode; }

bool isScopeResamplingMode(int64_t value) { return value == 0 || value == 1; }

// Two separate ranges of window kinds are accepted; values between them are refused.
bool isScopeFFTWindow(int64_t value) {
  return (value >= FFT_WINDOW_RECTANGULAR && value <= FFT_WINDOW_BLACKMAN_HARRIS_4) ||
         (value >= FFT_WINDOW_EXPONENTIAL && value <= FFT_WINDOW_COSINE_SQUARE);
}

ScopeParams::ScopeParams(ModuleParamRegistry& r) {
  ScopeSettings& s = settings;
  const auto restart = [this] { restartIfRunning(); };
  r.makeParam(historyLengthParam, "historylength", s.historyLength, kAnyInt, kNoFlags);
  r.makeParam(clearHistoryParam, "clearhistory", s.clearHistory, 0, kAnyInt, kNoFlags,
              [this] { onChangeClearHistory(); });
  // Records and error are read-only and bound to no settings field; the module reports through
  // them.
  r.makeUnboundParam(recordsParam, "records", 0, kAnyInt, PARAM_READONLY);
  r.makeUnboundParam(errorParam, "error", 0, kAnyInt, PARAM_READONLY);
  r.makeParam(externalScalingParam, "externalscaling", s.externalScaling,
              std::make_unique<ModuleValueDblRef<double>>(s.externalScaling), kAnyDouble, kNoFlags, restart);
  // Unbound, so a set changes settings.mode only through the check in the callback.
  r.makeUnboundParam(modeParam, "mode", s.mode, kAnyInt, kNoFlags,
                     [this] { takeChecked(*modeParam, settings.mode, isScopeMode); });
  r.makeParam(lastReplaceParam, "lastreplace", s.lastReplace, 0, kAnyInt, kNoFlags, restart);
  r.makeParam(averagerWeightParam, "averager/weight", s.averagerWeight, kAnyInt, kNoFlags, restart);
  r.makeParam(averagerRestartParam, "averager/restart", s.averagerRestart, 0, kAnyInt, kNoFlags);
  r.makeUnboundParam(resamplingModeParam, "averager/resamplingmode", s.resamplingMode, kAnyInt, kNoFlags,
                     [this] { takeChecked(*resamplingModeParam, settings.resamplingMode, isScopeResamplingMode); });
  r.makeUnboundParam(fftWindowParam, "fft/window", s.fftWindow, kAnyInt, kNoFlags,
                     [this] { takeChecked(*fftWindowParam, settings.fftWindow, isScopeFFTWindow); });
  r.makeParam(fftPowerParam, "fft/power", s.fftPower, 0, kAnyInt, kNoFlags, restart);
  r.makeParam(fftSpectralDensityParam, "fft/spectraldensity", s.fftSpectralDensity, 0, kAnyInt, kNoFlags, restart);
}

ScopeParams::~ScopeParams() = default;

void ScopeParams::onChangeClearHistory() {
  // Only a nonzero value acts; the 0 written below ends the request.
  if (!settings.clearHistory) return;
  restartIfRunning();
  clearHistoryParam->set(int64_t{0});
}

// Example: mode at 1 and set to 5: isScopeMode refuses it, the parameter goes back to 1, the field
// stays 1 and nothing restarts. Set to 2: the field becomes 2 and a running measurement restarts.
void ScopeParams::takeChecked(ModuleParamInt& param, uint32_t& field, bool (*accepted)(int64_t)) {
  const uint32_t old = field;
  // The whole value is checked, not its low bits: 2^32 + 1 is no mode 1.
  if (accepted(param.value)) {
    field = static_cast<uint32_t>(param.value);
  } else {
    // Checked when set, so that a value no processor knows never reaches one.
    param.set(int64_t{old});
  }
  if (field != old) restartIfRunning();
}

}  // namespace impl
}  // namespace quelmar

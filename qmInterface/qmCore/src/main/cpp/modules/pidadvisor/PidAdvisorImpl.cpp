#include "PidAdvisorImpl.h"

#include "ModuleParamCoreAdvisorWave.h"
#include "ModuleParamDouble.h"
#include "ModuleParamInt.h"
#include "ModuleParamLimits.h"
#include "ModuleParamString.h"
#include "ModuleValueDblRef.h"
#include "ModuleValueStrRef.h"

#include <boost/algorithm/string/predicate.hpp>

#include <cmath>
#include <memory>
#include <mutex>

namespace quelmar {

namespace pidadvisor_params {

constexpr int32_t kNoFlags = 0;
const ModuleParamLimits<double> kAnyDouble{};
const ModuleParamLimits<int64_t> kAnyInt{};
// Integer switches are limited to 0 and 1; the limits below give each parameter's allowed range.
const ModuleParamLimits<int64_t> kBool{0, 1, nullptr, nullptr};
const ModuleParamLimits<int64_t> kTfPoint{0, 4, nullptr, nullptr};
const ModuleParamLimits<double> kRate{0.0, 1e9, nullptr, nullptr};
const ModuleParamLimits<int64_t> kFitMode{1, 15, nullptr, nullptr};
const ModuleParamLimits<int64_t> kTunerMode{0, 15, nullptr, nullptr};
const ModuleParamLimits<double> kTargetBw{0.0, 1e9, nullptr, nullptr};
const ModuleParamLimits<double> kTimeConstant{0.0, 1e6, nullptr, nullptr};
const ModuleParamLimits<int64_t> kDemodOrder{0, 8, nullptr, nullptr};
const ModuleParamLimits<int64_t> kHarmonic{1, 1023, nullptr, nullptr};
const ModuleParamLimits<int64_t> kDutSource{0, 6, nullptr, nullptr};
const ModuleParamLimits<double> kDutDelay{0.0, 1e6, nullptr, nullptr};
const ModuleParamLimits<double> kDisplayFreq{1e-15, 1e15, nullptr, nullptr};
const ModuleParamLimits<double> kDisplayTime{0.0, 1e15, nullptr, nullptr};
const ModuleParamLimits<int64_t> kUnitIndex{0, 4, nullptr, nullptr};
const ModuleParamLimits<double> kAverageTime{0.0, 3600.0, nullptr, nullptr};

// Wraps a reference to a settings field, so that setting the parameter writes that field; the
// fields bound here are members of m_settings and live as long as this object.
std::unique_ptr<ModuleValueDblRefBase> bind(double& member) {
  return std::make_unique<ModuleValueDblRef<double>>(member);
}

/// x on the grid round(x * scale) / scale, half away from zero.
double onGrid(double x, double scale) { return std::round(x * scale) / scale; }

}  // namespace pidadvisor_params

// The grids and ranges are those of the PLL unit's fixed-point gain registers. A NaN
// gain is left as it is: no grid value stands for it.
double roundPllP(double x) {
  using pidadvisor_params::onGrid;
  // NaN must be caught first: every comparison below is false for NaN, so it would otherwise fall
  // through to the upper clamp.
  if (std::isnan(x)) return x;
  // Negative and tiny values become 0.
  if (x < 1e-20) return 0.0;
  // Positive values below the smallest nonzero grid value are raised to it instead of being
  // rounded to 0.
  if (x < 0.0010865431629271472) return 0.0010865431629271472;
  // Fine grid with step 1 / 920.35.
  if (x <= 142.4142989080241) return onGrid(x, 920.35);
  // Above the fine range the step is 256 times larger; for example 1000 gives round(3595.12) =
  // 3595, and 3595 · 256 / 920.35 ≈ 999.97.
  if (x <= 36458.06052045417) return std::round(x * 920.35 / 256.0) * 256.0 / 920.35;
  // Values beyond the range are clamped to its top.
  return 36458.06052045417;
}

// Same scheme as roundPllP with three grids: the finest has a step 65536 times smaller than the
// middle one, and the coarsest a step 64 times larger.
double roundPllI(double x) {
  using pidadvisor_params::onGrid;
  if (std::isnan(x)) return x;
  if (x < 1e-20) return 0.0;
  if (x < 1.4912520340200542e-05) return 1.4912520340200542e-05;
  // 67057.74592 equals 1.02322 · 65536, so the result lies on the grid with step 1 / 67057.74592.
  if (x < 1.9546138660307655) return std::round(x * 1.02322 * 65536.0) / 67057.74592;
  if (x <= 128096.59701725924) return onGrid(x, 1.02322);
  // Coarse grid with step 64 / 1.02322, about 62.5.
  if (x < 8198182.209104591) return std::round(x * 1.02322 / 64.0) * 64.0 / 1.02322;
  return 8198182.209104591;
}

// Same scheme with two grids; 1736070937600 equals 6781527100 · 256, so below the first bound the
// step is 256 times finer than above it.
double roundPllD(double x) {
  if (std::isnan(x)) return x;
  if (x < 1e-20) return 0.0;
  if (x < 5.760133289152527e-13) return 5.760133289152527e-13;
  if (x < 3.774960952379e-08) return std::round(x * 6781527100.0 * 256.0) / 1736070937600.0;
  if (x <= 1.932765261676828e-05) return pidadvisor_params::onGrid(x, 6781527100.0);
  return 1.932765261676828e-05;
}

namespace impl {

// The parameters are declared here, so the m_*Param pointers that callbacks and worker steps
// dereference are all set once construction ends.
PidAdvisorImpl::PidAdvisorImpl(ChildExceptionSlot* exceptionSlot, const std::string& host, uint16_t port,
                               int apiLevel, const std::string& directory, const std::string& sessionName)
    : CoreBaseImpl("pidAdvisor", exceptionSlot, host, port, apiLevel, directory, sessionName) {
  declareParameters();
}

PidAdvisorImpl::~PidAdvisorImpl() = default;

void PidAdvisorImpl::declareParameters() {
  namespace p = pidadvisor_params;
  using p::bind;
  using p::kNoFlags;
  PidAdvisorSettings& s = m_settings;
  // One callback for every parameter that describes the modelled loop.
  const auto model = [this] { onModelParamChanged(); };
  // An empty callback: display ranges and tuner/averagetime change nothing in the model.
  const ModuleParamBase::Callback none;
  makeParam(m_tfInputParam, "tf/input", s.tfInput, p::kTfPoint, kNoFlags, model);
  makeParam(m_tfOutputParam, "tf/output", s.tfOutput, p::kTfPoint, kNoFlags, model);
  makeParam(m_tfClosedLoopParam, "tf/closedloop", s.tfClosedLoop, p::kBool, kNoFlags, model);
  // pid/type gets its own callback, since a type change alters how the gains are rounded and which
  // device settings are read.
  makeParam(m_pidTypeParam, "pid/type", s.pidType, kNoFlags, [this] { onPidTypeChanged(); });
  // The gains have their own callbacks, which round onto the PLL grid before resetting the state.
  makeParam(m_pParam, "pid/p", s.p, bind(s.p), p::kAnyDouble, kNoFlags, [this] { onPChanged(); });
  makeParam(m_iParam, "pid/i", s.i, bind(s.i), p::kAnyDouble, kNoFlags, [this] { onIChanged(); });
  makeParam(m_dParam, "pid/d", s.d, bind(s.d), p::kAnyDouble, kNoFlags, [this] { onDChanged(); });
  makeParam(m_dLimitTimeConstantParam, "pid/dlimittimeconstant", s.dLimitTimeConstant, bind(s.dLimitTimeConstant),
            p::kAnyDouble, kNoFlags, model);
  makeParam(m_rateParam, "pid/rate", s.rate, bind(s.rate), p::kRate, kNoFlags, model);
  makeParam(m_modeParam, "pid/mode", s.mode, p::kFitMode, kNoFlags, model);
  makeParam(m_targetBwParam, "pid/targetbw", s.targetBw, bind(s.targetBw), p::kTargetBw, kNoFlags, model);
  makeParam(m_autoBwParam, "pid/autobw", s.autoBw, p::kBool, kNoFlags, model);
  makeParam(m_autoLimitParam, "pid/autolimit", s.autoLimit, p::kBool, kNoFlags, model);
  makeParam(m_demodTimeConstantParam, "demod/timeconstant", s.demodTimeConstant, bind(s.demodTimeConstant),
            p::kTimeConstant, kNoFlags, model);
  makeParam(m_demodOrderParam, "demod/order", s.demodOrder, p::kDemodOrder, kNoFlags, model);
  makeParam(m_demodHarmonicParam, "demod/harmonic", s.demodHarmonic, p::kHarmonic, kNoFlags, model);
  makeParam(m_dutSourceParam, "dut/source", s.dutSource, p::kDutSource, kNoFlags, model);
  makeParam(m_dutDelayParam, "dut/delay", s.dutDelay, bind(s.dutDelay), p::kDutDelay, kNoFlags, model);
  makeParam(m_dutGainParam, "dut/gain", s.dutGain, bind(s.dutGain), p::kAnyDouble, kNoFlags, model);
  makeParam(m_dutBwParam, "dut/bw", s.dutBw, bind(s.dutBw), p::kAnyDouble, kNoFlags, model);
  makeParam(m_dutFcenterParam, "dut/fcenter", s.dutFcenter, bind(s.dutFcenter), p::kAnyDouble, kNoFlags, model);
  makeParam(m_dutDampingParam, "dut/damping", s.dutDamping, bind(s.dutDamping), p::kAnyDouble, kNoFlags, model);
  makeParam(m_dutQParam, "dut/q", s.dutQ, bind(s.dutQ), p::kAnyDouble, kNoFlags, model);
  // Display ranges trigger no recalculation; publish overwrites them with the ends of the grids it
  // used.
  makeParam(m_freqStartParam, "display/freqstart", s.freqStart, bind(s.freqStart), p::kDisplayFreq, kNoFlags, none);
  makeParam(m_freqStopParam, "display/freqstop", s.freqStop, bind(s.freqStop), p::kDisplayFreq, kNoFlags, none);
  makeParam(m_timeStartParam, "display/timestart", s.timeStart, bind(s.timeStart), p::kDisplayTime, kNoFlags, none);
  makeParam(m_timeStopParam, "display/timestop", s.timeStop, bind(s.timeStop), p::kDisplayTime, kNoFlags, none);
  // Results are unbound and read-only; the worker writes them in publish.
  makeUnboundParam(m_bwParam, "bw", 0.0, p::kAnyDouble, PARAM_READONLY);
  makeUnboundParam(m_targetFailParam, "targetfail", int64_t{0}, p::kAnyInt, PARAM_READONLY);
  makeParam(m_bodeParam, "bode", PARAM_READONLY);
  makeParam(m_impulseParam, "impulse", PARAM_READONLY);
  makeParam(m_stepParam, "step", PARAM_READONLY);
  makeUnboundParam(m_pmParam, "pm", 0.0, p::kAnyDouble, PARAM_READONLY);
  makeUnboundParam(m_pmFreqParam, "pmfreq", 0.0, p::kAnyDouble, PARAM_READONLY);
  makeUnboundParam(m_stableParam, "stable", int64_t{0}, p::kAnyInt, PARAM_READONLY);
  // auto starts at 1, so parameter changes lead to an automatic response unless a client turns it
  // off.
  makeUnboundParam(m_autoParam, "auto", int64_t{1}, p::kBool, kNoFlags);
  makeUnboundParam(m_calculateParam, "calculate", int64_t{0}, p::kBool, kNoFlags);
  makeUnboundParam(m_tuneParam, "tune", int64_t{0}, p::kBool, kNoFlags);
  // The device string is held by the parameter itself, not in m_settings; a change runs
  // onDeviceChanged.
  paramRegistry().addStringParam(m_deviceParam, "device", std::string(), std::make_unique<ModuleValueStrRefVoid>(),
                                 [this] { onDeviceChanged(); }, kNoFlags);
  // Selecting another unit index reads that unit's selectors and flags from the device.
  makeUnboundParam(m_indexParam, "index", int64_t{0}, p::kUnitIndex, kNoFlags, [this] { readDeviceSettings(); });
  makeUnboundParam(m_progressParam, "progress", 0.0, p::kAnyDouble, PARAM_READONLY);
  makeParam(m_advancedModeParam, "advancedmode", s.advancedMode, int64_t{0}, p::kBool, kNoFlags);
  makeUnboundParam(m_responseParam, "response", int64_t{0}, p::kBool, kNoFlags);
  makeUnboundParam(m_toDeviceParam, "todevice", int64_t{0}, p::kBool, kNoFlags);
  // tuner/mode is bound without a callback, so changing it starts no recalculation.
  makeParam(m_tunerModeParam, "tuner/mode", s.tunerMode, p::kTunerMode, kNoFlags);
  makeParam(m_tunerAverageTimeParam, "tuner/averagetime", s.tunerAverageTime, bind(s.tunerAverageTime),
            p::kAverageTime, kNoFlags, none);
}

void PidAdvisorImpl::onThreadStart() { trySetPriorityOfCurrentThread(PriorityNormal); }

double PidAdvisorImpl::progress() {
  // API threads call this while the worker may set progress, hence the lock.
  std::lock_guard<std::recursive_mutex> lock(paramMutex());
  return m_progressParam->value;
}

// The flag is consumed by takeCommand, which starts an automatic response when auto is 1 and no
// command is set.
void PidAdvisorImpl::resetState() { m_paramChanged = true; }

// Case-insensitive, so "PLL" also selects the PLL grids.
bool PidAdvisorImpl::isPll() const { return boost::algorithm::iequals(m_settings.pidType, "pll"); }

void PidAdvisorImpl::onModelParamChanged() {
  m_settings.modelChanged = true;
  resetStateIfRunning();
}

void PidAdvisorImpl::onPidTypeChanged() {
  // A PX2 device models its PLL with other constants than its PIDs: the family is
  // looked up again for the new type.
  m_deviceType.clear();
  // The PID's and the PLL's input and output selectors differ, so they are read again for the new
  // type.
  readDeviceSettings();
  // Re-rounds the current gains: switching to "pll" snaps them onto the grids, while switching
  // away leaves them unchanged and only resets the state.
  onPChanged();
  onIChanged();
  onDChanged();
  m_settings.modelChanged = true;
  resetStateIfRunning();
}

void PidAdvisorImpl::onDeviceChanged() {
  // Another device may be of another family: its constants are read again when needed.
  m_deviceType.clear();
  m_settings.modelChanged = true;
  readDeviceSettings();
}

// Rounding applies only to the PLL; the state is reset in either case, since the gain itself
// changed.
void PidAdvisorImpl::roundGainForPll(ModuleParamDouble& param, double (*round)(double)) {
  // Example: with pid/type "pll", setting pid/p to 1.0 stores about 0.99962 (see onGrid).
  if (isPll()) param.set(round(param.value));
  resetStateIfRunning();
}

// Each gain has its own grid and range, hence a separate rounding function per callback.
void PidAdvisorImpl::onPChanged() { roundGainForPll(*m_pParam, &roundPllP); }
void PidAdvisorImpl::onIChanged() { roundGainForPll(*m_iParam, &roundPllI); }
void PidAdvisorImpl::onDChanged() { roundGainForPll(*m_dParam, &roundPllD); }

}  // namespace impl
}  // namespace quelmar

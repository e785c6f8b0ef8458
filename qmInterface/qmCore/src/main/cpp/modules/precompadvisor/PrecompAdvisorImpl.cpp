// The precompensation advisor's parameters and their callbacks: each callback moves its
// setting onto the hardware's grid, writes the representable value back through the
// parameter (whose nested callback then finds it on the grid) and recomputes the waves.
#include "PrecompAdvisorImpl.h"

#include "ModuleHelpers.h"
#include "ModuleParamCoreAdvisorWave.h"
#include "ModuleParamDouble.h"
#include "ModuleParamInt.h"
#include "ModuleParamLimits.h"
#include "ModuleParamString.h"
#include "ModuleParamVector.h"
#include "ModuleValueStrRef.h"
#include "QMBaseImpl.h"

#include <cmath>
#include <limits>
#include <memory>

namespace quelmar {
namespace impl {

namespace precompadvisor_params {

constexpr int32_t kNoFlags = 0;
const ModuleParamLimits<double> kAnyDouble{};
const ModuleParamLimits<double> kNonNegative{0.0, std::numeric_limits<double>::max(), nullptr, nullptr};
const ModuleParamLimits<double> kBounceAmplitude{-1.0, 1.0, nullptr, nullptr};
const ModuleParamLimits<int64_t> kAnyInt{};
const ModuleParamLimits<int64_t> kBool{0, 1, nullptr, nullptr};
// The upper end keeps a length the filters refuse (and could not hold in memory) out of
// the parameter, so that one bad set cannot break every later recomputation.
const ModuleParamLimits<int64_t> kWaveLength{200, precomp::kMaxWaveLength, nullptr, nullptr};
const ModuleParamLimits<int64_t> kAwgIndex{0, 8, nullptr, nullptr};
const ModuleParamLimits<int64_t> kWaveIndex{0, 16000, nullptr, nullptr};

/// Write-backs nest callbacks; a quantisation that (through rounding) does not
/// reproduce its own result must not nest them without end.
constexpr int kMaxCallbackNesting = 4;

/// Exact comparison, NaN always differing: a NaN setting is moved onto the grid too.
bool sameValue(double a, double b) { return a == b; }

}  // namespace precompadvisor_params

/// Counts the callbacks nested by write-backs and the recomputations done meanwhile.
class PrecompAdvisorImpl::CallbackScope {
 public:
  explicit CallbackScope(PrecompAdvisorImpl& owner) : m_owner(owner), m_recomputations(owner.m_recomputations) {
    ++m_owner.m_callbackNesting;
  }
  CallbackScope(const CallbackScope&) = delete;
  CallbackScope& operator=(const CallbackScope&) = delete;
  ~CallbackScope() { --m_owner.m_callbackNesting; }
  /// Whether a write-back may still nest another callback.
  bool mayWriteBack() const { return m_owner.m_callbackNesting <= precompadvisor_params::kMaxCallbackNesting; }
  /// Whether a nested callback already recomputed the waves since this one began.
  bool recomputed() const { return m_owner.m_recomputations != m_recomputations; }

 private:
  PrecompAdvisorImpl& m_owner;
  const uint64_t m_recomputations;
};

PrecompAdvisorImpl::PrecompAdvisorImpl(ChildExceptionSlot* exceptionSlot, const std::string& host, uint16_t port,
                                       int apiLevel, const std::string& directory, const std::string& sessionName)
    : CoreBaseImpl("precompensationAdvisor", exceptionSlot, host, port, apiLevel, directory, sessionName) {
  declareParameters();
  // A new module already shows the step input and its unfiltered results.
  onInputChanged();
}

PrecompAdvisorImpl::~PrecompAdvisorImpl() = default;

void PrecompAdvisorImpl::declareParameters() {
  namespace p = precompadvisor_params;
  using p::kNoFlags;
  const precomp::PrecompSettings defaults;
  const auto enable = [this] { onFilterEnableChanged(); };
  const auto exponential = [this] { onExponentialChanged(); };
  const auto input = [this] { onInputChanged(); };
  m_expEnableParams.resize(precomp::kExponentialCount);
  m_expTimeConstantParams.resize(precomp::kExponentialCount);
  m_expAmplitudeParams.resize(precomp::kExponentialCount);
  for (std::size_t n = 0; n < precomp::kExponentialCount; ++n) {
    PlaceholderList variables;
    setTemplateVariable(variables, "expindex", std::to_string(n));
    const auto path = [&](const char* name) {
      return substitutePlaceholders(variables, std::string("exponentials/$expindex$/") + name);
    };
    makeUnboundParam(m_expEnableParams[n], path("enable"), int64_t{0}, p::kBool, kNoFlags, enable);
    makeUnboundParam(m_expTimeConstantParams[n], path("timeconstant"), defaults.exponentials[n].timeConstant,
                     p::kAnyDouble, kNoFlags, exponential);
    makeUnboundParam(m_expAmplitudeParams[n], path("amplitude"), defaults.exponentials[n].amplitude, p::kAnyDouble,
                     kNoFlags, exponential);
  }
  makeUnboundParam(m_highpassEnableParam, "highpass/0/enable", int64_t{0}, p::kBool, kNoFlags, enable);
  makeUnboundParam(m_highpassTimeConstantParam, "highpass/0/timeconstant", defaults.highpassTimeConstant,
                   p::kAnyDouble, kNoFlags, [this] { onHighpassChanged(); });
  makeUnboundParam(m_bounceEnableParam, "bounces/0/enable", int64_t{0}, p::kBool, kNoFlags, enable);
  makeUnboundParam(m_bounceDelayParam, "bounces/0/delay", defaults.bounceDelay, p::kNonNegative, kNoFlags,
                   [this] { onBounceChanged(); });
  makeUnboundParam(m_bounceAmplitudeParam, "bounces/0/amplitude", defaults.bounceAmplitude, p::kBounceAmplitude,
                   kNoFlags, [this] { onBounceChanged(); });
  makeUnboundParam(m_firEnableParam, "fir/enable", int64_t{0}, p::kBool, kNoFlags, enable);
  makeParam(m_firCoefficientsParam, "fir/coefficients", defaults.firCoefficients,
            [this] { onFirCoefficientsChanged(); }, kNoFlags);
  makeParam(m_inputVectorParam, "wave/input/inputvector", std::vector<double>(), input, kNoFlags);
  makeUnboundParam(m_waveLengthParam, "wave/input/length", int64_t{1500}, p::kWaveLength, kNoFlags, input);
  makeUnboundParam(m_waveSourceParam, "wave/input/source", int64_t{0}, p::kAnyInt, kNoFlags, input);
  makeUnboundParam(m_awgIndexParam, "wave/input/awgindex", int64_t{0}, p::kAwgIndex, kNoFlags,
                   [this] { onAwgIndexChanged(); });
  makeUnboundParam(m_waveIndexParam, "wave/input/waveindex", int64_t{0}, p::kWaveIndex, kNoFlags,
                   [this] { onWaveIndexChanged(); });
  makeParam(m_initialWaveParam, "wave/output/initialwave", PARAM_READONLY);
  makeParam(m_forwardWaveParam, "wave/output/forwardwave", PARAM_READONLY);
  makeParam(m_backwardWaveParam, "wave/output/backwardwave", PARAM_READONLY);
  makeUnboundParam(m_latencyEnableParam, "latency/enable", int64_t{0}, p::kBool, kNoFlags,
                   [this] { onLatencyEnableChanged(); });
  makeUnboundParam(m_latencyValueParam, "latency/value", 0.0, p::kNonNegative, PARAM_READONLY);
  makeUnboundParam(m_samplingFreqParam, "samplingfreq", defaults.samplingFreq, p::kNonNegative, PARAM_READONLY,
                   [this] { onSamplingFreqChanged(); });
  paramRegistry().addStringParam(m_deviceParam, "device", std::string(), std::make_unique<ModuleValueStrRefVoid>(),
                                 [this] { onDeviceChanged(); }, kNoFlags);
}

void PrecompAdvisorImpl::onThreadStart() { trySetPriorityOfCurrentThread(PriorityNormal); }

precomp::PrecompSettings PrecompAdvisorImpl::currentSettings() const {
  precomp::PrecompSettings s;
  s.samplingFreq = m_samplingFreqParam->value;
  for (std::size_t n = 0; n < precomp::kExponentialCount; ++n) {
    s.exponentials[n].enable = m_expEnableParams[n]->value != 0;
    s.exponentials[n].timeConstant = m_expTimeConstantParams[n]->value;
    s.exponentials[n].amplitude = m_expAmplitudeParams[n]->value;
  }
  s.highpassEnable = m_highpassEnableParam->value != 0;
  s.highpassTimeConstant = m_highpassTimeConstantParam->value;
  s.bounceEnable = m_bounceEnableParam->value != 0;
  s.bounceDelay = m_bounceDelayParam->value;
  s.bounceAmplitude = m_bounceAmplitudeParam->value;
  s.firEnable = m_firEnableParam->value != 0;
  s.firCoefficients = m_firCoefficientsParam->value;
  return s;
}

bool PrecompAdvisorImpl::writeBack(ModuleParamDouble& param, double value, const CallbackScope& scope) {
  if (precompadvisor_params::sameValue(param.value, value) || !scope.mayWriteBack()) return false;
  param.warnIfDeprecated();
  param.set(value);
  return true;
}

void PrecompAdvisorImpl::onFilterEnableChanged() { recompute(); }

void PrecompAdvisorImpl::onHighpassChanged() {
  const CallbackScope scope(*this);
  const double fs = m_samplingFreqParam->value;
  writeBack(*m_highpassTimeConstantParam,
            precomp::quantizeHighpassTimeConstant(m_highpassTimeConstantParam->value, fs), scope);
  // A write-back that the parameter took as no change (within its tolerance) nested no
  // callback: the waves still follow the setting.
  if (m_highpassEnableParam->value != 0 && !scope.recomputed()) recompute();
}

void PrecompAdvisorImpl::onExponentialChanged() {
  const CallbackScope scope(*this);
  const double fs = m_samplingFreqParam->value;
  for (std::size_t n = 0; n < precomp::kExponentialCount; ++n) {
    // Both values come from the pair the request stands for: the amplitude's nested
    // callback sees the old time constant, and the time constant written next settles it.
    const precomp::ExponentialQuantization grid = precomp::representableExponential(
        m_expTimeConstantParams[n]->value, m_expAmplitudeParams[n]->value, fs);
    writeBack(*m_expAmplitudeParams[n], grid.amplitude, scope);
    writeBack(*m_expTimeConstantParams[n], grid.timeConstant, scope);
  }
  if (!scope.recomputed()) recompute();
}

void PrecompAdvisorImpl::onBounceChanged() {
  const CallbackScope scope(*this);
  writeBack(*m_bounceDelayParam, precomp::quantizeBounceDelay(m_bounceDelayParam->value, m_samplingFreqParam->value),
            scope);
  if (m_bounceEnableParam->value != 0 && !scope.recomputed()) recompute();
}

void PrecompAdvisorImpl::onFirCoefficientsChanged() {
  const CallbackScope scope(*this);
  const std::vector<double> grid = precomp::quantizeFirCoefficients(m_firCoefficientsParam->value);
  // An equal vector changes nothing; a different one nests this callback once more,
  // which finds the grid values (they hold no NaN) and recomputes.
  if (scope.mayWriteBack()) m_firCoefficientsParam->set(grid);
  if (!scope.recomputed()) recompute();
}

void PrecompAdvisorImpl::onInputChanged() {
  // The length written by makeUserWave for a vector shorter than the length's lower
  // limit: the outer call builds the wave as given.
  if (m_buildingUserWave) return;
  const CallbackScope scope(*this);
  switch (m_waveSourceParam->value) {
    case 0:
      makeStepWave();
      break;
    case 1:
      makePulseWave();
      break;
    case 2:
      requestAwgWaveDescriptors();
      break;
    case 3:
      makeUserWave();
      break;
    default:
      m_waveSourceParam->warnIfDeprecated();
      m_waveSourceParam->set(int64_t{0});
      break;
  }
  if (!scope.recomputed()) recompute();
}

void PrecompAdvisorImpl::onAwgIndexChanged() {
  if (m_deviceParam->value.empty()) return;
  connection().unsubscribe(awgPath("/$device$/awgs/*/waveform/descriptors", "index"));
  connection().subscribe(awgPath("/$device$/awgs/$index$/waveform/descriptors", "index"));
}

void PrecompAdvisorImpl::onWaveIndexChanged() { requestAwgWaveDescriptors(); }

void PrecompAdvisorImpl::onLatencyEnableChanged() { publishForwardWave(); }

void PrecompAdvisorImpl::onSamplingFreqChanged() {
  onExponentialChanged();
  onHighpassChanged();
  onBounceChanged();
  onInputChanged();
}

void PrecompAdvisorImpl::onDeviceChanged() {
  connection().unsubscribe("/*/system/clocks/sampleclock/freq");
  // No device: nothing of a device to follow (an empty id would make a path the server
  // refuses).
  if (m_deviceParam->value.empty()) return;
  connection().subscribe(sampleClockPath());
  connection().getAsEvent(sampleClockPath());
  onAwgIndexChanged();
}

}  // namespace impl
}  // namespace quelmar

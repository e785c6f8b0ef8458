// The data acquisition module's parameter table, one parameter per line in registration order.
#include "DataAcquisitionParams.h"

#include "ModuleParamRegistry.h"
#include "ModuleValueDblRef.h"
#include "ModuleValueIntRef.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace quelmar {

namespace {

// Flag values handed to the registry with each parameter; kReadOnly marks "buffersize",
// "buffercount" and "triggered", which the module writes itself through their handles.
constexpr int32_t kNoFlags = 0;
constexpr int32_t kReadOnly = 1;
// Used as the open upper end of ranges that only need a lower bound.
constexpr int64_t kIntMax = std::numeric_limits<int64_t>::max();
constexpr double kDoubleMax = std::numeric_limits<double>::max();

using IntLimits = ModuleParamLimits<int64_t>;
using DoubleLimits = ModuleParamLimits<double>;

// Default-constructed limits, for parameters declared without a range of their own.
const IntLimits kAnyInt{};
const DoubleLimits kAnyDouble{};
// Bounds of every on/off parameter: only 0 and 1, with no message texts.
const IntLimits kSwitch{0, 1, nullptr, nullptr};
const DoubleLimits kNotNegative{0.0, kDoubleMax, nullptr, nullptr};
// The two texts are the messages for a value below 0.1 Hz and above 200 Hz.
const DoubleLimits kRefreshRateLimits{
    0.1, 200.0,
    "A refresh rate smaller than %3$.1f Hz is not beneficial due to long refresh times. Will clamp refresh rate.",
    "A refresh rate larger than %3$.1f Hz is not beneficial due to large processing load. Will clamp refresh rate."};

using Callback = ModuleParamBase::Callback;

// Counts, types and bit fields are unsigned on the module's interface, even where the
// trigger settings keep them in signed fields: no negative value reaches the run loop.
template <class T>
void declareUnsigned(ModuleParamRegistry& r, std::shared_ptr<ModuleParamInt>& handle, const std::string& name,
                     T& member, const IntLimits& limits, Callback onChange = {}) {
  // The member is bound by reference, so the registry and the module share one variable; a change
  // then runs onChange.
  r.makeUnsignedParam(handle, name, member, limits, kNoFlags, std::move(onChange));
}

// Binds a bool member as a 0/1 parameter that starts at initial.
void declareSwitch(ModuleParamRegistry& r, std::shared_ptr<ModuleParamInt>& handle, const std::string& name,
                   bool& member, int64_t initial, Callback onChange = {}) {
  r.makeParam(handle, name, member, initial, kSwitch, kNoFlags, std::move(onChange));
}

// Hands the registry the member and a ModuleValueDblRef over that same member, so the parameter's
// value and the field stay one.
void declareDouble(ModuleParamRegistry& r, std::shared_ptr<ModuleParamDouble>& handle, const std::string& name,
                   double& member, const DoubleLimits& limits, Callback onChange = {}) {
  r.makeParam(handle, name, member, std::make_unique<ModuleValueDblRef<double>>(member), limits, kNoFlags,
              std::move(onChange));
}

}  // namespace

// The grid mode must be 4 before the parameters exist: when the set below runs onChangeGridMode,
// it sees no mode change and leaves sampleSpacingKnown as it is.
DataAcquisitionParams::DataAcquisitionParams(ModuleParamRegistry& registry, bool& clearHistory,
                                             int64_t& historyLength) {
  settings.gridMode = 4;
  declareParams(registry, clearHistory, historyLength);
  // Registered as 0 and set through the parameter, so that its reaction runs once.
  gridModeParam->set(int64_t{4});
  // The endless member is copied into the trigger settings here; later changes reach them through
  // onChangeEndless.
  settings.endless = endless;
}

DataAcquisitionParams::~DataAcquisitionParams() = default;

// The order of the calls is the order of the parameter table: general parameters first, then
// spectrum, trigger and grid.
void DataAcquisitionParams::declareParams(ModuleParamRegistry& r, bool& clearHistory, int64_t& historyLength) {
  // Unbound: onChangeEnable reads the value from enableParam and mirrors it into enable.
  r.makeUnboundParam(enableParam, "enable", 0, kSwitch, kNoFlags, [this] { onChangeEnable(); });
  // Starts at the member's value; adjustBufferSize keeps the member and this read-only parameter
  // equal.
  r.makeUnboundParam(bufferSizeParam, "buffersize", bufferSize, kAnyDouble, kReadOnly);
  r.makeUnboundParam(bufferCountParam, "buffercount", bufferCount, kAnyInt, kReadOnly);
  declareDouble(r, refreshRateParam, "refreshrate", refreshRate, kRefreshRateLimits, [this] { adjustBufferSize(); });
  r.makeUnboundParam(flagsParam, "flags", flags, kAnyInt, kNoFlags, [this] { onChangeFlags(); });
  // onChangeDevice may throw for a malformed device text, and the framework reports that to
  // whoever made the set.
  r.makeParam(deviceParam, "device", device, kNoFlags, [this] { onChangeDevice(); });
  declareSwitch(r, clearHistoryParam, "clearhistory", clearHistory, 0);
  declareUnsigned(r, historyLengthParam, "historylength", historyLength, IntLimits{0, 1000000, nullptr, nullptr});
  declareSwitch(r, endlessParam, "endless", endless, 0, [this] { onChangeEndless(); });
  // Read-only 0/1 that the module raises once a trigger event is pending and refreshes at the end
  // of each buffer period.
  r.makeUnboundParam(triggeredParam, "triggered", 0, kSwitch, kReadOnly);
  // onChangeForceTrigger resets this parameter to 0, so a set of 1 acts as a single request.
  declareSwitch(r, forceTriggerParam, "forcetrigger", forceTrigger, 0, [this] { onChangeForceTrigger(); });
  declareSwitch(r, awgControlParam, "awgcontrol", awgControl, 0);
  declareSwitch(r, previewParam, "preview", preview, 0);
  declareSpectrumParams(r);
  declareTriggerParams(r);
  declareGridParams(r);
}

void DataAcquisitionParams::declareSpectrumParams(ModuleParamRegistry& r) {
  declareSwitch(r, fftAbsoluteParam, "fft/absolute", fftAbsolute, 0);
  r.makeUnboundParam(fftWindowParam, "fft/window", fftWindow, IntLimits{0, kIntMax, nullptr, nullptr}, kNoFlags,
                     [this] { onChangeFftWindow(); });
  declareSwitch(r, spectrumEnableParam, "spectrum/enable", spectrumEnable, 0, [this] { onChangeSpectrumEnable(); });
  declareDouble(r, frequencySpanParam, "spectrum/frequencyspan", frequencySpan, DoubleLimits{0.1, 6.0e8, nullptr, nullptr},
                [this] { onChangeFrequencySpan(); });
  declareSwitch(r, autoBandwidthParam, "spectrum/autobandwidth", autoBandwidth, 0, [this] { onChangeAutoBandwidth(); });
  // The span of the continuous frames depends on overlapped, so a change restarts the frame clock.
  declareSwitch(r, overlappedParam, "spectrum/overlapped", overlapped, 1, [this] { restartFrameClock(); });
}

// Collects limits and reactions in a Rules record; declareSharedTriggerParams then registers them.
void DataAcquisitionParams::declareTriggerParams(ModuleParamRegistry& r) {
  const auto restart = [this] { restartIfRunning(); };
  const DoubleLimits level{-10.0, 10.0, nullptr, nullptr};
  Rules rules;
  rules.triggerNode = restart;
  // Type 0 is the one that runs the continuous frame clock in processTriggers; any type change
  // restarts a running measurement.
  rules.type = {IntLimits{0, 8, nullptr, nullptr}, restart};
  rules.edge = {IntLimits{1, 3, nullptr, nullptr}, {}};
  rules.count = {IntLimits{1, kIntMax, nullptr, nullptr}, {}};
  rules.level = {level, {}};
  rules.hysteresis = {level, [this] { onChangeHysteresis(); }, false};
  rules.findLevel = {kSwitch, {}};
  rules.holdoffCount = {IntLimits{0, kIntMax, nullptr, nullptr}, {}};
  rules.holdoffTime = {kNotNegative, {}};
  // A new delay is fitted to the buffers that already exist rather than resizing them.
  rules.delay = {kAnyDouble, [this] { limitToBufferCapacity(); }};
  // A new duration resizes the buffers, which in turn limits the delay.
  rules.duration = {kNotNegative, [this] { adjustBufferSize(); }};
  // The chained assignment gives all three parameters the same non-negative rule without a
  // reaction.
  rules.bandwidth = rules.pulseMin = rules.pulseMax = {kNotNegative, {}};
  rules.bits = rules.bitmask = rules.eventCountMode = {kAnyInt, {}};
  declareSharedTriggerParams(r, rules);
}

void DataAcquisitionParams::declareGridParams(ModuleParamRegistry& r) {
  TriggerSettings& s = settings;
  const auto restart = [this] { restartIfRunning(); };
  const auto rowRepetition = [this] { onChangeGridRowRepetition(); };
  // Registered at 0 although the limits start at 1; the constructor then sets 4.
  r.makeUnboundParam(gridModeParam, "grid/mode", 0, IntLimits{1, 4, nullptr, nullptr}, kNoFlags,
                     [this] { onChangeGridMode(); });
  // Column changes refit the duration (exact grid) or check it against the tick size, then
  // restart.
  declareUnsigned(r, gridColsParam, "grid/cols", s.gridCols, IntLimits{2, 8388608, nullptr, nullptr},
                  [this] { onChangeGridCols(); });
  declareUnsigned(r, gridRowsParam, "grid/rows", s.gridRows, IntLimits{1, 16381, nullptr, nullptr}, restart);
  // Repetitions take effect at the next grid; the limits keep them at least 1.
  declareUnsigned(r, gridRepetitionsParam, "grid/repetitions", s.gridRepetitions,
                  IntLimits{1, kIntMax, nullptr, nullptr});
  // Shares its reaction with "grid/waterfall", so either change runs the same check.
  r.makeParam(gridRowRepetitionParam, "grid/rowrepetition", s.gridRowRepetition, 0, kSwitch, kNoFlags, rowRepetition);
  // Unbound: onChangeGridDirection copies the low bits of the value into settings.gridDirection.
  r.makeUnboundParam(gridDirectionParam, "grid/direction", s.gridDirection, IntLimits{0, 2, nullptr, nullptr},
                     kNoFlags, [this] { onChangeGridDirection(); });
  declareSwitch(r, gridWaterfallParam, "grid/waterfall", waterfall, 0, rowRepetition);
  declareSwitch(r, gridOverwriteParam, "grid/overwrite", overwrite, 0);
}

}  // namespace quelmar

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

constexpr int32_t kNoFlags = 0;
constexpr int32_t kReadOnly = 1;
constexpr int64_t kIntMax = std::numeric_limits<int64_t>::max();
constexpr double kDoubleMax = std::numeric_limits<double>::max();

using IntLimits = ModuleParamLimits<int64_t>;
using DoubleLimits = ModuleParamLimits<double>;

const IntLimits kAnyInt{};
const DoubleLimits kAnyDouble{};
const IntLimits kSwitch{0, 1, nullptr, nullptr};
const DoubleLimits kNotNegative{0.0, kDoubleMax, nullptr, nullptr};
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
  r.makeUnsignedParam(handle, name, member, limits, kNoFlags, std::move(onChange));
}

void declareSwitch(ModuleParamRegistry& r, std::shared_ptr<ModuleParamInt>& handle, const std::string& name,
                   bool& member, int64_t initial, Callback onChange = {}) {
  r.makeParam(handle, name, member, initial, kSwitch, kNoFlags, std::move(onChange));
}

void declareDouble(ModuleParamRegistry& r, std::shared_ptr<ModuleParamDouble>& handle, const std::string& name,
                   double& member, const DoubleLimits& limits, Callback onChange = {}) {
  r.makeParam(handle, name, member, std::make_unique<ModuleValueDblRef<double>>(member), limits, kNoFlags,
              std::move(onChange));
}

}  // namespace

DataAcquisitionParams::DataAcquisitionParams(ModuleParamRegistry& registry, bool& clearHistory,
                                             int64_t& historyLength) {
  TriggerSettings& s = settings;
  s.type = 1;
  s.edge = 1;
  s.signalIndex = 2;
  s.eventCountMode = 1;
  s.count = 1;
  s.holdoffTime = 0.2;
  s.delay = -0.001;
  s.duration = 0.01;
  s.bits = 1;
  s.bitmask = 1;
  s.hwTriggerIndex = 4;
  s.pulseMax = 0.001;
  s.gridMode = 4;
  s.gridOperation = 1;
  s.gridCols = 512;
  s.gridRows = 1;
  s.gridRepetitions = 1;
  declareParams(registry, clearHistory, historyLength);
  // Registered as 0 and set through the parameter, so that its reaction runs once.
  gridModeParam->set(int64_t{4});
  settings.endless = endless;
}

DataAcquisitionParams::~DataAcquisitionParams() = default;

void DataAcquisitionParams::declareParams(ModuleParamRegistry& r, bool& clearHistory, int64_t& historyLength) {
  r.makeUnboundParam(enableParam, "enable", 0, kSwitch, kNoFlags, [this] { onChangeEnable(); });
  r.makeUnboundParam(bufferSizeParam, "buffersize", bufferSize, kAnyDouble, kReadOnly);
  r.makeUnboundParam(bufferCountParam, "buffercount", bufferCount, kAnyInt, kReadOnly);
  declareDouble(r, refreshRateParam, "refreshrate", refreshRate, kRefreshRateLimits, [this] { adjustBufferSize(); });
  r.makeUnboundParam(flagsParam, "flags", flags, kAnyInt, kNoFlags, [this] { onChangeFlags(); });
  r.makeParam(deviceParam, "device", device, kNoFlags, [this] { onChangeDevice(); });
  declareSwitch(r, clearHistoryParam, "clearhistory", clearHistory, 0);
  declareUnsigned(r, historyLengthParam, "historylength", historyLength, IntLimits{0, 1000000, nullptr, nullptr});
  declareSwitch(r, endlessParam, "endless", endless, 0, [this] { onChangeEndless(); });
  r.makeUnboundParam(triggeredParam, "triggered", 0, kSwitch, kReadOnly);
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
  declareSwitch(r, overlappedParam, "spectrum/overlapped", overlapped, 1, [this] { restartFrameClock(); });
}

void DataAcquisitionParams::declareTriggerParams(ModuleParamRegistry& r) {
  TriggerSettings& s = settings;
  const auto restart = [this] { restartIfRunning(); };
  r.makeParam(triggerNodeParam, "triggernode", s.triggerNode, kNoFlags, restart);
  declareUnsigned(r, typeParam, "type", s.type, IntLimits{0, 8, nullptr, nullptr}, restart);
  declareUnsigned(r, edgeParam, "edge", s.edge, IntLimits{1, 3, nullptr, nullptr});
  declareUnsigned(r, countParam, "count", s.count, IntLimits{1, kIntMax, nullptr, nullptr});
  declareDouble(r, levelParam, "level", s.level, DoubleLimits{-10.0, 10.0, nullptr, nullptr});
  r.makeUnboundParam(hysteresisParam, "hysteresis", s.hysteresis, DoubleLimits{-10.0, 10.0, nullptr, nullptr},
                     kNoFlags, [this] { onChangeHysteresis(); });
  r.makeParam(findLevelParam, "findlevel", s.findLevel, 0, kSwitch, kNoFlags);
  declareUnsigned(r, holdoffCountParam, "holdoff/count", s.holdoffCount, IntLimits{0, kIntMax, nullptr, nullptr});
  declareDouble(r, holdoffTimeParam, "holdoff/time", s.holdoffTime, kNotNegative);
  declareDouble(r, delayParam, "delay", s.delay, kAnyDouble, [this] { limitToBufferCapacity(); });
  declareDouble(r, durationParam, "duration", s.duration, kNotNegative, [this] { adjustBufferSize(); });
  declareDouble(r, bandwidthParam, "bandwidth", s.bandwidth, kNotNegative);
  declareUnsigned(r, bitsParam, "bits", s.bits, kAnyInt);
  declareUnsigned(r, bitmaskParam, "bitmask", s.bitmask, kAnyInt);
  declareDouble(r, pulseMinParam, "pulse/min", s.pulseMin, kNotNegative);
  declareDouble(r, pulseMaxParam, "pulse/max", s.pulseMax, kNotNegative);
  declareUnsigned(r, eventCountModeParam, "eventcount/mode", s.eventCountMode, kAnyInt);
}

void DataAcquisitionParams::declareGridParams(ModuleParamRegistry& r) {
  TriggerSettings& s = settings;
  const auto restart = [this] { restartIfRunning(); };
  const auto rowRepetition = [this] { onChangeGridRowRepetition(); };
  r.makeUnboundParam(gridModeParam, "grid/mode", 0, IntLimits{1, 4, nullptr, nullptr}, kNoFlags,
                     [this] { onChangeGridMode(); });
  declareUnsigned(r, gridColsParam, "grid/cols", s.gridCols, IntLimits{2, 8388608, nullptr, nullptr},
                  [this] { onChangeGridCols(); });
  declareUnsigned(r, gridRowsParam, "grid/rows", s.gridRows, IntLimits{1, 16381, nullptr, nullptr}, restart);
  // Repetitions take effect at the next grid; the limits keep them at least 1.
  declareUnsigned(r, gridRepetitionsParam, "grid/repetitions", s.gridRepetitions,
                  IntLimits{1, kIntMax, nullptr, nullptr});
  r.makeParam(gridRowRepetitionParam, "grid/rowrepetition", s.gridRowRepetition, 0, kSwitch, kNoFlags, rowRepetition);
  r.makeUnboundParam(gridDirectionParam, "grid/direction", s.gridDirection, IntLimits{0, 2, nullptr, nullptr},
                     kNoFlags, [this] { onChangeGridDirection(); });
  declareSwitch(r, gridWaterfallParam, "grid/waterfall", waterfall, 0, rowRepetition);
  declareSwitch(r, gridOverwriteParam, "grid/overwrite", overwrite, 0);
}

}  // namespace quelmar

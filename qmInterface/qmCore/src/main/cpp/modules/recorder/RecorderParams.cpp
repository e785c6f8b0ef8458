// The recorder's parameter table, one parameter per line in registration order.
#include "RecorderParams.h"

#include "ModuleParamRegistry.h"
#include "ModuleValueIntRef.h"
#include "ModuleValueStrRef.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace quelmar {

namespace {

constexpr int32_t kNoFlags = 0;
constexpr int32_t kReadOnly = 1;
constexpr int32_t kDeprecated = 2;

// The recorder's numbers take any value; the reactions decide what they mean.
const ModuleParamLimits<int64_t> kAnyInt{};
const ModuleParamLimits<double> kAnyDouble{};
// Rows and columns beyond these would ask for a grid no machine holds.
const ModuleParamLimits<int64_t> kGridRowLimits{std::numeric_limits<int64_t>::lowest(), kRecorderMaxGridRows,
                                                nullptr, nullptr};
const ModuleParamLimits<int64_t> kGridColLimits{std::numeric_limits<int64_t>::lowest(), kRecorderMaxGridCols,
                                                nullptr, nullptr};

using Callback = ModuleParamBase::Callback;

// Counts, types and bit fields are unsigned on the module's interface, even where the
// trigger settings keep them in signed fields: no negative value reaches the run loop.
template <class T>
void declareUnsigned(ModuleParamRegistry& r, std::shared_ptr<ModuleParamInt>& handle, const std::string& name,
                     T& member, Callback onChange) {
  r.makeUnsignedParam(handle, name, member, kAnyInt, kNoFlags, std::move(onChange));
}

void declareDouble(ModuleParamRegistry& r, std::shared_ptr<ModuleParamDouble>& handle, const std::string& name,
                   double& member, Callback onChange) {
  r.makeParam(handle, name, member, std::make_unique<ModuleValueDblRef<double>>(member), kAnyDouble, kNoFlags,
              std::move(onChange));
}

}  // namespace

RecorderParams::RecorderParams(ModuleParamRegistry& registry, bool& clearHistory, int64_t& historyLength,
                               double duration, uint32_t flagsArgument)
    : bufferSize(duration >= 1.0 ? duration : 1.0), flags(flagsArgument), m_clearHistoryRequest(clearHistory) {
  m_bufferInForce = bufferSize;
  settings.signalIndex = 2;
  settings.hwTriggerIndex = 4;
  settings.type = 1;
  settings.edge = 1;
  settings.count = 1;
  settings.holdoffTime = 0.2;
  settings.delay = -0.001;
  settings.duration = 0.01;
  settings.bits = 1;
  settings.bitmask = 1;
  settings.pulseMax = 0.001;
  settings.eventCountMode = 1;
  settings.gridMode = 0;
  settings.gridOperation = 1;
  settings.gridCols = 512;
  settings.gridRows = 1;
  settings.gridRepetitions = 1;
  settings.gridDirection = 0;
  declareParams(registry, clearHistory, historyLength);
  settings.endless = endless;
}

RecorderParams::~RecorderParams() = default;

void RecorderParams::declareParams(ModuleParamRegistry& r, bool& clearHistory, int64_t& historyLength) {
  const auto apply = [this] { applyTriggerSettings(); };
  declareDouble(r, bufferSizeParam, "buffersize", bufferSize, [this] { adjustBufferAndDuration(); });
  r.makeParam(flagsParam, "flags", flags, kAnyInt, kNoFlags, apply);
  r.makeParam(deviceParam, "device", device, kNoFlags, [this] { onChangeDevice(); });
  r.makeParam(clearHistoryParam, "clearhistory", clearHistory, 0, kAnyInt, kNoFlags, apply);
  declareUnsigned(r, historyLengthParam, "historylength", historyLength, apply);
  r.makeParam(endlessParam, "endless", endless, 0, kAnyInt, kNoFlags, [this] { onChangeEndless(); });
  r.makeUnboundParam(triggeredParam, "triggered", 0, kAnyInt, kReadOnly);
  r.makeUnboundParam(forceTriggerParam, "forcetrigger", 0, kAnyInt, kNoFlags, [this] { onChangeForceTrigger(); });
  r.makeParam(awgControlParam, "awgcontrol", awgControl, 0, kAnyInt, kNoFlags, apply);
  declareTriggerParams(r);
  declareGridParams(r);
}

void RecorderParams::declareTriggerParams(ModuleParamRegistry& r) {
  const auto apply = [this] { applyTriggerSettings(); };
  const auto source = [this] { onChangeTriggerSource(); };
  TriggerSettings& s = settings;
  r.addStringParam(triggerNodeParam, "0/triggernode", s.triggerNode, std::make_unique<ModuleValueStrRefVoid>(),
                   source, kNoFlags);
  r.addStringParam(pathParam, "0/path", s.path, std::make_unique<ModuleValueStrRefVoid>(), source, kDeprecated);
  r.makeUnboundParam(sourceParam, "0/source", s.signalIndex, kAnyInt, kDeprecated, source);
  declareUnsigned(r, typeParam, "0/type", s.type, [this] { onChangeTriggerType(); });
  declareUnsigned(r, edgeParam, "0/edge", s.edge, apply);
  declareUnsigned(r, countParam, "0/count", s.count, apply);
  declareDouble(r, levelParam, "0/level", s.level, apply);
  r.makeUnboundParam(hysteresisParam, "0/hysteresis", s.hysteresis, kAnyDouble, kNoFlags,
                     [this] { onChangeHysteresis(); });
  r.makeParam(findLevelParam, "0/findlevel", s.findLevel, 0, kAnyInt, kNoFlags, apply);
  declareUnsigned(r, holdoffCountParam, "0/holdoff/count", s.holdoffCount, apply);
  declareDouble(r, holdoffTimeParam, "0/holdoff/time", s.holdoffTime, apply);
  declareDouble(r, delayParam, "0/delay", s.delay, apply);
  r.makeUnboundParam(durationParam, "0/duration", s.duration, kAnyDouble, kNoFlags,
                     [this] { adjustBufferAndDuration(); });
  declareDouble(r, bandwidthParam, "0/bandwidth", s.bandwidth, apply);
  declareUnsigned(r, bitsParam, "0/bits", s.bits, apply);
  declareUnsigned(r, bitmaskParam, "0/bitmask", s.bitmask, apply);
  r.makeUnboundParam(hwTrigSourceParam, "0/hwtrigsource", s.hwTriggerIndex, kAnyInt, kDeprecated);
  r.makeParam(retriggerParam, "0/retrigger", s.retrigger, 0, kAnyInt, kNoFlags, apply);
  declareDouble(r, pulseMinParam, "0/pulse/min", s.pulseMin, apply);
  declareDouble(r, pulseMaxParam, "0/pulse/max", s.pulseMax, apply);
  declareUnsigned(r, eventCountModeParam, "0/eventcount/mode", s.eventCountMode, apply);
}

void RecorderParams::declareGridParams(ModuleParamRegistry& r) {
  TriggerSettings& s = settings;
  r.makeUnboundParam(gridModeParam, "0/grid/mode", s.gridMode, kAnyInt, kNoFlags, [this] { onChangeGridMode(); });
  r.makeUnboundParam(gridOperationParam, "0/grid/operation", s.gridOperation, kAnyInt, kNoFlags,
                     [this] { onChangeGridOperation(); });
  r.makeUnboundParam(gridColsParam, "0/grid/cols", s.gridCols, kGridColLimits, kNoFlags,
                     [this] { onChangeGridCols(); });
  r.makeUnboundParam(gridRowsParam, "0/grid/rows", s.gridRows, kGridRowLimits, kNoFlags,
                     [this] { onChangeGridRows(); });
  declareUnsigned(r, gridRepetitionsParam, "0/grid/repetitions", s.gridRepetitions,
                  [this] { onChangeGridRepetitions(); });
  r.makeUnboundParam(gridDirectionParam, "0/grid/direction", s.gridDirection, kAnyInt, kNoFlags,
                     [this] { onChangeGridDirection(); });
}

}  // namespace quelmar

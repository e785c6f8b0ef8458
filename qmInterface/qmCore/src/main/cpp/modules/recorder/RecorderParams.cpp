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

// Flag values handed to the registry: read-only marks "triggered", and deprecated marks the older
// forms of the trigger source.
constexpr int32_t kNoFlags = 0;
constexpr int32_t kReadOnly = 1;
constexpr int32_t kDeprecated = 2;

// The recorder's numbers take any value; the reactions decide what they mean.
const ModuleParamLimits<int64_t> kAnyInt{};
const ModuleParamLimits<double> kAnyDouble{};
// Rows and columns beyond these would ask for a grid no machine holds.
const ModuleParamLimits<int64_t> kGridRowLimits{std::numeric_limits<int64_t>::lowest(), kRecorderMaxGridRows,
                                                nullptr, nullptr};
// The lower bound stays open because the row and column reactions turn any value of 0 or less into
// 1.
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

// The value reference binds member, so a set has already written member when onChange runs;
// adjustBufferAndDuration relies on this for "buffersize".
void declareDouble(ModuleParamRegistry& r, std::shared_ptr<ModuleParamDouble>& handle, const std::string& name,
                   double& member, Callback onChange) {
  r.makeParam(handle, name, member, std::make_unique<ModuleValueDblRef<double>>(member), kAnyDouble, kNoFlags,
              std::move(onChange));
}

}  // namespace

// The buffer takes the factory's duration but never less than 1 s: a duration of 0 gives 1.0, and
// one of 2.5 gives 2.5.
RecorderParams::RecorderParams(ModuleParamRegistry& registry, bool& clearHistory, int64_t& historyLength,
                               double duration, uint32_t flagsArgument)
    : bufferSize(duration >= 1.0 ? duration : 1.0), flags(flagsArgument), m_clearHistoryRequest(clearHistory) {
  // Starts equal to bufferSize, so a buffer reaction counts a change only when "buffersize" holds
  // another value.
  m_bufferInForce = bufferSize;
  declareParams(registry, clearHistory, historyLength);
  // Copied once here; after that, only the "endless" reaction keeps settings in step with the
  // member.
  settings.endless = endless;
}

RecorderParams::~RecorderParams() = default;

void RecorderParams::declareParams(ModuleParamRegistry& r, bool& clearHistory, int64_t& historyLength) {
  // Most parameters react by resolving the trigger source anew and dropping the pending trigger
  // events.
  const auto apply = [this] { applyTriggerSettings(); };
  // Shares its reaction with "0/duration": both run adjustBufferAndDuration, which fits buffer,
  // delay and duration to each other.
  declareDouble(r, bufferSizeParam, "buffersize", bufferSize, [this] { adjustBufferAndDuration(); });
  r.makeParam(flagsParam, "flags", flags, kAnyInt, kNoFlags, apply);
  r.makeParam(deviceParam, "device", device, kNoFlags, [this] { onChangeDevice(); });
  r.makeParam(clearHistoryParam, "clearhistory", clearHistory, 0, kAnyInt, kNoFlags, apply);
  declareUnsigned(r, historyLengthParam, "historylength", historyLength, apply);
  r.makeParam(endlessParam, "endless", endless, 0, kAnyInt, kNoFlags, [this] { onChangeEndless(); });
  r.makeUnboundParam(triggeredParam, "triggered", 0, kAnyInt, kReadOnly);
  // Unbound: the reaction asks for one forced trigger and sets the value back to 0, so each
  // nonzero set makes one request.
  r.makeUnboundParam(forceTriggerParam, "forcetrigger", 0, kAnyInt, kNoFlags, [this] { onChangeForceTrigger(); });
  r.makeParam(awgControlParam, "awgcontrol", awgControl, 0, kAnyInt, kNoFlags, apply);
  declareTriggerParams(r);
  declareGridParams(r);
}

void RecorderParams::declareTriggerParams(ModuleParamRegistry& r) {
  const auto apply = [this] { applyTriggerSettings(); };
  const auto source = [this] { onChangeTriggerSource(); };
  // Every number takes any value; the reactions decide what it means.
  const Rule<int64_t> anyInt{kAnyInt, apply};
  const Rule<double> anyDouble{kAnyDouble, apply};
  Rules rules;
  rules.prefix = "0/";
  // The trigger node stays unbound; its reaction copies the text into settings and restarts only
  // when the text changed.
  rules.triggerNode = source;
  rules.triggerNodeBound = false;
  rules.type = {kAnyInt, [this] { onChangeTriggerType(); }};
  rules.edge = rules.count = rules.findLevel = rules.holdoffCount = rules.bits = rules.bitmask = anyInt;
  rules.eventCountMode = anyInt;
  rules.level = rules.holdoffTime = rules.delay = rules.bandwidth = rules.pulseMin = rules.pulseMax = anyDouble;
  // Hysteresis and duration have their own reactions, which read the parameter's value into
  // settings themselves.
  rules.hysteresis = {kAnyDouble, [this] { onChangeHysteresis(); }, false};
  rules.duration = {kAnyDouble, [this] { adjustBufferAndDuration(); }, false};
  declareSharedTriggerParams(r, rules);
  // The older forms of the source and the retrigger switch are the recorder's own.
  TriggerSettings& s = settings;
  // Used only while "0/triggernode" is empty; then the source reaction takes the path, source and
  // hwtrigsource values into settings.
  r.addStringParam(pathParam, "0/path", s.path, std::make_unique<ModuleValueStrRefVoid>(), source, kDeprecated);
  r.makeUnboundParam(sourceParam, "0/source", s.signalIndex, kAnyInt, kDeprecated, source);
  r.makeUnboundParam(hwTrigSourceParam, "0/hwtrigsource", s.hwTriggerIndex, kAnyInt, kDeprecated);
  r.makeParam(retriggerParam, "0/retrigger", s.retrigger, 0, kAnyInt, kNoFlags, apply);
}

void RecorderParams::declareGridParams(ModuleParamRegistry& r) {
  TriggerSettings& s = settings;
  // Grid mode, operation and direction are unbound; each reaction stores the low 32 bits of the
  // value in settings.
  r.makeUnboundParam(gridModeParam, "0/grid/mode", s.gridMode, kAnyInt, kNoFlags, [this] { onChangeGridMode(); });
  r.makeUnboundParam(gridOperationParam, "0/grid/operation", s.gridOperation, kAnyInt, kNoFlags,
                     [this] { onChangeGridOperation(); });
  r.makeUnboundParam(gridColsParam, "0/grid/cols", s.gridCols, kGridColLimits, kNoFlags,
                     [this] { onChangeGridCols(); });
  // Its reaction sets a row count of 0 or less to 1, so -3 becomes 1; values above
  // kRecorderMaxGridRows meet the limits.
  r.makeUnboundParam(gridRowsParam, "0/grid/rows", s.gridRows, kGridRowLimits, kNoFlags,
                     [this] { onChangeGridRows(); });
  declareUnsigned(r, gridRepetitionsParam, "0/grid/repetitions", s.gridRepetitions,
                  [this] { onChangeGridRepetitions(); });
  r.makeUnboundParam(gridDirectionParam, "0/grid/direction", s.gridDirection, kAnyInt, kNoFlags,
                     [this] { onChangeGridDirection(); });
}

}  // namespace quelmar

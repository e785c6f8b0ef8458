// One pass of the recorder's worker: take the queued requests, poll one event into the
// input node of its path and through the path's trigger, add forced and frame events,
// run the period step when the buffer period is over, serve saves and reads.
#include "RecorderModuleImpl.h"

#include "AppendSupport.h"
#include "CreateNodeTrigger.h"
#include "LogThrottle.h"
#include "ModuleSave.h"
#include "ModuleParamDouble.h"
#include "ModuleParamInt.h"
#include "QMException.h"
#include "QMEvent.h"
#include "QMLog.h"
#include "RecorderNodes.h"
#include "SampleNodes.h"
#include "TimeTicks.h"
#include "TimeTracker.h"

#include <cctype>
#include <cstring>
#include <limits>
#include <thread>

namespace quelmar {
namespace impl {

namespace {

// Bounds each wait for an event while recording, so the checks after the poll still run at least
// this often when no data arrive.
constexpr uint32_t kRunningPollTimeoutMs = 500;
// The pause after a pass that polled nothing keeps an idle loop from spinning at full speed.
constexpr std::chrono::milliseconds kRunningPauseIdle{1};
// Frame events a continuous grid may have waiting before the recording is given up.
constexpr std::size_t kMaxPendingFrames = 10001;

// Picks out the node kinds whose timestamps move the module's time on device family 1 (see
// applyTimestampRule).
bool isDemodOrImpedanceNode(const qmNode& node) {
  return dynamic_cast<const qmData<qmDemodSample>*>(&node) != nullptr ||
         dynamic_cast<const qmData<CoreImpedanceSample>*>(&node) != nullptr;
}

}  // namespace

// Requests are handled first, so setting changes apply before this pass polls. The forced trigger
// and frame events are queued after the intake, so they are stamped with the time of the newest
// event. serveSaveAndRead runs in both branches, so a finished result can still be read and saved.
void RecorderModuleImpl::run() {
  handleRequests();
  publishProgress();
  clearHistoryIfRequested();
  if (finished()) {
    idlePass();
  } else {
    connection().pollRawEvent(*m_event, kRunningPollTimeoutMs);
    // Only the sleep depends on this. The period step still runs after an empty poll, so the
    // deadline is checked on every pass.
    const bool polledNothing = !eventHoldsData(*m_event);
    if (!polledNothing) intakeEvent();
    queueForcedTrigger();
    runFrameClock();
    markTriggered();
    runPeriodStepIfDue(polledNothing);
  }
  serveSaveAndRead();
}

// The clear runs while errorMutex() is held. It is skipped when no result node exists yet.
void RecorderModuleImpl::clearHistoryIfRequested() {
  if (!takeClearHistoryRequest(*clearHistoryParam)) return;
  std::lock_guard<std::mutex> lock(errorMutex());
  if (!m_recording.results.empty()) m_recording.clearHistory();
}

// The triggered parameter is written only while it is non-zero, so a finished recorder does not
// rewrite it on every pass.
void RecorderModuleImpl::idlePass() {
  if (triggeredParam->value != 0) {
    m_triggeredState = false;
    triggeredParam->set(int64_t{0});
  }
  pollWhileFinished(*m_event);
}

// The low-pass node is added empty (append false), so that drainLowpass has a node to push the
// trigger's filter samples into. Only events that landed in a data node reach a trigger, and only
// when settings.type is not 0.
void RecorderModuleImpl::intakeEvent() {
  const std::string path = lowerCaseEventPath(*m_event);
  if (m_ignoredPaths.count(path) != 0) return;
  const bool dataNode = takeIntoInputNode(path);
  const std::string lowpassPath = RecorderRecording::lowpassNodePath(settings);
  if (!lowpassPath.empty() && m_recording.inputs.count(lowpassPath) == 0) {
    addNode(lowpassPath, QM_VALUE_DOUBLE_TS, false);
  }
  if (dataNode && settings.type != 0) feedTrigger(path);
}

// Returns whether the event is now in an input node. Alignment is tried after each append until
// one attempt succeeds; m_inputsAligned then stays true. For a new path, the result is true only
// if addNode made a node, because an unknown value type makes none.
bool RecorderModuleImpl::takeIntoInputNode(const std::string& path) {
  const auto found = m_recording.inputs.find(path);
  if (found != m_recording.inputs.end()) {
    qmNode& node = *found->second;
    node.appendData(*m_event);
    applyTimestampRule(node);
    if (!m_inputsAligned && hasInputFlag(flags, kInputFlagAlign)) {
      m_inputsAligned = alignNodeTimestamps(m_recording.inputs);
    }
    return true;
  }
  // Raw streams are the device's internal data, not signals to record.
  if (path.find("raw") != std::string::npos) return false;
  addNode(path, m_event->valueType, true);
  return m_recording.inputs.count(path) != 0;
}

// The result node is made alongside the input. Its chunk count is set to historySize, so it lines
// up with the chunks the other result nodes already hold.
void RecorderModuleImpl::addNode(const std::string& path, uint32_t valueType, bool append) {
  qmNode::Ptr_t input = makeRecorderInputNode(valueType, m_apiLevel, path);
  if (!input) {
    // One odd stream must not end the recording: warn once per path, drop its events.
    if (m_ignoredPaths.insert(path).second) {
      QM_LOG(logging::warning) << "Unknown event type. Events of '" << path << "' (value type " << valueType
                               << ") are ignored by the recorder.";
    }
    return;
  }
  input->setTimeBase(connection().getTimeBase(path));
  // emplace keeps a result already stored for this path, so that existing node is the one whose
  // chunk count is reset here.
  auto result = m_recording.results.emplace(path, input->createEmpty()).first->second;
  result->setChunkCount(static_cast<std::size_t>(m_recording.historySize));
  result->setChunkedOutput(true);
  setUpInputBuffers(*input, flags);
  if (append) input->appendData(*m_event);
  applyTimestampRule(*input);
  m_recording.inputs.emplace(path, input);
  if (hasInputFlag(flags, kInputFlagAlign)) m_inputsAligned = alignNodeTimestamps(m_recording.inputs);
}

// A node without its own timestamps takes the module's latest time. Otherwise the node's last
// timestamp replaces latestTimestamp as it is, not as a maximum.
void RecorderModuleImpl::applyTimestampRule(qmNode& node) {
  if (!node.timestamped()) {
    node.updateLastTimestamp(m_recording.latestTimestamp);
  } else if (deviceFamily != 1 || isDemodOrImpedanceNode(node)) {
    // On PX2 devices only demodulator and impedance samples carry the device clock.
    m_recording.latestTimestamp = node.getLastTimestamp();
  }
}

void RecorderModuleImpl::feedTrigger(const std::string& path) {
  // The queue bound is count × gridRepetitions × gridRows, saturated, with negative values
  // counting as 0. For example, count 3, 2 repetitions and 4 rows let 24 events queue.
  const uint64_t maxQueued = saturatingProduct(
      saturatingProduct(static_cast<uint64_t>(std::max<int64_t>(settings.count, 0)), settings.gridRepetitions),
      static_cast<uint64_t>(std::max<int32_t>(settings.gridRows, 0)));
  auto found = m_recording.triggers.find(path);
  if (found == m_recording.triggers.end()) {
    qmTrigger::Ptr_t created =
        createNodeTrigger(path, *m_event, settings, connection().getTimeBase(path), TriggerCreationTable::Recorder);
    found = m_recording.triggers.emplace(path, created).first;
    // Only the source's trigger gets the event that made it.
    if (path != settings.nodePath) return;
    handBackFoundLevel(*created);
  }
  qmTrigger& trigger = *found->second;
  trigger.process(*m_event, m_recording.events, maxQueued, m_recording.latestTimestamp);
  // A level the trigger found in the data is published after each event of the source.
  if (path == settings.nodePath) handBackFoundLevel(trigger);
}

// When the trigger adopts a found level, the find-level request is cleared and settings.level and
// settings.hysteresis are published to their parameters.
void RecorderModuleImpl::handBackFoundLevel(qmTrigger& trigger) {
  if (!trigger.adoptFoundLevel()) return;
  findLevelParam->set(int64_t{0});
  levelParam->set(settings.level);
  hysteresisParam->set(settings.hysteresis);
}

void RecorderModuleImpl::queueForcedTrigger() {
  // exchange takes a request from another thread exactly once. The event gets the current device
  // time and trigger value 0.
  if (!m_forceTriggerRequest.exchange(false)) return;
  m_recording.events.push_back(TriggerEvent{m_recording.latestTimestamp, 0});
}

// This clock makes the events of a continuous grid (type 0 with a grid mode). The first call with
// a known time base only fixes the frame period and the start time. For example, 100 columns with
// a step of 10 ticks give a period of 1000; with the last frame at 5000 and the time at 7500,
// events are queued at 6000 and 7000. The second loop condition stops the loop when the sum would
// wrap.
void RecorderModuleImpl::runFrameClock() {
  if (settings.type != 0 || settings.gridMode == 0) return;
  if (!timeBaseKnown(deviceTimeBase)) {
    // The throttle measures its interval on this clock, so the clock is updated before each
    // throttled warning.
    m_clock->updateTime();
    QM_LOG_THROTTLED(*m_throttle, logging::warning,
                     "The device's time base is unknown: set 'trigger/device' to a device ID. No frames are "
                     "recorded until then.");
    return;
  }
  if (!m_frameClockStarted) {
    m_framePeriod = saturatingProduct(static_cast<uint64_t>(std::max<int32_t>(settings.gridCols, 1)),
                                      gridColumnStep(settings, deviceTimeBase));
    m_lastFrameTimestamp = m_recording.latestTimestamp;
    m_frameClockStarted = true;
    return;
  }
  while (m_lastFrameTimestamp + m_framePeriod < m_recording.latestTimestamp &&
         m_lastFrameTimestamp + m_framePeriod > m_lastFrameTimestamp) {
    if (m_recording.events.size() >= kMaxPendingFrames) {
      QM_THROW(QMException("Too many pending frame events during continuous grid transfer."));
    }
    m_lastFrameTimestamp += m_framePeriod;
    m_recording.events.push_back(TriggerEvent{m_lastFrameTimestamp, 0});
  }
}

// Raises the triggered parameter once per period, at the first pending event. startNextPeriod
// clears the state again.
void RecorderModuleImpl::markTriggered() {
  if (m_triggeredState || m_recording.events.empty()) return;
  m_triggeredState = true;
  triggeredParam->set(int64_t{1});
}

RecorderPeriodContext RecorderModuleImpl::periodContext() {
  return RecorderPeriodContext{settings, deviceTimeBase, m_historyLength, awgControl, endless, chunkNameGenerator()};
}

void RecorderModuleImpl::runPeriodStepIfDue(bool polledNothing) {
  m_now = Clock::now();
  if (m_periodDeadline < m_now) {
    if (m_recording.processBufferPeriod(periodContext())) setFinished(true);
    startNextPeriod();
  }
  if (polledNothing) std::this_thread::sleep_for(kRunningPauseIdle);
}

// The next deadline counts from m_now, not from the old deadline, so a late pass does not shorten
// the periods after it. bufferSize is in seconds: 0.2 gives 200000 µs. The triggered parameter is
// published for the period that ended, then reset for the next one.
void RecorderModuleImpl::startNextPeriod() {
  m_periodStart = m_periodDeadline;
  m_periodDeadline = m_now + std::chrono::microseconds(static_cast<int64_t>(bufferSize * 1e6));
  m_recording.periodStartTimestamp = m_recording.latestTimestamp;
  triggeredParam->set(int64_t{m_triggeredState ? 1 : 0});
  m_recording.periodTriggerCount = m_recording.triggerCount;
  m_triggeredState = false;
}

// When the reader takes everything, historySize and the grid bookkeeping are reset, so the next
// grid starts from row 0 in a fresh chunk.
void RecorderModuleImpl::serveSaveAndRead() {
  // The copies of each node's newest chunk keep a grid being filled; segments and
  // finished grids are the reader's alone.
  const auto readerTakesAll = [this] { return settings.gridMode == 0 || finished(); };
  CoreBaseImpl::serveSaveAndRead(
      [&readerTakesAll](const qmNode&) { return readerTakesAll() ? ReadKeep::EmptyNode : ReadKeep::NewestChunk; },
      [this, &readerTakesAll] {
        if (!readerTakesAll()) return;
        m_recording.historySize = 0;
        m_recording.bookkeeping.clear();
      });
}

}  // namespace impl
}  // namespace quelmar

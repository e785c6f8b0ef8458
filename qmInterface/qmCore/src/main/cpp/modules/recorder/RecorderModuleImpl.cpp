// Construction, thread start, restart and save entry points of the recorder module.
#include "RecorderModuleImpl.h"

#include "ChildExceptionSlot.h"
#include "FileFormatProperties.h"
#include "LogThrottle.h"
#include "ModuleHelpers.h"
#include "ModuleSave.h"
#include "QMEvent.h"
#include "RecorderRecording.h"
#include "SaveBackground.h"
#include "TimeTracker.h"

#include <cstdlib>

namespace quelmar {
namespace impl {

namespace {
// Repeated warnings of the loop (no device clock yet) at most this often.
constexpr uint64_t kThrottleIntervalUs = 5000000;
}  // namespace

RecorderModuleImpl::RecorderModuleImpl(ChildExceptionSlot* exceptionSlot, const std::string& host, uint16_t port,
                                       int apiLevel, const std::string& directory, const std::string& sessionName,
                                       double duration, int32_t flagsArgument)
    : CoreBaseImpl("trigger", exceptionSlot, host, port, apiLevel, directory, sessionName),
      RecorderParams(paramRegistry(), m_clearHistory, m_historyLength, duration, static_cast<uint32_t>(flagsArgument)),
      m_apiLevel(static_cast<QMAPIVersion_enum>(apiLevel == 0 ? 1 : apiLevel)),
      m_now(Clock::now()),
      m_periodStart(m_now),
      m_clock(TimeTracker::create()),
      m_throttle(std::make_unique<LogThrottle>(m_clock, kThrottleIntervalUs)),
      m_saver(std::make_shared<SaveBackground>(kSaveThreadSWTrigger, exceptionSlot, sessionName)) {
  // Allocated once: the record carries its data inline and every poll reuses it.
  m_event = makeEmptyEvent();
  bufferPeriodChanged();
  publishProgress();
  m_save = std::make_unique<ModuleSave>(m_saver, paramRegistry(), directoryRef(), "trigger",
                                        [this] { resetStateIfRunning(); });
  bindResult(*m_save, m_recording.results, m_transfer);
}

RecorderModuleImpl::~RecorderModuleImpl() = default;

void RecorderModuleImpl::onThreadStart() {
  applyWorkerPriority();
  addChild(m_saver);
}

void RecorderModuleImpl::trigger() { m_forceTriggerRequest.store(true); }

void RecorderModuleImpl::onFinish() { m_recording.completeContinuousPeriod(periodContext()); }

void RecorderModuleImpl::resetState() {
  // Before anything changes: a refused start leaves the module as it was.
  checkRecorderGridSize(settings);
  // The execute grant restarts before it clears the finished flag. Left in place, an
  // ended run's pending events would be recorded at once with its old samples, and its
  // buffers continued across the time the module was finished.
  if (finished()) {
    m_recording.dropEndedRunLeftovers(flags);
    m_inputsAligned = false;
  }
  m_frameClockStarted = false;
  m_lastFrameTimestamp = 0;
  m_recording.restart();
  publishProgress();
  // Data queued before the restart belong to the settings of before.
  if (!device.empty()) connection().echoDevice(device);
}

void RecorderModuleImpl::save(const std::string& filename) {
  requestSave(filename);
}

void RecorderModuleImpl::saveResult(const CoreNodeTree& result, const std::string& fileName,
                                    const FileFormatProperties& properties, const std::string&,
                                    const std::string& second) {
  m_save->saveResult(result, fileName, properties, "recorder", second);
}

void RecorderModuleImpl::restartIfRunning() { resetStateIfRunning(); }

void RecorderModuleImpl::readDevice() {
  deviceFamily = readDeviceType(connection(), device);
  PlaceholderList variables;
  setTemplateVariable(variables, "device", device);
  deviceTimeBase = connection().getDouble(substitutePlaceholders(variables, "/$device$/system/properties/timebase"));
}

void RecorderModuleImpl::bufferPeriodChanged() {
  m_periodDeadline = m_periodStart + std::chrono::microseconds(static_cast<int64_t>(bufferSize * 1e6));
}

void RecorderModuleImpl::dropPendingTriggerEvents() {
  m_recording.events.clear();
  publishProgress();
}

void RecorderModuleImpl::requestForcedTrigger() { m_forceTriggerRequest.store(true); }

void RecorderModuleImpl::publishProgress() {
  m_progressRows.store(settings.gridRows > 0 ? static_cast<uint64_t>(settings.gridRows) : 0);
  m_progressCount.store(settings.count > 0 ? static_cast<uint64_t>(settings.count) : 0);
  m_progressEndless.store(endless);
}

}  // namespace impl
}  // namespace quelmar

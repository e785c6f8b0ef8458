// Construction, thread start and save entry points of the sweeper module.
#include "SweeperModuleImpl.h"

#include "ChildExceptionSlot.h"
#include "EventStatistics.h"
#include "FileFormatProperties.h"
#include "ModuleSave.h"
#include "QMEvent.h"
#include "QMException.h"
#include "SaveBackground.h"
#include "SweeperModule.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace quelmar {
namespace impl {

namespace {
// Shared by every instance; the test seam changes it, and onThreadStart reads it each time a
// worker starts.
std::atomic<int> g_workerPriority{QMBaseImpl::PriorityRealtime};
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}  // namespace

SweeperModuleImpl::SweeperModuleImpl(ChildExceptionSlot* exceptionSlot, const std::string& host, uint16_t port,
                                     int apiLevel, const std::string& directory, const std::string& sessionName)
    : CoreBaseImpl("sweep", exceptionSlot, host, port, apiLevel, directory, sessionName),
      SweeperParams(paramRegistry(), m_clearHistory, m_historyLength),
      eventBuffer(std::make_unique<QMEvent>()),
      appliedTimeConstant(kNaN),
      estimatedSweepTime(kNaN),
      m_saver(std::make_shared<SaveBackground>(kSaveThreadSweeper, exceptionSlot, sessionName)) {
  // The buffer starts with no type, count, path or data, and value points into its own data area,
  // so reading it before the first poll finds no records.
  eventBuffer->valueType = 0;
  eventBuffer->count = 0;
  eventBuffer->path[0] = '\0';
  eventBuffer->value = eventBuffer->data;
  eventBuffer->dataSize = 0;
  // NaN marks the remaining time as not yet estimated; startTimeEstimate fills it in when a sweep
  // is prepared.
  m_remaining.remaining = kNaN;
  // The callback gives the save helper a way to call resetStateIfRunning on this module.
  m_save = std::make_unique<ModuleSave>(m_saver, paramRegistry(), errorMutex(), directoryRef(), "sweep",
                                        [this] { resetStateIfRunning(); });
}

SweeperModuleImpl::~SweeperModuleImpl() = default;

void SweeperModuleImpl::setWorkerPriorityForTest(QMPriority priority) { g_workerPriority.store(priority); }

void SweeperModuleImpl::onThreadStart() {
  // Test processes (C++ through the seam, Python through the environment) keep the
  // worker at normal priority: a busy real-time thread can starve a test machine.
  const char* normal = std::getenv("QM_TEST_NORMAL_PRIORITY");
  // An empty value counts as unset, so only a non-empty variable selects normal priority.
  const bool testProcess = normal != nullptr && normal[0] != '\0';
  trySetPriorityOfCurrentThread(testProcess ? PriorityNormal : static_cast<QMPriority>(g_workerPriority.load()));
  // The saver becomes a child here, from the worker thread's start, not in the constructor.
  addChild(m_saver);
}

// Saving works through the parameter nodes: the filename is set first so that the save trigger set
// next uses it.
void SweeperModuleImpl::save(const std::string& filename) {
  set(moduleName() + "/save/filename", filename);
  set(moduleName() + "/save/save", int64_t{1});
}

void SweeperModuleImpl::saveResult(const CoreNodeTree& result, const std::string& fileName,
                                   const FileFormatProperties& properties, const std::string&,
                                   const std::string& second) {
  // The third string argument is ignored and a fixed format name is passed on instead.
  m_save->saveResult(result, fileName, properties, "sweeper", second);
}

void SweeperModuleImpl::restartIfRunning() { resetStateIfRunning(); }

void SweeperModuleImpl::rebuildDeviceList() {
  // Checked first, so that an ill-formed list leaves the devices of before.
  checkDeviceList();
  devices.clear();
  onChangeDeviceList();
}

SweeperModuleImpl::RemainingTime SweeperModuleImpl::remainingTimeState() const {
  // The lock gives a copy consistent with the updates that advanceSteps, publishRemainingTime,
  // endSweep and startTimeEstimate make under the same mutex.
  std::lock_guard<std::mutex> lock(m_progressMutex);
  return m_remaining;
}

}  // namespace impl

// The public handle owns the implementation through a shared pointer created here.
SweeperModule::SweeperModule(ChildExceptionSlot* exceptionSlot, const std::string& host, uint16_t port, int apiLevel,
                             const std::string& directory, const std::string& sessionName)
    : CoreBase(std::make_shared<impl::SweeperModuleImpl>(exceptionSlot, host, port, apiLevel, directory,
                                                         sessionName)) {}

}  // namespace quelmar

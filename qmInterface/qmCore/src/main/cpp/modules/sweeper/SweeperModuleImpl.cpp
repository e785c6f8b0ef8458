// Construction, thread start and save entry points of the sweeper module.
#include "SweeperModuleImpl.h"

#include "ChildExceptionSlot.h"
#include "EventStatistics.h"
#include "FileFormatProperties.h"
#include "ModuleSave.h"
#include "QMEvent.h"
#include "SaveBackground.h"
#include "SweeperModule.h"

#include <cstdlib>
#include <limits>

namespace quelmar {
namespace impl {

namespace {
std::atomic<int> g_workerPriority{QMBaseImpl::PriorityRealtime};
}  // namespace

SweeperModuleImpl::SweeperModuleImpl(ChildExceptionSlot* exceptionSlot, const std::string& host, uint16_t port,
                                     int apiLevel, const std::string& directory, const std::string& sessionName)
    : CoreBaseImpl("sweep", exceptionSlot, host, port, apiLevel, directory, sessionName),
      SweeperParams(paramRegistry(), m_clearHistory, m_historyLength),
      m_saver(std::make_shared<SaveBackground>(kSaveThreadSweeper, exceptionSlot, sessionName)) {
  // An empty event: nothing is handled before the first poll fills it.
  // Allocated once: the record carries its data inline and every poll reuses it.
  m_intake.event = makeEmptyEvent();
  // No estimate before the first preparation.
  m_setup.plan.estimatedSweepTime = std::numeric_limits<double>::quiet_NaN();
  m_save = std::make_unique<ModuleSave>(m_saver, paramRegistry(), directoryRef(), "sweep",
                                        [this] { resetStateIfRunning(); });
  bindResult(*m_save, m_results.current, m_results.transfer, &m_results.finishedMutex);
}

SweeperModuleImpl::~SweeperModuleImpl() = default;

void SweeperModuleImpl::setWorkerPriorityForTest(QMPriority priority) { g_workerPriority.store(priority); }

SweeperModuleImpl::View SweeperModuleImpl::inspect() const {
  return View{m_devices, m_setup.plan, m_schedule, m_applied, m_gridFeedback, m_intake.statistics};
}

void SweeperModuleImpl::onThreadStart() {
  applyWorkerPriority(static_cast<QMPriority>(g_workerPriority.load()));
  addChild(m_saver);
}

void SweeperModuleImpl::save(const std::string& filename) {
  requestSave(filename);
}

void SweeperModuleImpl::saveResult(const CoreNodeTree& result, const std::string& fileName,
                                   const FileFormatProperties& properties, const std::string&,
                                   const std::string& second) {
  m_save->saveResult(result, fileName, properties, "sweeper", second);
}

void SweeperModuleImpl::restartIfRunning() { resetStateIfRunning(); }

void SweeperModuleImpl::rebuildDeviceList() {
  // Checked first, so that an ill-formed list leaves the devices of before.
  checkDeviceList();
  m_devices.clear();
  onChangeDeviceList();
}

}  // namespace impl

SweeperModule::SweeperModule(ChildExceptionSlot* exceptionSlot, const std::string& host, uint16_t port, int apiLevel,
                             const std::string& directory, const std::string& sessionName)
    : CoreBase(std::make_shared<impl::SweeperModuleImpl>(exceptionSlot, host, port, apiLevel, directory,
                                                         sessionName)) {}

}  // namespace quelmar

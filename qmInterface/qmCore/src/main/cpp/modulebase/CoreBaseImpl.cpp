#include "CoreBaseImpl.h"

#include "ChildExceptionSlot.h"
#include "CoreVectorData.h"
#include "FileFormatProperties.h"
#include "ModuleNodeProps.h"
#include "ModuleParamCoreAdvisorWave.h"
#include "ModuleSave.h"
#include "NodeProps.h"
#include "PathSignalPair.h"
#include "QMClientException.h"
#include "QMEvent.h"
#include "QMFolder.h"
#include "QMLog.h"
#include "ResultChunkSharing.h"
#include "SaveHelpers.h"

#include <cstdlib>
#include <utility>
#include <boost/current_function.hpp>
#include <boost/exception_ptr.hpp>

namespace quelmar {
namespace impl {

namespace {

QMAPIVersion_enum connectionLevel(int apiLevel) { return static_cast<QMAPIVersion_enum>(apiLevel == 0 ? 1 : apiLevel); }

std::string describeFailure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception of unknown type";
  }
}

std::string moduleDirectory(const std::string& directory) {
  if (!directory.empty()) return directory;
  return makeUserDataPath("DedUzazaz", QMFolder::getQMFolder(QMFolder::ModuleBaseDirectory), "");
}

}  // namespace

CoreBaseImpl::CoreBaseImpl(const std::string& moduleName, ChildExceptionSlot* exceptionSlot, const std::string& host,
                           uint16_t port, int apiLevel, const std::string& directory, const std::string& sessionName)
    : QMBaseImpl(moduleName, exceptionSlot),
      m_finishLock(kModuleHandOverTimeoutNs, "finish", {}),
      m_setLock(kModuleHandOverTimeoutNs, "set", [this] { afterGrantRethrow(); }),
      m_subscribeLock(kModuleHandOverTimeoutNs, "subscribe", [this] { afterGrantRethrow(); }),
      m_unsubscribeLock(kModuleHandOverTimeoutNs, "unsubscribe", [this] { afterGrantRethrow(); }),
      m_executeLock(kModuleHandOverTimeoutNs, "execute", [this] { afterGrantRethrow(); }),
      m_params(moduleName),
      m_connection(host, port, connectionLevel(apiLevel)),
      m_nodeProps(makeModuleNodeProps()),
      m_directory(moduleDirectory(directory)),
      m_sessionName(sessionName),
      m_access(m_params, m_queue, *this),
      m_listing(m_params, *m_nodeProps) {
  for (auto* lock : {&m_finishLock, &m_setLock, &m_executeLock}) lock->wakeOnRequest(m_queue.wake());
  m_subscribeLock.wakeOnRequest(m_queue.wake());
  m_unsubscribeLock.wakeOnRequest(m_queue.wake());
  // Last: a module whose connection fails is never created.
  m_connection.connect();
}

CoreBaseImpl::~CoreBaseImpl() {
  interruptFlag() = true;
  m_queue.wake().close();
  try {
    QMBaseImpl::stop();
  } catch (...) {
    QM_LOG(logging::error) << moduleName() << ": ~CoreBaseImpl destructor did throw.";
  }
}

void CoreBaseImpl::stop() {
  interruptFlag() = true;
  QMBaseImpl::stop();
  // After the stop request: a worker woken before it could pause again for a whole pause.
  m_queue.wake().close();
}

void CoreBaseImpl::onThreadExit() {
  std::lock_guard<std::mutex> lock(m_transferMutex);
  m_transferDone = true;
  m_transferCondition.notify_one();
}

bool CoreBaseImpl::takeOverRunFailure(const boost::exception_ptr& failure) {
  // An idle pass that fails would fail again on every pass: that ends the worker.
  if (!m_passMeasures) return false;
  std::exception_ptr reported;
  try {
    try {
      boost::rethrow_exception(failure);
    } catch (const QMException&) {
      // The caller sees what a failure ending the worker would have shown.
      translateQMException(boost::current_exception());
      throw;
    }
  } catch (...) {
    reported = std::current_exception();
  }
  QM_LOG(logging::error) << moduleName() << ": the measurement ended on an error, the module is finished: "
                         << describeFailure(reported);
  std::lock_guard<std::mutex> lock(m_runFailureMutex);
  // The first error is the cause; later ones of the same unread run add nothing. Moved,
  // not copied: a caller may take and end the exception at once, and this thread must
  // hold no share of it then.
  if (!m_runFailure) m_runFailure = std::move(reported);
  m_finished.store(true);
  return true;
}

void CoreBaseImpl::rethrowRunFailure() {
  std::exception_ptr failure;
  {
    std::lock_guard<std::mutex> lock(m_runFailureMutex);
    failure.swap(m_runFailure);
  }
  if (failure) std::rethrow_exception(failure);
}

bool CoreBaseImpl::finishedForApi() {
  std::unique_lock<std::mutex> lock(m_runFailureMutex);
  if (m_runFailure) {
    std::exception_ptr failure;
    failure.swap(m_runFailure);
    lock.unlock();
    std::rethrow_exception(failure);
  }
  return m_finished.load();
}

bool CoreBaseImpl::hasNewData(uint64_t&) { return true; }

void CoreBaseImpl::readSpecifics(CoreNodeTree&) {}

void CoreBaseImpl::onSubscribe(const std::string&, uint8_t) {}

SubscribeSignalResult CoreBaseImpl::subscribeSignal(const PathSignalPair&, uint8_t) { return {}; }

void CoreBaseImpl::unsubscribeSignal(const PathSignalPair&, std::shared_ptr<ModuleSigInfo>&, uint8_t) {}

void CoreBaseImpl::save(const std::string&) {}

void CoreBaseImpl::requestSave(const std::string& filename) {
  set(moduleName() + "/save/filename", filename);
  set(moduleName() + "/save/save", int64_t{1});
}

void CoreBaseImpl::applyWorkerPriority(QMPriority priority) {
  const char* normal = std::getenv("QM_TEST_NORMAL_PRIORITY");
  const bool testProcess = normal != nullptr && normal[0] != '\0';
  trySetPriorityOfCurrentThread(testProcess ? PriorityNormal : priority);
}

void CoreBaseImpl::saveResult(const CoreNodeTree&, const std::string&, const FileFormatProperties&,
                              const std::string&, const std::string&) {}

void CoreBaseImpl::afterGrantRethrow() { m_queue.rethrowApplyError(); }

void CoreBaseImpl::logStoppedDuring(const std::string& lockName) const {
  QM_LOG(logging::warning) << "Thread exited during locked " << lockName << " of " << moduleName() << " module.";
}

void CoreBaseImpl::throwTimeout(const std::string& lockName) const {
  throwApiException(QMAPIException("Timeout during " + lockName + " in " + moduleName() + " module."),
                    BOOST_CURRENT_FUNCTION, __FILE__, __LINE__);
}

void CoreBaseImpl::execute() {
  m_access.applyPendingSets();
  execLocked(m_executeLock, detail::NoType{});
}

void CoreBaseImpl::finish() {
  if (m_finished.load()) return;
  execLocked(m_finishLock, detail::NoType{});
}

void CoreBaseImpl::read(CoreNodeTree& result) {
  m_queue.rethrowApplyError();
  m_access.applyPendingSets();
  readSpecifics(result);
  m_params.appendSubscribedParams(result);
}

void CoreBaseImpl::subscribe(const std::string& path) {
  m_queue.rethrowApplyError();
  m_access.applyPendingSets();
  const std::string key = parameterKey(path);
  if (m_params.find(key)) {
    subscribeParams(key);
    return;
  }
  execLocked(m_subscribeLock, key);
}

void CoreBaseImpl::unsubscribe(const std::string& path) {
  m_queue.rethrowApplyError();
  m_access.applyPendingSets();
  const std::string key = parameterKey(path);
  if (m_params.find(key)) {
    unsubscribeParams(key);
    return;
  }
  execLocked(m_unsubscribeLock, key);
}

void CoreBaseImpl::subscribeParams(const std::string& key) { m_params.subscribeParam(key); }

void CoreBaseImpl::unsubscribeParams(const std::string& key) { m_params.unsubscribeParam(key); }

std::vector<std::string> CoreBaseImpl::listNodes(const std::string& path, uint32_t flags) const {
  return m_listing.listNodes(path, flags);
}

std::string CoreBaseImpl::listNodesJSON(const std::string& path, uint32_t flags) const {
  return m_listing.listNodesJSON(path, flags);
}

void CoreBaseImpl::handOverQueuedSets() { execLocked(m_setLock, detail::NoType{}); }

void CoreBaseImpl::handleRequests() {
  m_finishLock.grant([this](detail::NoType) { finishAction(); });
  m_setLock.grant([this](detail::NoType) { m_queue.handleSet(); });
  // Applied on every pass, waited for or not; the first error waits for the next API call.
  m_queue.applyRoutinePass();
  m_subscribeLock.grant([this](const std::string& path) { doSubscribe(path, SUBSCRIBE_USER); });
  m_unsubscribeLock.grant([this](const std::string& path) { doUnsubscribe(path, SUBSCRIBE_USER); });
  m_executeLock.grant([this](detail::NoType) { executeAction(); });
  m_passMeasures = !m_finished.load();
}

void CoreBaseImpl::executeAction() {
  if (unsubscribedExecute() == UnsubscribedExecute::Warned && !hasUserSubscription()) {
    QM_LOG(logging::warning) << "Executed with nothing subscribed: the " << moduleName()
                             << " module records nothing until a node is subscribed.";
  }
  doExecute();
}

void CoreBaseImpl::refuseWithoutUserSubscription() const {
  if (hasUserSubscription()) return;
  throwApiException(QMAPIException("Nothing is subscribed: the " + moduleName() +
                                   " module has no signal to measure. Subscribe a node (for example "
                                   "/dev1/demods/0/sample) before execute()."),
                    BOOST_CURRENT_FUNCTION, __FILE__, __LINE__);
}

void CoreBaseImpl::finishAction() {
  m_finished.store(true);
  onFinish();
}

void CoreBaseImpl::doExecute() {
  // Under the error mutex, so resetState never overlaps an API thread's look at the apply error.
  std::lock_guard<std::mutex> lock(errorMutex());
  // A save of the finished result may still share the chunks the run would write into.
  if (m_result != nullptr) unshareNewestChunks(*m_result);
  resetState();
  m_finished.store(false);
}

void CoreBaseImpl::resetStateIfRunning() {
  if (!m_finished.load()) resetState();
}

void CoreBaseImpl::restartAfterSubscriptionChange() {
  if (m_finished.load()) return;
  if (unsubscribedExecute() == UnsubscribedExecute::Refused && !hasUserSubscription()) {
    // Nothing would ever arrive: the run would wait for ever.
    QM_LOG(logging::warning) << "Nothing is subscribed any more: the " << moduleName() << " module ends its run.";
    m_finished.store(true);
    return;
  }
  resetState();
}

bool CoreBaseImpl::hasUserSubscription() const {
  for (const auto& entry : m_subscribedNodes) {
    if (entry.second.hasUserSignal) return true;
  }
  return false;
}

bool CoreBaseImpl::checkTimestampChange(uint64_t& lastTimestamp, uint64_t timestamp) {
  if (lastTimestamp < timestamp) {
    lastTimestamp = timestamp;
    if (m_finished.load()) QM_LOG(logging::debug) << "Measurement finished. Timestamp change.";
    return true;
  }
  const bool changed = m_params.anySubscribedParamChanged();
  lastTimestamp = timestamp;
  return changed;
}

std::shared_ptr<ModuleParamCoreAdvisorWave>& CoreBaseImpl::makeParam(
    std::shared_ptr<ModuleParamCoreAdvisorWave>& handle, const std::string& name, int32_t flags) {
  handle = createModuleParamCoreAdvisorWave(paramMutex(), name, flags);
  addParam(handle);
  return handle;
}

bool CoreBaseImpl::requestWaiting() {
  if (m_finishLock.isRequested() || m_setLock.isRequested() || m_subscribeLock.isRequested() ||
      m_unsubscribeLock.isRequested() || m_executeLock.isRequested() || m_queue.pendingCount() != 0) {
    return true;
  }
  if (m_resultSave != nullptr && m_resultSave->saveRequested()) return true;
  return resultTransferRequested();
}

void CoreBaseImpl::pauseIdle(std::chrono::nanoseconds length) {
  if (requestWaiting()) return;
  m_queue.wake().pause(length);
}

void CoreBaseImpl::pollWhileFinished(QMEvent& event) {
  // A finished module keeps polling (so that the connection's queue stays short) but need
  // not hurry: requests end its pauses. It waits in the pause, never in the poll, which no
  // request can cut short: a save set during a waiting poll would sit out its rest.
  constexpr std::chrono::milliseconds kPauseAfterEvent{1};
  constexpr std::chrono::milliseconds kPauseIdle{25};
  m_connection.pollRawEvent(event, 0);
  pauseIdle(eventHoldsData(event) ? kPauseAfterEvent : kPauseIdle);
}

bool CoreBaseImpl::takeClearHistoryRequest(ModuleParamInt& clearHistoryParam) {
  std::lock_guard<std::recursive_mutex> lock(paramMutex());
  if (!m_clearHistory) return false;
  // The member first: the parameter's binding then sees no change and runs no reaction.
  m_clearHistory = false;
  clearHistoryParam.set(int64_t{0});
  return true;
}

}  // namespace impl
}  // namespace quelmar

/*
 * Implements the test module's worker and the controls that tests use to steer it from other
 * threads. Each pass of run waits at a gate that holdWorker closes, then honours a quit request, a
 * queued run failure and a one-off stall, serves API requests, runs queued tasks, and counts
 * itself toward the pass limit that resetState copied from the passes parameter. State shared with
 * test threads sits either in atomics or under m_controlMutex. Each queued task carries a promise,
 * so runOnWorker can block until the worker has run it.
 */
#include "TestModule.h"

#include "ChildExceptionSlot.h"
#include "PathSignalPair.h"
#include "QMException.h"

#include <future>
#include <thread>

namespace quelmar {
namespace test {

struct TestModuleImpl::Task {
  std::function<void(TestModuleImpl&)> work;
  std::promise<void> done;
};

TestModuleImpl::TestModuleImpl(ChildExceptionSlot* exceptionSlot, const std::string& host, uint16_t port,
                               int apiLevel, const std::string& directory, const std::string& sessionName)
    : impl::CoreBaseImpl("testModule", exceptionSlot, host, port, apiLevel, directory, sessionName) {
  // A change to passes during a run goes through resetStateIfRunning, so the new limit reaches
  // m_passLimit only via resetState.
  makeParam(m_passesParam, "passes", m_passes, ModuleParamLimits<int64_t>{0, 1000000}, 0,
            [this] { resetStateIfRunning(); });
  makeUnboundParam(m_rateParam, "rate", 10.0, ModuleParamLimits<double>{0.5, 1000.0}, 0);
  makeParam(m_labelParam, "label", m_label, std::string("plain"), 0);
  makeUnboundParam(m_resetsParam, "status/resets", int64_t{0}, ModuleParamLimits<int64_t>{}, PARAM_READONLY);
  makeParam(m_waveParam, "wave", 0);
}

void TestModuleImpl::run() {
  waitAtGate();
  // exchange clears the flag, so one quitWithoutServing ends exactly one worker.
  if (m_quit.exchange(false)) {
    impl::CoreBaseImpl::stop();
    return;
  }
  std::string runFailure;
  {
    std::lock_guard<std::mutex> lock(m_controlMutex);
    // Swapping takes the message and empties it under the lock, so one failRun throws in exactly
    // one pass.
    runFailure.swap(m_runFailure);
  }
  if (!runFailure.empty()) QM_THROW(QMException(runFailure));
  const int64_t stall = m_stallMs.exchange(0);
  if (stall > 0) std::this_thread::sleep_for(std::chrono::milliseconds(stall));
  handleRequests();
  runTasks();
  // Example: passes 3 at reset gives m_passLimit 3, and the third counted pass sets finished. A
  // limit of 0 never finishes by itself.
  if (!finished()) {
    const int64_t done = ++m_passesDone;
    if (m_passLimit > 0 && done >= m_passLimit) setFinished(true);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

double TestModuleImpl::progress() {
  const int64_t limit = m_passesAtReset.load();
  // Before the first reset the stored limit is -1, and with 0 the run is unbounded, so progress is
  // only 0 or 1. Example: limit 4 with 3 passes done gives 0.75, and std::min caps overshoot at 1.
  if (limit <= 0) return finished() ? 1.0 : 0.0;
  return std::min(1.0, static_cast<double>(m_passesDone.load()) / static_cast<double>(limit));
}

void TestModuleImpl::resetState() {
  std::string failure;
  {
    std::lock_guard<std::mutex> lock(m_controlMutex);
    failure.swap(m_failMessage);
    m_labelAtReset = m_label;
  }
  // Throwing before the counters change leaves the pass limit, reset count and published resets
  // untouched by a failed reset.
  if (!failure.empty()) QM_THROW(QMException(failure));
  if (m_unsubscribedExecute.load() == impl::UnsubscribedExecute::Refused) refuseWithoutUserSubscription();
  m_passLimit = m_passes;
  m_passesAtReset.store(m_passes);
  m_passesDone.store(0);
  const int resets = ++m_resetCount;
  m_resetsParam->set(int64_t{resets});
  record("reset");
}

void TestModuleImpl::onFinish() { record("finish"); }

void TestModuleImpl::readSpecifics(CoreNodeTree&) {}

SubscribeSignalResult TestModuleImpl::subscribeSignal(const PathSignalPair& signal, uint8_t mode) {
  record("subscribeSignal " + signal.path + " " + signal.selection + " " + std::to_string(mode));
  SubscribeSignalResult result;
  std::lock_guard<std::mutex> lock(m_controlMutex);
  // Every entry equal to the signal name clears accepted, so duplicate rejections are harmless.
  for (const auto& rejected : m_rejected) {
    if (rejected == signal.signal) result.accepted = false;
  }
  return result;
}

void TestModuleImpl::unsubscribeSignal(const PathSignalPair& signal, std::shared_ptr<ModuleSigInfo>& info,
                                       uint8_t mode) {
  record("unsubscribeSignal " + signal.fullName() + " " + (info ? "info" : "none") + " " + std::to_string(mode));
}

void TestModuleImpl::waitAtGate() {
  std::unique_lock<std::mutex> lock(m_controlMutex);
  if (!m_gateClosed) return;
  // The notify wakes holdWorker's predicate wait. The loop re-checks the gate every 10 ms, since
  // isRunning can change without a notification.
  m_parked = true;
  m_gateChanged.notify_all();
  // A stop request also ends the wait, so a test that forgets to release cannot hang the teardown.
  while (m_gateClosed && isRunning()) m_gateChanged.wait_for(lock, std::chrono::milliseconds(10));
  m_parked = false;
}

void TestModuleImpl::holdWorker() {
  std::unique_lock<std::mutex> lock(m_controlMutex);
  m_gateClosed = true;
  // On a time-out the gate stays closed, and the worker will still park at its next pass.
  if (!m_gateChanged.wait_for(lock, std::chrono::seconds(5), [this] { return m_parked; })) {
    QM_THROW(QMException("The test module's worker did not park within 5 s."));
  }
}

void TestModuleImpl::releaseWorker() {
  std::lock_guard<std::mutex> lock(m_controlMutex);
  m_gateClosed = false;
  m_gateChanged.notify_all();
}

bool TestModuleImpl::handOverPosted(const std::string& name) const {
  // A generic lambda, so the five lock members need not share a type.
  const auto posted = [&name](const auto& lock) { return lock.name() == name && lock.isRequested(); };
  return posted(m_setLock) || posted(m_executeLock) || posted(m_finishLock) || posted(m_subscribeLock) ||
         posted(m_unsubscribeLock);
}

void TestModuleImpl::failRun(const std::string& message) {
  std::lock_guard<std::mutex> lock(m_controlMutex);
  m_runFailure = message;
}

bool TestModuleImpl::transferDone() {
  std::lock_guard<std::mutex> lock(m_transferMutex);
  return m_transferDone;
}

void TestModuleImpl::failNextReset(const std::string& message) {
  std::lock_guard<std::mutex> lock(m_controlMutex);
  m_failMessage = message;
}

void TestModuleImpl::rejectSignal(const std::string& signalName) {
  std::lock_guard<std::mutex> lock(m_controlMutex);
  m_rejected.push_back(signalName);
}

void TestModuleImpl::runOnWorker(const std::function<void(TestModuleImpl&)>& task) {
  auto entry = std::make_shared<Task>();
  entry->work = task;
  std::future<void> done = entry->done.get_future();
  {
    std::lock_guard<std::mutex> lock(m_controlMutex);
    m_tasks.push_back(entry);
  }
  // On a time-out the entry stays queued, and its shared_ptr keeps the promise alive for a late
  // run.
  if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    QM_THROW(QMException("The test module's worker did not run the task within 5 s."));
  }
  done.get();
}

void TestModuleImpl::settle() {
  // The first task may run in a pass that was already past handleRequests.
  runOnWorker([](TestModuleImpl&) {});
  // This second task is queued only after the first has finished, so it runs in a later pass that
  // served requests before reaching runTasks.
  runOnWorker([](TestModuleImpl&) {});
}

void TestModuleImpl::runTasks() {
  std::deque<std::shared_ptr<Task>> tasks;
  {
    std::lock_guard<std::mutex> lock(m_controlMutex);
    // Running the swapped-out tasks without the lock lets them call record or other controls
    // without deadlocking. Tasks queued meanwhile wait for the next pass.
    tasks.swap(m_tasks);
  }
  for (auto& task : tasks) {
    try {
      task->work(*this);
      task->done.set_value();
    } catch (...) {
      task->done.set_exception(std::current_exception());
    }
  }
}

std::vector<std::string> TestModuleImpl::events() const {
  std::lock_guard<std::mutex> lock(m_controlMutex);
  return m_events;
}

void TestModuleImpl::clearEvents() {
  std::lock_guard<std::mutex> lock(m_controlMutex);
  m_events.clear();
}

std::string TestModuleImpl::labelAtReset() const {
  std::lock_guard<std::mutex> lock(m_controlMutex);
  return m_labelAtReset;
}

void TestModuleImpl::record(const std::string& line) {
  std::lock_guard<std::mutex> lock(m_controlMutex);
  m_events.push_back(line);
}

TestModule::TestModule(ChildExceptionSlot* exceptionSlot, const std::string& host, uint16_t port, int apiLevel,
                       const std::string& directory, const std::string& sessionName)
    : CoreBase(std::make_shared<TestModuleImpl>(exceptionSlot, host, port, apiLevel, directory, sessionName)) {}

// The static_cast is valid because the constructor always passes a TestModuleImpl.
TestModuleImpl& TestModule::testImpl() const { return static_cast<TestModuleImpl&>(*implementation()); }

// Polls every 2 ms after asking for the stop, and on a time-out returns false without further
// action.
bool stopAndWait(CoreBase& module, std::chrono::milliseconds timeout) {
  module.stop();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!module.isStopped()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace test
}  // namespace quelmar

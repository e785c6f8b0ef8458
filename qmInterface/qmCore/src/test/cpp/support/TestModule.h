#pragma once
// A small module kind for tests of the module framework and of everything that holds
// modules (the client session): a few parameters, a measurement that counts worker
// passes, and controls that make the worker stall, fail or run a task.
#include "CoreBase.h"
#include "CoreBaseImpl.h"
#include "ModuleParamCoreAdvisorWave.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quelmar {
class ChildExceptionSlot;

namespace test {

/// Module name "testModule". Parameters (paths relative to the module):
///   /passes        int, 0..1000000, default 0: worker passes until the measurement
///                  finishes by itself (0: runs until finish()); a change restarts a run
///   /rate          double, 0.5..1000, default 10 (unbound)
///   /label         string, default "plain"
///   /status/resets int, read-only: how often resetState ran (published by the module)
///   /wave          advisor wave, read-only (publishWave)
class TestModuleImpl : public impl::CoreBaseImpl {
 public:
  TestModuleImpl(ChildExceptionSlot* exceptionSlot, const std::string& host, uint16_t port, int apiLevel,
                 const std::string& directory, const std::string& sessionName);

  void onThreadStart() override {}
  void run() override;
  double progress() override;
  void resetState() override;
  void onFinish() override;
  void readSpecifics(CoreNodeTree& result) override;
  SubscribeSignalResult subscribeSignal(const PathSignalPair& signal, uint8_t mode) override;
  void unsubscribeSignal(const PathSignalPair& signal, std::shared_ptr<ModuleSigInfo>& info, uint8_t mode) override;
  impl::UnsubscribedExecute unsubscribedExecute() const override { return m_unsubscribedExecute.load(); }

  // --- Test controls; any thread ---
  /// What an execute without a user subscription means for the module from now on;
  /// with Refused its resetState refuses as the kinds that need one do.
  void setUnsubscribedExecute(impl::UnsubscribedExecute rule) { m_unsubscribedExecute.store(rule); }
  /// The worker's next pass sleeps this long before it serves requests.
  void stallOnce(std::chrono::milliseconds duration) { m_stallMs.store(duration.count()); }
  /// True until the worker has taken the stall asked for by stallOnce and begun it.
  bool stallPending() const { return m_stallMs.load() != 0; }
  /// Parks the worker at the start of its next pass and returns once it is parked
  /// (QMException after 5 s); releaseWorker lets it go on.
  void holdWorker();
  void releaseWorker();
  /// Whether an API thread's hand-over of this name ("set", "execute", "finish",
  /// "subscribe", "unsubscribe") is posted and not yet granted: a test releases a held
  /// worker only once the call it means to catch waits for it. Any thread.
  bool handOverPosted(const std::string& name) const;
  /// The worker's next pass ends the worker without serving requests.
  void quitWithoutServing() { m_quit.store(true); }
  /// The worker's next pass throws QMException with this text, before it serves
  /// requests: a running measurement ends with it, an idle worker ends.
  void failRun(const std::string& message);
  /// Whether the worker's end raised the read-transfer flag (set when its loop ends).
  bool transferDone();
  /// The next resetState throws QMException with this text.
  void failNextReset(const std::string& message);
  /// subscribeSignal rejects signals of this name ("" rejects plain node paths).
  void rejectSignal(const std::string& signalName);
  /// Runs task on the worker thread during its next pass and waits for it (5 s at
  /// most); rethrows what the task threw. For module-mode subscriptions and to look
  /// at worker-owned state.
  void runOnWorker(const std::function<void(TestModuleImpl&)>& task);
  /// Returns once the worker has completed a whole pass (requests served, queue
  /// applied) that began after the call.
  void settle();
  /// Publishes an advisor wave as the module kinds do (parameter mutex inside).
  void publishWave(const CoreAdvisorWave& wave) { m_waveParam->set(wave); }
  /// Lines the module slots wrote, in order: "reset", "finish",
  /// "subscribeSignal <path> <selection> <mode>", "unsubscribeSignal <fullName> <info|none> <mode>".
  std::vector<std::string> events() const;
  void clearEvents();

  int resetCount() const { return m_resetCount.load(); }
  /// Label and passes as seen by the last resetState (worker-written; read after a hand-over).
  std::string labelAtReset() const;
  int64_t passesAtReset() const { return m_passesAtReset.load(); }

  // The module kind's own calls, exposed for worker tasks.
  using impl::CoreBaseImpl::connection;
  using impl::CoreBaseImpl::setFinished;

 private:
  void record(const std::string& line);
  void runTasks();
  void waitAtGate();

  int64_t m_passes = 0;
  std::string m_label;
  std::shared_ptr<ModuleParamInt> m_passesParam;
  std::shared_ptr<ModuleParamDouble> m_rateParam;
  std::shared_ptr<ModuleParamString> m_labelParam;
  std::shared_ptr<ModuleParamInt> m_resetsParam;
  std::shared_ptr<ModuleParamCoreAdvisorWave> m_waveParam;

  std::atomic<impl::UnsubscribedExecute> m_unsubscribedExecute{impl::UnsubscribedExecute::Allowed};
  std::atomic<int64_t> m_stallMs{0};
  std::atomic<bool> m_quit{false};
  std::condition_variable m_gateChanged;
  bool m_gateClosed = false;  // guarded by m_controlMutex
  bool m_parked = false;      // guarded by m_controlMutex
  std::atomic<int> m_resetCount{0};
  std::atomic<int64_t> m_passesAtReset{-1};
  std::atomic<int64_t> m_passesDone{0};
  int64_t m_passLimit = 0;  // worker thread

  mutable std::mutex m_controlMutex;
  std::string m_failMessage;           // guarded by m_controlMutex
  std::string m_runFailure;            // guarded by m_controlMutex
  std::vector<std::string> m_rejected; // guarded by m_controlMutex
  std::vector<std::string> m_events;   // guarded by m_controlMutex
  std::string m_labelAtReset;          // guarded by m_controlMutex
  struct Task;
  std::deque<std::shared_ptr<Task>> m_tasks;  // guarded by m_controlMutex
};

/// The facade, constructed with the standard module arguments.
class TestModule : public CoreBase {
 public:
  TestModule(ChildExceptionSlot* exceptionSlot, const std::string& host, uint16_t port, int apiLevel,
             const std::string& directory, const std::string& sessionName);
  TestModuleImpl& testImpl() const;
};

/// Stops the module's worker and waits until it has ended (false after the time-out).
bool stopAndWait(CoreBase& module, std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace test
}  // namespace quelmar

#pragma once
// The implementation base of every measurement module: its own server connection and
// worker thread, the typed parameters with their queue of sets, the hand-over of API
// calls to the worker, the subscribed device nodes and the parameter descriptions.
#include "ChunkNameGenerator.h"
#include "CoreConnection.h"
#include "CoreNodeTree.h"
#include "ModuleHandOver.h"
#include "ModuleParamAccess.h"
#include "ModuleParamListing.h"
#include "ModuleParamQueue.h"
#include "ModuleParamRegistry.h"
#include "ModuleSubscription.h"
#include "QMBaseImpl.h"

#include <atomic>
#include <chrono>
#include <complex>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quelmar {

class ChildExceptionSlot;
class ModuleSave;
class NodeProps;
class PathSignalPair;
class ModuleParamCoreAdvisorWave;
struct CoreVectorData;
struct FileFormatProperties;

namespace impl {

/// Regular time-out of the module hand-overs.
constexpr int64_t kModuleHandOverTimeoutNs = 5000000000LL;

/// What an execute with no node subscribed by the user means for a module kind.
enum class UnsubscribedExecute {
  Allowed,  ///< the kind measures without subscriptions
  Warned,   ///< the kind may be started before its nodes are subscribed (each one restarts it)
  Refused,  ///< the kind has nothing to measure without a subscribed node
};

/// What a module keeps of a node of its result when a read takes the result.
enum class ReadKeep {
  Nothing,      ///< the reader takes the node
  EmptyNode,    ///< the reader takes the node; the module goes on with an empty one of its kind
  NewestChunk,  ///< the reader takes the node; the module goes on with a copy of its newest chunk
  Everything,   ///< the reader takes a copy of the whole result, the module keeps it (the first node decides)
};

/// Threads: the API operations (execute ... listNodesJSON) are called by CoreBase
/// under its facade mutex, one at a time per module; everything else runs on the
/// module's worker thread unless stated. Module kinds derive from it, pass the
/// standard arguments through, declare their parameters in their constructor and
/// implement onThreadStart, run, progress and resetState. Their run must call
/// handleRequests() once per pass and keep each pass well below 5 s.
class CoreBaseImpl : public QMBaseImpl, public ModuleSetHandOver {
 public:
  /// moduleName names the worker, prefixes parameter paths and appears in messages.
  /// exceptionSlot (the session's, may be null) receives the exception that ends the
  /// worker. apiLevel 0 connects with level 1. An empty directory selects the user's
  /// data folder for "DedUzazaz". Connects last; every failure propagates (the module
  /// is not created): connection texts, "Could not identify the user directory...".
  CoreBaseImpl(const std::string& moduleName, ChildExceptionSlot* exceptionSlot, const std::string& host,
               uint16_t port, int apiLevel, const std::string& directory, const std::string& sessionName);
  /// Raises the interrupt flag and stops the worker; errors are logged, never thrown.
  ~CoreBaseImpl() override;

  // --- Thread base ---
  /// Raises the interrupt flag, then stops children and the worker.
  void stop() override;
  /// Wakes a reader waiting in the read-transfer handshake: the worker is gone.
  void onThreadExit() override;
  /// Worker thread. A pass that fails while a measurement runs ends the measurement,
  /// not the worker: the module is finished, the error is logged and kept for the
  /// module's next API call (rethrowRunFailure), and execute can start it again. A pass
  /// that fails while the module is finished ends the worker as before.
  bool takeOverRunFailure(const boost::exception_ptr& failure) override;

  // --- Slots of the module kinds (worker thread unless noted) ---
  /// API thread. Software trigger; does nothing by default.
  virtual void trigger() {}
  /// API thread. Fraction of the run done.
  virtual double progress() = 0;
  /// Whether the module has data newer than lastTimestamp; true by default.
  virtual bool hasNewData(uint64_t& lastTimestamp);
  /// API thread, inside read(): moves or copies the module's result into result.
  virtual void readSpecifics(CoreNodeTree& result);
  /// After a "finish" grant has set the finished flag.
  virtual void onFinish() {}
  /// First thing of every doSubscribe.
  virtual void onSubscribe(const std::string& path, uint8_t mode);
  /// Offered once per listed node; a rejected signal is only logged. Accepts by default.
  virtual SubscribeSignalResult subscribeSignal(const PathSignalPair& signal, uint8_t mode);
  /// Told when a signal subscription is released (or "*" dropped).
  virtual void unsubscribeSignal(const PathSignalPair& signal, std::shared_ptr<ModuleSigInfo>& info, uint8_t mode);
  /// Restarts the measurement from the current parameter values (execute grant,
  /// subscription changes, on-change actions). Runs under errorMutex on execute.
  virtual void resetState() = 0;
  /// Whether the kind can be executed with no node subscribed by the user; Allowed by
  /// default. The execute grant logs a warning for Warned kinds; Refused kinds call
  /// refuseWithoutUserSubscription where their own parameter checks end, and end a run
  /// whose last user subscription goes.
  virtual UnsubscribedExecute unsubscribedExecute() const { return UnsubscribedExecute::Allowed; }
  /// API thread. Requests a save; does nothing by default (savers queue
  /// "<name>/save/filename" then "<name>/save/save" = 1).
  virtual void save(const std::string& filename);
  /// A finished result for the module's save group; does nothing by default.
  virtual void saveResult(const CoreNodeTree& result, const std::string& fileName,
                          const FileFormatProperties& properties, const std::string& first,
                          const std::string& second);

  // --- API operations (called by CoreBase) ---
  void execute();
  /// Returns at once when finished; otherwise the "finish" hand-over.
  void finish();
  bool finished() const { return m_finished.load(); }
  /// Throws, once, the error that ended the last measurement (takeOverRunFailure);
  /// CoreBase calls it before every operation but the listings.
  void rethrowRunFailure();
  /// finished() for the API: first rethrowRunFailure, under the same lock as the flag,
  /// so a measurement ended by an error never reads as finished before its error was
  /// thrown to a caller.
  bool finishedForApi();
  /// Rethrows a stored apply error, applies pending sets, takes the kind's result
  /// (readSpecifics) and adds every subscribed parameter changed since its last read.
  void read(CoreNodeTree& result);
  void subscribe(const std::string& path);
  void unsubscribe(const std::string& path);
  void subscribeParams(const std::string& key);
  void unsubscribeParams(const std::string& key);
  void set(const std::string& path, const std::string& value) { m_access.set(path, value); }
  void set(const std::string& path, int64_t value) { m_access.set(path, value); }
  void set(const std::string& path, double value) { m_access.set(path, value); }
  void set(const std::string& path, std::complex<double> value) { m_access.set(path, value); }
  void set(const std::string& path, const CoreVectorData& value) { m_access.set(path, value); }
  void get(const std::string& path, CoreNodeTree& result) { m_access.get(path, result); }
  int64_t getInt(const std::string& path) { return m_access.getInt(path); }
  double getDouble(const std::string& path) { return m_access.getDouble(path); }
  std::string getString(const std::string& path) { return m_access.getString(path); }
  std::vector<std::string> listNodes(const std::string& path, uint32_t flags) const;
  std::string listNodesJSON(const std::string& path, uint32_t flags) const;

  /// API thread: the "set" hand-over (ModuleParamAccess calls it when sets are pending).
  void handOverQueuedSets() override;
  /// Any thread: the check that the API threads' waits for the worker (every hand-over
  /// and the read transfer) call between slices; what it throws leaves the API call as
  /// a time-out would, a withdrawn request included. Null (the default): none.
  void setInterruptCheck(InterruptCheck check) { m_interruptCheck.store(check); }

  // --- Worker thread ---
  /// Grants finish and set, applies queued sets (storing the first error), grants
  /// subscribe, unsubscribe and execute. Called by every run() once per pass.
  void handleRequests();
  /// The "execute" grant: resetState under errorMutex, then clears finished.
  void doExecute();
  /// resetState unless finished (the on-change action of restarting parameters).
  void resetStateIfRunning();
  /// Subscribes the path on the connection and records every listed node's signal
  /// with the mode (SUBSCRIBE_USER or SUBSCRIBE_MODULE); restarts a running
  /// measurement when the table changed.
  void doSubscribe(const std::string& path, uint8_t mode);
  /// Releases the mode's half of the signal on every listed node; "*" drops all.
  void doUnsubscribe(const std::string& path, uint8_t mode);
  /// True (storing timestamp) when timestamp is newer than lastTimestamp, else
  /// whether a subscribed parameter changed since its last read.
  bool checkTimestampChange(uint64_t& lastTimestamp, uint64_t timestamp);
  /// Whether some node holds a signal the user subscribed (module subscriptions do not count).
  bool hasUserSubscription() const;
  /// Throws QMAPIException "Nothing is subscribed: ..." unless hasUserSubscription().
  void refuseWithoutUserSubscription() const;

  // --- Read hand-over of the kinds whose worker owns the result ---
  /// API thread, inside readSpecifics: asks the worker to move its result into result
  /// through transfer and waits for it. Returns at once, result unchanged, when the
  /// worker is stopped; logs "Thread exited during transfer lock of <kindText>." when it
  /// stopped during the wait. A request not granted in time is withdrawn (result and
  /// transfer as before, so the worker keeps every result for the next read) and throws
  /// QMAPIException "Timeout during read."; one that the interrupt check ends is
  /// withdrawn the same way and the check's exception goes on.
  void requestResultTransfer(CoreNodeTree& result, CoreNodeTree& transfer, const std::string& kindText);
  /// Worker thread: whether a read waits for the result (a hint; the grant checks again).
  bool resultTransferRequested();
  /// Worker thread: when a read still waits, runs fill (which moves the result into the
  /// transfer tree) under the transfer mutex and wakes the reader. An exception of fill
  /// leaves the request posted and propagates.
  void grantResultTransfer(const std::function<void()>& fill);

  /// Constructors of the kinds whose worker owns a result to save and read: the save group,
  /// the worker's result and the tree the read hand-over passes it through (all three
  /// outlive the worker). saveMutex, when given, is held around the save of a requested
  /// result (a read of finished results that swaps them away holds it). On execute the
  /// result's newest chunks that a save still shares are copied first, so the restarted
  /// measurement writes into chunks of its own.
  void bindResult(ModuleSave& save, CoreNodeTree& result, CoreNodeTree& transfer, std::mutex* saveMutex = nullptr);
  /// Worker thread, once per pass after its work: queues a requested save of the bound
  /// result; then, when a read waits, queues the result first if save/saveonread asks,
  /// and hands it over: the reader takes every node, the module keeps of each what keep
  /// says, and afterRead (may be null) runs last under the transfer mutex. A finished
  /// module's result is saved whole without a copy; a running one's newest chunks are copied.
  void serveSaveAndRead(const std::function<ReadKeep(const qmNode&)>& keep,
                        const std::function<void()>& afterRead = nullptr);
  /// As serveSaveAndRead, with the kind's own fill of the transfer tree (under the transfer mutex).
  void serveSaveAndReadWith(const std::function<void()>& fill);

  /// API thread: one hand-over. Returns at once when the worker is stopped; logs
  /// "Thread exited during locked <lock> of <module> module." when it stopped during
  /// the wait; throws QMAPIException "Timeout during <lock> in <module> module." when
  /// not granted in time; rethrows the action's and the after-grant function's errors.
  template <class T>
  void execLocked(AsymmetricLock<T>& lock, const T& argument);

  const std::string& moduleName() const { return className(); }
  const std::string& directory() const { return m_directory; }
  const std::string& sessionName() const { return m_sessionName; }
  ModuleParamRegistry& paramRegistry() { return m_params; }
  const ModuleParamRegistry& paramRegistry() const { return m_params; }
  /// The key of a path: "<module name>/" removed, a leading "/" ensured.
  std::string parameterKey(const std::string& path) const { return m_params.parameterKey(path); }
  /// Worker thread only (tests read it through a task run on the worker).
  const SubscribedNodeMap& subscribedNodes() const { return m_subscribedNodes; }

 protected:
  /// Worker thread, from onThreadStart. Raises the worker to priority, except in test
  /// processes (QM_TEST_NORMAL_PRIORITY set, C++ or Python), which keep it at normal
  /// priority: a busy real-time thread can starve a test machine.
  void applyWorkerPriority(QMPriority priority = PriorityRealtime);
  /// API thread. What a module kind with a save group does for save: queues
  /// "<name>/save/filename" = filename, then "<name>/save/save" = 1.
  void requestSave(const std::string& filename);

  // --- Parameter declarations (constructors of the module kinds) ---
  /// The makeParam and makeUnboundParam forms of ModuleParamRegistry, with this
  /// module's parameter mutex (the add*Param forms through paramRegistry()).
  template <class... Args>
  auto makeParam(Args&&... args)
      -> decltype(std::declval<ModuleParamRegistry&>().makeParam(std::forward<Args>(args)...)) {
    return m_params.makeParam(std::forward<Args>(args)...);
  }
  template <class... Args>
  auto makeUnboundParam(Args&&... args)
      -> decltype(std::declval<ModuleParamRegistry&>().makeUnboundParam(std::forward<Args>(args)...)) {
    return m_params.makeUnboundParam(std::forward<Args>(args)...);
  }
  /// An advisor-wave result parameter (always read-only), stored in handle and registered.
  std::shared_ptr<ModuleParamCoreAdvisorWave>& makeParam(std::shared_ptr<ModuleParamCoreAdvisorWave>& handle,
                                                         const std::string& name, int32_t flags);
  /// Registers a parameter made elsewhere (for example a vector parameter).
  void addParam(const std::shared_ptr<ModuleParamBase>& param) { m_params.addParam(param); }

  CoreConnection& connection() { return m_connection; }
  /// Guards parameter values (recursive).
  std::recursive_mutex& paramMutex() { return m_params.mutex(); }
  /// Guards the stored apply error; held around resetState on execute.
  std::mutex& errorMutex() { return m_queue.errorMutex(); }
  ModuleParamQueue& setQueue() { return m_queue; }
  /// Raised by queued sets and stop; long module work may cut itself short on it.
  std::atomic<bool>& interruptFlag() { return m_queue.interruptFlag(); }
  /// Whether an API thread waits for this pass or the next: a queued set, a hand-over,
  /// a read or a save request not yet served. Worker thread.
  bool requestWaiting();
  /// Worker thread, between passes with nothing to do: pauses for length at most, and not
  /// at all when a request waits; any request posted meanwhile ends the pause at once.
  void pauseIdle(std::chrono::nanoseconds length);
  /// Worker thread, once the module kind has finished: takes one waiting event into event
  /// without waiting for one, then pauses: briefly after an event, longer without one.
  void pollWhileFinished(QMEvent& event);
  NodeProps& nodeProps() { return *m_nodeProps; }
  ChunkNameGenerator& chunkNameGenerator() { return m_chunkNameGenerator; }
  /// Mutable for parameter bindings (save/directory).
  std::string& directoryRef() { return m_directory; }
  /// The module kind ends its measurement by itself (worker thread).
  void setFinished(bool finished) { m_finished.store(finished); }
  SubscribedNodeMap& subscribedNodesRef() { return m_subscribedNodes; }

  /// Bound by the data acquisition, recorder and sweeper kinds to "clearhistory" and
  /// "historylength"; worker thread. A read of finished results takes a clear request
  /// too, so m_clearHistory is guarded by the parameter mutex (which its binding holds).
  bool m_clearHistory = false;
  int64_t m_historyLength = 100000;

  /// Takes a pending clear-history request; false when none is pending. Taken under
  /// the parameter mutex, the one lock every writer of m_clearHistory holds, so that of
  /// the worker and a read of finished results only the first acts on a request, and
  /// never late. clearHistoryParam goes back to 0 (a parameter left at 1 would ignore
  /// the next request) without running its reaction. Any thread.
  bool takeClearHistoryRequest(ModuleParamInt& clearHistoryParam);

  /// Read-transfer handshake of the kinds whose readSpecifics takes the result from
  /// the worker; onThreadExit raises transferDone so a reader never waits on a gone
  /// worker. Both flags guarded by transferMutex.
  bool m_transferRequested = false;
  bool m_transferDone = false;
  std::mutex m_transferMutex;
  std::condition_variable m_transferCondition;

  AsymmetricLock<detail::NoType> m_finishLock;
  AsymmetricLock<detail::NoType> m_setLock;
  AsymmetricLock<std::string> m_subscribeLock;
  AsymmetricLock<std::string> m_unsubscribeLock;
  AsymmetricLock<detail::NoType> m_executeLock;

 private:
  void afterGrantRethrow();
  void finishAction();
  /// The execute grant: doExecute, after a warning when a Warned kind has nothing subscribed.
  void executeAction();
  /// A running measurement whose last user subscription went: a kind that cannot
  /// measure without one ends it, any other restarts (resetState).
  void restartAfterSubscriptionChange();
  void logStoppedDuring(const std::string& lockName) const;
  [[noreturn]] void throwTimeout(const std::string& lockName) const;

  ModuleParamRegistry m_params;
  std::atomic<bool> m_finished{true};
  std::atomic<InterruptCheck> m_interruptCheck{nullptr};  // set by the session, read by API threads
  CoreConnection m_connection;
  std::shared_ptr<NodeProps> m_nodeProps;
  std::string m_directory;
  std::string m_sessionName;
  ModuleParamQueue m_queue;
  ModuleParamAccess m_access;
  ModuleParamListing m_listing;
  ChunkNameGenerator m_chunkNameGenerator;
  SubscribedNodeMap m_subscribedNodes;  // worker thread only
  /// A measurement ran when the current pass began (set by handleRequests); worker thread only.
  bool m_passMeasures = false;
  /// The result bound by bindResult; null for the kinds without one. Worker thread.
  ModuleSave* m_resultSave = nullptr;
  CoreNodeTree* m_result = nullptr;
  CoreNodeTree* m_resultTransfer = nullptr;
  std::mutex* m_resultSaveMutex = nullptr;
  std::mutex m_runFailureMutex;
  /// The error that ended the last measurement, until an API call has thrown it; also
  /// held while m_finished is raised on it. Guarded by m_runFailureMutex.
  std::exception_ptr m_runFailure;
};

template <class T>
void CoreBaseImpl::execLocked(AsymmetricLock<T>& lock, const T& argument) {
  if (isStopped()) return;
  const bool granted = lock.request(argument, m_interruptCheck.load());
  if (isStopped()) {
    logStoppedDuring(lock.name());
    return;
  }
  if (!granted) throwTimeout(lock.name());
}

}  // namespace impl
}  // namespace quelmar

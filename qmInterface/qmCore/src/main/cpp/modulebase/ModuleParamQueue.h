#pragma once
// The queue of parameter sets that API threads hand to a module's worker thread,
// and the error a routine application of that queue leaves for the next API call.
#include "CoreVectorData.h"
#include "WorkerWake.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

namespace quelmar {

class ModuleParamBase;
class ModuleParamString;
class ModuleParamVectorBase;

/// One queued set; each holds its parameter alive while it waits.
struct QueuedDoubleSet {
  std::shared_ptr<ModuleParamBase> param;
  double value;
};
struct QueuedIntSet {
  std::shared_ptr<ModuleParamBase> param;
  int64_t value;
};
struct QueuedStringSet {
  std::shared_ptr<ModuleParamString> param;
  std::string value;
};
struct QueuedVectorSet {
  std::shared_ptr<ModuleParamVectorBase> param;
  CoreVectorData value;  // shares the caller's data block
};
using QueuedSet = std::variant<QueuedDoubleSet, QueuedIntSet, QueuedStringSet, QueuedVectorSet>;

/// Shared by API threads (push, pendingCount, rethrowApplyError) and the module's
/// worker thread (handleSet, applyRoutinePass). The queue and its count are guarded
/// by an internal mutex held only briefly; the apply error by errorMutex(). No lock
/// is held while entries are applied.
class ModuleParamQueue {
 public:
  ModuleParamQueue() = default;
  ModuleParamQueue(const ModuleParamQueue&) = delete;
  ModuleParamQueue& operator=(const ModuleParamQueue&) = delete;

  /// Raises the interrupt flag, appends the entry and wakes the worker's idle pause
  /// (never waits for the worker).
  void push(QueuedSet entry);
  /// Entries queued and not yet taken by handleSet.
  uint64_t pendingCount() const;

  /// Worker thread: takes the whole queue and applies it front to back (number sets
  /// after the deprecation warning). The first exception ends the pass: later entries
  /// of the batch are discarded; the pending count drops by the whole batch in any case.
  void handleSet();
  /// Worker thread, the routine pass: handleSet, storing an exception derived from
  /// std::exception as the apply error unless one is stored already; other exceptions
  /// propagate.
  void applyRoutinePass();
  /// Takes errorMutex(); rethrows a stored apply error once (the member is emptied first).
  void rethrowApplyError();

  /// Guards the apply error; the module also holds it around resetState on execute
  /// and while the save group resets save/save. Taken before the parameter mutex.
  std::mutex& errorMutex() { return m_errorMutex; }
  /// Cut-short hint for long module work: raised by every queued set (and by the
  /// module's stop), cleared when handleSet starts. Carries no data.
  std::atomic<bool>& interruptFlag() { return m_interruptFlag; }
  /// The worker's idle pause: every push ends it, and so do the module's other requests.
  WorkerWake& wake() { return m_wake; }

 private:
  mutable std::mutex m_queueMutex;
  std::deque<QueuedSet> m_queue;     // guarded by m_queueMutex
  uint64_t m_pendingCount = 0;       // guarded by m_queueMutex
  std::mutex m_errorMutex;
  std::exception_ptr m_applyError;   // guarded by m_errorMutex
  std::atomic<bool> m_interruptFlag{false};
  WorkerWake m_wake;
};

}  // namespace quelmar

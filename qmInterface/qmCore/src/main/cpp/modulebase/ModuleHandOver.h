#pragma once
// The named hand-over through which API threads have a module's worker thread run an
// operation on the module's state, and wait for it.
#include "InterruptCheck.h"
#include "WorkerWake.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

namespace quelmar {

namespace detail {
/// The argument of requests that carry none.
struct NoType {};
}  // namespace detail

/// A non-owning pointer to an object of the requesting thread (a result tree a read
/// fills), handed to the worker for the duration of one request.
template <class T>
class ObserverPtr {
 public:
  ObserverPtr() = default;
  explicit ObserverPtr(T* pointer) : m_pointer(pointer) {}
  /// Throws QMException "Attempt to use uninitialized ObserverPtr" when null.
  T* operator->() const;
  T& operator*() const { return *operator->(); }
  T* get() const { return m_pointer; }
  explicit operator bool() const { return m_pointer != nullptr; }

 private:
  T* m_pointer = nullptr;
};

/// Throws the "uninitialized ObserverPtr" QMException (kept out of line so this header
/// stays free of the exception headers).
[[noreturn]] void throwUninitializedObserverPtr();

template <class T>
T* ObserverPtr<T>::operator->() const {
  if (m_pointer == nullptr) throwUninitializedObserverPtr();
  return m_pointer;
}

/// Time-outs of hand-overs made from now on: the given value, or the value set by
/// setHandOverTimeoutForTest when one is set. Any thread.
int64_t effectiveHandOverTimeout(int64_t nanoseconds);
/// Test seam: every AsymmetricLock built afterwards waits this long instead of its
/// regular time-out (5 s, 8 s); 0 restores the regular values.
void setHandOverTimeoutForTest(int64_t nanoseconds);

template <class T>
struct HandOverWithdrawsOnTimeout : std::false_type {};
/// A request that points into the requester's stack must not be granted after the
/// requester gave up: the worker would write into a destroyed object.
template <class T>
struct HandOverWithdrawsOnTimeout<ObserverPtr<T>> : std::true_type {};

/// Requests (API threads, one in flight per module thanks to the module facade) and
/// grants (the module's worker thread only). T is detail::NoType, std::string or an
/// ObserverPtr. The worker never waits for a requester.
template <class T>
class AsymmetricLock {
 public:
  AsymmetricLock(int64_t timeoutNanoseconds, std::string name, std::function<void()> afterGrant)
      : m_timeout(effectiveHandOverTimeout(timeoutNanoseconds)),
        m_name(std::move(name)),
        m_afterGrant(std::move(afterGrant)) {}
  AsymmetricLock(const AsymmetricLock&) = delete;
  AsymmetricLock& operator=(const AsymmetricLock&) = delete;

  /// Posts the request and waits for the grant: true when granted in time. Runs the
  /// after-grant function (granted or not), then rethrows the action's error. A request
  /// that timed out stays posted (granted late) unless T withdraws it. interruptCheck
  /// (may be null) is called between slices of the wait, without the lock; what it
  /// throws ends the wait as a time-out would (the request stays posted unless T
  /// withdraws it) and leaves request() instead of the after-grant function's and the
  /// action's errors.
  bool request(const T& argument, InterruptCheck interruptCheck = nullptr);

  /// Worker: runs action(argument) when a request is posted and wakes the requester.
  /// An exception derived from std::exception is handed to the requester; others
  /// leave the request posted and propagate (they end the worker loop).
  template <class Action>
  void grant(Action&& action);

  /// Before the worker starts: every request from now on wakes wake's idle pause once
  /// it is posted.
  void wakeOnRequest(WorkerWake& wake) { m_wake = &wake; }

  bool isRequested() const { return m_requested.load(); }
  const std::string& name() const { return m_name; }
  int64_t timeoutNanoseconds() const { return m_timeout; }

 private:
  const int64_t m_timeout;
  const std::string m_name;
  std::mutex m_mutex;
  std::atomic<bool> m_requested{false};  // written under m_mutex, read without it by the worker
  std::condition_variable m_condition;
  std::exception_ptr m_error;  // guarded by m_mutex
  T m_argument{};              // guarded by m_mutex
  const std::function<void()> m_afterGrant;
  WorkerWake* m_wake = nullptr;
};

template <class T>
bool AsymmetricLock<T>::request(const T& argument, InterruptCheck interruptCheck) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_argument = argument;
  m_error = nullptr;
  m_requested.store(true);
  if (m_wake != nullptr) m_wake->notify();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(m_timeout);
  std::exception_ptr interruption;
  // Slices of at most 100 ms: a grant whose notification was missed is still seen soon,
  // and the interrupt check runs often enough for a Ctrl-C.
  while (m_requested.load()) {
    const auto remaining = deadline - std::chrono::steady_clock::now();
    if (remaining <= std::chrono::steady_clock::duration::zero()) break;
    const auto slice = std::min<std::chrono::steady_clock::duration>(remaining, std::chrono::milliseconds(100));
    m_condition.wait_for(lock, slice);
    if (interruptCheck == nullptr || !m_requested.load()) continue;
    // Without the lock: the check may run the caller's own code (signal handlers),
    // and the worker must stay free to grant meanwhile.
    lock.unlock();
    try {
      interruptCheck();
    } catch (...) {
      interruption = std::current_exception();
    }
    lock.lock();
    if (interruption) break;
  }
  const bool granted = !m_requested.load();
  if (!granted && HandOverWithdrawsOnTimeout<T>::value) {
    m_requested.store(false);
    m_argument = T{};
  }
  if (interruption) std::rethrow_exception(interruption);
  if (m_afterGrant) m_afterGrant();
  if (m_error) {
    std::exception_ptr error;
    error.swap(m_error);
    std::rethrow_exception(error);
  }
  return granted;
}

template <class T>
template <class Action>
void AsymmetricLock<T>::grant(Action&& action) {
  if (!m_requested.load()) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  // A request may have been withdrawn between the look without the lock and now.
  if (!m_requested.load()) return;
  try {
    action(T(m_argument));
  } catch (const std::exception&) {
    m_error = std::current_exception();
  }
  m_requested.store(false);
  m_condition.notify_one();
}

}  // namespace quelmar

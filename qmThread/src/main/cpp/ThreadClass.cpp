#include "ThreadClass.h"

#include "QMBaseImpl.h"
#include "QMException.h"
#include "QMLog.h"
#include "ThreadExceptionSlot.h"

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception_ptr.hpp>
#include <boost/thread/thread.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

namespace quelmar {

namespace {
constexpr int64_t kJoinTimeoutMilliseconds = 10000;

std::atomic<int64_t> g_joinTimeoutMilliseconds{kJoinTimeoutMilliseconds};
std::atomic<int64_t> g_startDelayMilliseconds{0};
std::atomic<int64_t> g_tailDelayMilliseconds{0};

void pause(int64_t milliseconds) {
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
}  // namespace

/// Everything the worker thread touches. The thread holds its own reference, so a
/// thread that outlives its ThreadClass (a join that timed out) never reads freed
/// memory; it never reaches the implementation after dropping its strong reference.
struct ThreadClass::State {
  State(std::weak_ptr<impl::QMBaseImpl> ownerIn, std::string classNameIn, ThreadExceptionSlot* slot)
      : owner(std::move(ownerIn)), className(std::move(classNameIn)), exceptionSlot(slot) {}

  const std::weak_ptr<impl::QMBaseImpl> owner;
  const std::string className;
  ThreadExceptionSlot* const exceptionSlot;
  // Copied at construction so that a test resetting a hook cannot change a running thread.
  const int64_t joinTimeoutMilliseconds = g_joinTimeoutMilliseconds.load();
  const int64_t startDelayMilliseconds = g_startDelayMilliseconds.load();
  const int64_t tailDelayMilliseconds = g_tailDelayMilliseconds.load();

  // Held by the thread for its whole run; the destructor takes it to wait for a run
  // in progress to end.
  std::mutex runLock;
  // Guards thread. Separate from runLock so that start() never waits for a run: a
  // parent re-starting its already running children must not block.
  std::mutex startLock;
  // Only touched by start() and the destructor (the owning side), never by the thread.
  boost::thread thread;

  // Written by the thread and by stop requests, read by status queries on any thread.
  std::atomic<bool> illegal{false};
  std::atomic<bool> stop{false};
  std::atomic<bool> finished{true};
};

namespace {

using State = ThreadClass::State;

/// The hooks of one run; returns the exception that ended it, if any.
boost::exception_ptr runHooks(State& state, impl::QMBaseImpl& owner, const std::shared_ptr<impl::QMBaseImpl>& self) {
  try {
    try {
      owner.onThreadStart();
      while (!state.stop.load()) {
        try {
          owner.run();
        } catch (...) {
          // A failure during a stop ends the loop as before: nobody waits for a report.
          if (state.stop.load() || !owner.takeOverRunFailure(boost::current_exception())) throw;
        }
        owner.maintainChildren();
        // Nobody but this thread holds the object any more: its facade is gone.
        if (self.use_count() == 1) state.stop.store(true);
      }
      owner.onThreadExit();
    } catch (const QMException&) {
      owner.translateQMException(boost::current_exception());
    }
  } catch (...) {
    return boost::current_exception();
  }
  return boost::exception_ptr();
}

void threadLoop(std::shared_ptr<State> state) noexcept {
  try {
    pause(state->startDelayMilliseconds);
    std::shared_ptr<impl::QMBaseImpl> self;
    boost::exception_ptr failure;
    {
      std::lock_guard<std::mutex> runLock(state->runLock);
      self = state->owner.lock();
      if (self) failure = runHooks(*state, *self, self);
    }
    if (failure) {
      state->illegal.store(true);
      // Still holding the implementation: a parent sees this child as unfinished
      // until the owner has taken the exception.
      if (state->exceptionSlot != nullptr) state->exceptionSlot->put(failure);
    }
    state->stop.store(true);
    state->finished.store(true);
    // May destroy the implementation, and with it the ThreadClass, on this thread.
    self.reset();
  } catch (...) {
    QM_LOG(logging::error) << "Severe error: thread " << state->className << " did throw.";
  }
  pause(state->tailDelayMilliseconds);
}

std::string describeThread(boost::thread& thread) {
  if (thread.get_id() == boost::thread::id()) return "{Not-any-thread}";
  std::ostringstream os;
  os << "0x" << std::hex << thread.native_handle();
  return os.str();
}

}  // namespace

ThreadClass::ThreadClass(std::weak_ptr<impl::QMBaseImpl> owner, std::string className,
                         ThreadExceptionSlot* exceptionSlot)
    : m_state(std::make_shared<State>(std::move(owner), std::move(className), exceptionSlot)) {}

ThreadClass::~ThreadClass() {
  try {
    m_state->stop.store(true);
    // Wait for a run in progress on another thread; released before the join, or a
    // thread that has not yet taken the lock could never end.
    { std::lock_guard<std::mutex> runLock(m_state->runLock); }
    std::lock_guard<std::mutex> startLock(m_state->startLock);
    boost::thread& thread = m_state->thread;
    if (thread.joinable() && thread.get_id() != boost::this_thread::get_id()) {
      if (!thread.try_join_for(boost::chrono::milliseconds(m_state->joinTimeoutMilliseconds))) {
        QM_LOG(logging::error) << "Severe error: Could not join thread " << m_state->className << " with id "
                               << describeThread(thread) << ". Timeout.";
      }
    }
    // A thread destroying its own ThreadClass, or one that outlived the deadline,
    // goes on alone with its own reference to the state.
    if (thread.joinable()) thread.detach();
  } catch (const boost::exception& e) {
    const std::string stars(46, '*');
    QM_LOG(logging::error) << stars;
    QM_LOG(logging::error) << "Error: " << boost::diagnostic_information(e);
    QM_LOG(logging::error) << stars;
    QM_LOG(logging::error) << "Severe error: ~ThreadClass did throw.";
  } catch (...) {
    QM_LOG(logging::error) << "Severe error: ~ThreadClass did throw.";
  }
}

void ThreadClass::start() {
  std::lock_guard<std::mutex> startLock(m_state->startLock);
  // Started once at most: a stopped worker is never restarted, and a second start
  // of a running one would run its hooks twice. As no earlier run can exist, the
  // run lock is not needed here.
  if (m_state->stop.load() || m_state->thread.get_id() != boost::thread::id()) return;
  m_state->finished.store(false);
  try {
    m_state->thread = boost::thread([state = m_state]() mutable { threadLoop(std::move(state)); });
  } catch (...) {
    m_state->finished.store(true);
    throw;
  }
}

void ThreadClass::requestStop() noexcept { m_state->stop.store(true); }

bool ThreadClass::isIllegal() const noexcept { return m_state->illegal.load(); }

bool ThreadClass::isStopRequested() const noexcept { return m_state->stop.load(); }

bool ThreadClass::isFinished() const noexcept { return m_state->finished.load(); }

void ThreadClass::setJoinTimeoutMillisecondsForTest(int64_t milliseconds) noexcept {
  g_joinTimeoutMilliseconds.store(milliseconds);
}

void ThreadClass::setStartDelayMillisecondsForTest(int64_t milliseconds) noexcept {
  g_startDelayMilliseconds.store(milliseconds);
}

void ThreadClass::setTailDelayMillisecondsForTest(int64_t milliseconds) noexcept {
  g_tailDelayMilliseconds.store(milliseconds);
}

}  // namespace quelmar

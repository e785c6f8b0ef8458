#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace quelmar {
class ThreadExceptionSlot;
namespace impl {
class QMBaseImpl;
}

/// The worker thread of one QMBaseImpl. It calls the implementation's hooks in a loop
/// until a stop is requested or only the thread itself still holds the
/// implementation, hands an exception that ends the loop to the owner's slot, and is
/// joined with a 10 s deadline on destruction. Its state lives in a block the thread
/// co-owns, so a thread that outlives a timed-out join never touches freed memory.
class ThreadClass {
 public:
  ThreadClass(std::weak_ptr<impl::QMBaseImpl> owner, std::string className, ThreadExceptionSlot* exceptionSlot);
  ThreadClass(const ThreadClass&) = delete;
  ThreadClass& operator=(const ThreadClass&) = delete;
  ~ThreadClass();

  /// Starts the thread unless a stop was requested or it was started before (a worker
  /// runs once); never waits for a run in progress.
  /// Throws boost::thread_resource_error when no thread can be created.
  void start();
  void requestStop() noexcept;
  bool isIllegal() const noexcept;
  bool isStopRequested() const noexcept;
  bool isFinished() const noexcept;

  /// Test hooks, read when a ThreadClass is constructed: the join deadline (10 s
  /// otherwise), a pause before the thread takes its run lock, and a pause in the
  /// thread's tail after it dropped its reference to the implementation.
  static void setJoinTimeoutMillisecondsForTest(int64_t milliseconds) noexcept;
  static void setStartDelayMillisecondsForTest(int64_t milliseconds) noexcept;
  static void setTailDelayMillisecondsForTest(int64_t milliseconds) noexcept;

  struct State;

 private:
  std::shared_ptr<State> m_state;
};

}  // namespace quelmar

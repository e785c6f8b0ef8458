#pragma once
// The idle pause of a worker thread, cut short when another thread hands the worker
// something to do.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace quelmar {

/// Test seam: every idle pause from now on lasts this long instead of its regular
/// length (0 restores the regular lengths). Any thread.
void setIdlePauseForTest(std::chrono::nanoseconds pause);

/// One per worker. Other threads call notify after posting a request (a queued set, a
/// hand-over, a read, a save job); the worker calls pause between passes with nothing
/// to do. A
/// notification that comes while the worker is busy is kept, so the next pause returns
/// at once and no request waits for a full pause.
class WorkerWake {
 public:
  WorkerWake() = default;
  WorkerWake(const WorkerWake&) = delete;
  WorkerWake& operator=(const WorkerWake&) = delete;

  /// Any thread: ends the current pause, or the next one when none runs.
  void notify();
  /// Any thread, once the worker is told to stop: every pause from now on returns at
  /// once, so that the worker sees the stop without waiting out a pause.
  void close();
  /// Worker thread: waits for length (or the test length), or until notified or
  /// closed; takes the notification.
  void pause(std::chrono::nanoseconds length);

 private:
  std::mutex m_mutex;
  std::condition_variable m_condition;
  bool m_notified = false;  // guarded by m_mutex
  bool m_closed = false;    // guarded by m_mutex
};

}  // namespace quelmar

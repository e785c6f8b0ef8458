/*
 * Implements the worker's idle pause as a condition-variable wait on two flags, with a
 * process-wide pause length that overrides every regular length in tests.
 */
#include "WorkerWake.h"

#include <atomic>

namespace quelmar {

namespace {
std::atomic<int64_t> g_testPauseNanoseconds{0};
}  // namespace

void setIdlePauseForTest(std::chrono::nanoseconds pause) { g_testPauseNanoseconds.store(pause.count()); }

void WorkerWake::notify() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_notified = true;
  }
  m_condition.notify_one();
}

void WorkerWake::close() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
  }
  m_condition.notify_one();
}

void WorkerWake::pause(std::chrono::nanoseconds length) {
  const int64_t forTest = g_testPauseNanoseconds.load();
  if (forTest > 0) length = std::chrono::nanoseconds(forTest);
  std::unique_lock<std::mutex> lock(m_mutex);
  m_condition.wait_for(lock, length, [this] { return m_notified || m_closed; });
  // Only the notification is cleared: a closed wake keeps every later pause short, while a notify
  // arriving during work still ends the next pause at once.
  m_notified = false;
}

}  // namespace quelmar

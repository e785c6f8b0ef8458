/*
 * Implements a deadline measured in nanoseconds against the clock of a shared TimeTracker.
 * expiredThrottled refreshes the tracker's time only on every (throttle + 1)-th call; with
 * throttle 3 the counter runs 3, 2, 1, 0, and the fourth call reloads it and updates the time.
 */
#include "SecondsTimeout.h"

namespace quelmar {

SecondsTimeout::SecondsTimeout(TimeTracker& tracker, int64_t intervalNs, uint64_t throttle)
    : m_tracker(tracker.shared_from_this()),
      m_interval(intervalNs),
      m_deadline(tracker.time() + intervalNs),
      m_reload(throttle),
      m_counter(throttle) {}

SecondsTimeout::SecondsTimeout(TimeTracker& tracker, std::chrono::seconds duration, uint64_t throttle)
    : SecondsTimeout(tracker, std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count(), throttle) {}

SecondsTimeout::SecondsTimeout(TimeTracker& tracker, std::chrono::milliseconds duration, uint64_t throttle)
    : SecondsTimeout(tracker, std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count(), throttle) {}

SecondsTimeout::SecondsTimeout(TimeTracker& tracker, std::chrono::microseconds duration, uint64_t throttle)
    : SecondsTimeout(tracker, std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count(), throttle) {}

// Compares the deadline with the tracker's last recorded time without refreshing it. A null
// tracker never expires, and a deadline equal to the current time has not expired yet.
bool SecondsTimeout::expired() const noexcept { return m_tracker && m_deadline < m_tracker->time(); }

bool SecondsTimeout::expiredThrottled() {
  if (m_counter != 0) {
    --m_counter;
  } else {
    m_counter = m_reload;
    if (m_tracker) m_tracker->updateTime();
  }
  return expired();
}

// Measures from the tracker's last recorded time, which may be stale if no update has happened
// recently.
void SecondsTimeout::restart() noexcept { m_deadline = m_tracker->time() + m_interval; }

}  // namespace quelmar

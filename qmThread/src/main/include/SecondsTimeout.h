#pragma once
#include "TimeTracker.h"

#include <chrono>
#include <cstdint>
#include <memory>

namespace quelmar {

/// A deadline on a TimeTracker. Armed exactly when bound to a tracker. Tests compare
/// against the tracker's stored time; only expiredThrottled reads the clock, on every
/// (throttle+1)th call. A plain value; belongs to the tracker's thread.
class SecondsTimeout {
 public:
  SecondsTimeout() = default;
  /// Throws std::bad_weak_ptr when no shared pointer owns the tracker.
  SecondsTimeout(TimeTracker& tracker, std::chrono::seconds duration, uint64_t throttle);
  SecondsTimeout(TimeTracker& tracker, std::chrono::milliseconds duration, uint64_t throttle);
  SecondsTimeout(TimeTracker& tracker, std::chrono::microseconds duration, uint64_t throttle);

  bool isArmed() const noexcept { return static_cast<bool>(m_tracker); }
  bool expired() const noexcept;
  bool expiredThrottled();
  /// New deadline from the tracker's stored time; only for an armed time-out.
  void restart() noexcept;
  /// Unbinds from the tracker; the numbers stay.
  void release() noexcept { m_tracker.reset(); }

  int64_t interval() const noexcept { return m_interval; }
  int64_t deadline() const noexcept { return m_deadline; }

 private:
  SecondsTimeout(TimeTracker& tracker, int64_t intervalNs, uint64_t throttle);

  std::shared_ptr<TimeTracker> m_tracker;
  int64_t m_interval = 0;
  int64_t m_deadline = 0;
  uint64_t m_reload = 0;
  uint64_t m_counter = 0;
};

}  // namespace quelmar

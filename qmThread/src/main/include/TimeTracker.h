#pragma once
#include <cstdint>
#include <memory>

namespace quelmar {

/// A shared snapshot of the steady clock. Loops refresh it once per pass and test any
/// number of time-outs against the stored value, so a test costs no clock read.
/// Belongs to one thread; always owned through a shared pointer.
class TimeTracker : public std::enable_shared_from_this<TimeTracker> {
 public:
  static std::shared_ptr<TimeTracker> create();
  /// Stores the steady clock's now.
  void updateTime();
  /// The stored time in nanoseconds of the steady clock (no clock read).
  int64_t time() const noexcept { return m_storedTime; }
  /// Only for tests that need exact control over the stored time.
  void setTimeForTest(int64_t nanoseconds) noexcept { m_storedTime = nanoseconds; }

  struct Token {};  // makes the constructor usable by make_shared only
  explicit TimeTracker(Token);

 private:
  int64_t m_storedTime;
};

using TimeTrackerPtr = std::shared_ptr<TimeTracker>;

}  // namespace quelmar

/*
 * Seeds a tracker with the steady clock in nanoseconds when it is made and stores a fresh reading
 * on each updateTime call.
 */
#include "TimeTracker.h"

#include <chrono>

namespace quelmar {

namespace {
int64_t steadyNowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

TimeTracker::TimeTracker(Token) : m_storedTime(steadyNowNanoseconds()) {}

std::shared_ptr<TimeTracker> TimeTracker::create() { return std::make_shared<TimeTracker>(Token{}); }

void TimeTracker::updateTime() { m_storedTime = steadyNowNanoseconds(); }

}  // namespace quelmar

/*
 * Rate-limits log lines per key: check lets a message through at most once per interval, counting
 * the ones it holds back, and emit writes an allowed message, appending how many were held back
 * since the last one.
 */
#include "LogThrottle.h"

#include "QMException.h"

#include <chrono>
#include <utility>

namespace quelmar {

LogThrottle::LogThrottle(std::shared_ptr<TimeTracker> tracker, uint64_t intervalMicroseconds)
    : m_tracker(std::move(tracker)), m_interval(intervalMicroseconds) {
  if (!m_tracker) {
    QM_THROW(QMException("LogThrottle needs a TimeTracker, got none."));
  }
}

LogThrottle::Result LogThrottle::check(logging::severity_level severity, const std::string& key) {
  Entry& entry = m_entries[key];
  Result result;
  result.severity = severity;
  const bool armed = entry.timeout.isArmed();
  if (armed && !entry.timeout.expired()) {
    ++entry.suppressed;
    return result;
  }
  result.emit = true;
  // A key's first message (timeout not yet armed) reports 0; e.g. three held-back calls then one
  // after expiry give "(+3 similar)".
  result.similar = armed ? entry.suppressed : 0;
  // The next interval runs from the tracker's stored time, i.e. from this emission.
  entry.timeout = SecondsTimeout(*m_tracker, std::chrono::microseconds(static_cast<int64_t>(m_interval)), 0);
  entry.suppressed = 0;
  return result;
}

void LogThrottle::emit(const Result& result, const std::string& message) {
  if (!result.emit) {
    return;
  }
  if (result.similar == 0) {
    logging::writeRecord(result.severity, message);
  } else {
    logging::writeRecord(result.severity, message + " (+" + std::to_string(result.similar) + " similar)");
  }
}

}  // namespace quelmar

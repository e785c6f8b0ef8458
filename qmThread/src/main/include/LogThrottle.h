#pragma once
#include "QMLog.h"
#include "SecondsTimeout.h"

#include <cstdint>
#include <map>
#include <string>

namespace quelmar {

/// Lets a repetitive record through once per interval per call site and reports how
/// many were swallowed. Belongs to the thread of its owner's loop; expiry is judged
/// against the owner's TimeTracker, which the owner refreshes.
class LogThrottle {
 public:
  struct Result {
    bool emit = false;
    logging::severity_level severity = logging::warning;
    uint64_t similar = 0;
  };

  LogThrottle(std::shared_ptr<TimeTracker> tracker, uint64_t intervalMicroseconds);

  Result check(logging::severity_level severity, const std::string& key);
  /// Writes the message (with " (+N similar)" when N records were swallowed).
  static void emit(const Result& result, const std::string& message);

 private:
  struct Entry {
    SecondsTimeout timeout;
    uint64_t suppressed = 0;
  };
  std::shared_ptr<TimeTracker> m_tracker;
  uint64_t m_interval;
  std::map<std::string, Entry> m_entries;
};

}  // namespace quelmar

#define QM_LOG_THROTTLE_STR2(x) #x
#define QM_LOG_THROTTLE_STR(x) QM_LOG_THROTTLE_STR2(x)
/// Key of the calling site: the line number followed by the source file path.
#define QM_LOG_THROTTLE_KEY (QM_LOG_THROTTLE_STR(__LINE__) __FILE__)

/// Writes a throttled record built from stream operands at the given call site.
#define QM_LOG_THROTTLED(throttle, level, streamed)                                     \
  do {                                                                                  \
    const auto qm_throttle_result_ = (throttle).check((level), QM_LOG_THROTTLE_KEY);    \
    if (qm_throttle_result_.emit && ::quelmar::logging::shouldLog(level)) {             \
      std::ostringstream qm_throttle_stream_;                                           \
      qm_throttle_stream_ << streamed;                                                  \
      ::quelmar::LogThrottle::emit(qm_throttle_result_, qm_throttle_stream_.str());     \
    }                                                                                   \
  } while (false)

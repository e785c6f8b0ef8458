#pragma once
// Logging front end. Boost.Log stays in the implementation: this header is cheap to
// include everywhere. A record below the threshold, or written while logging is not
// set up, is never composed: QM_LOG tests before evaluating its stream operands.
#include <cstdint>
#include <iosfwd>
#include <sstream>
#include <string>

namespace quelmar {
namespace logging {

enum severity_level : int32_t { trace = 0, info = 1, debug = 2, warning = 3, error = 4, fatal = 5, status = 6 };

/// Prints the severity's name ("trace" ... "status"), or its number above 6.
std::ostream& operator<<(std::ostream& os, severity_level level);

/// True when a record of this severity would reach a sink now.
bool shouldLog(severity_level level) noexcept;

/// Hands one finished record to the logging core (any thread). Never throws.
void writeRecord(severity_level level, const std::string& message) noexcept;

/// Collects one record and writes it when destroyed.
class RecordStream {
 public:
  explicit RecordStream(severity_level level) : m_level(level) {}
  RecordStream(const RecordStream&) = delete;
  RecordStream& operator=(const RecordStream&) = delete;
  ~RecordStream() { writeRecord(m_level, m_stream.str()); }
  std::ostream& stream() { return m_stream; }

 private:
  severity_level m_level;
  std::ostringstream m_stream;
};

}  // namespace logging

/// Sets up the console sink and, when fileLogging is set, the rotating file sink in
/// directory (or the default per-user folder when directory is empty). Only the
/// first successful call has an effect; failures are printed, never thrown.
/// Returns false when the console part failed.
bool setupLogging(const std::string& prefix, const std::string& directory, bool fileLogging);
/// setupLogging(prefix, "", true).
bool initLogging(const std::string& prefix);
/// Sets the severity threshold to min(level, 6) and returns it.
uint64_t setLogLevel(uint64_t level);
/// Current threshold (initially 3, "warning").
int32_t getLogLevel() noexcept;
bool isLoggingEnabled() noexcept;
/// The log directory chosen first (empty until file logging was requested).
std::string getLogDirectory();

}  // namespace quelmar

#define QM_LOG(level)                                                                      \
  for (bool qm_log_once_ = ::quelmar::logging::shouldLog(level); qm_log_once_; qm_log_once_ = false) \
  ::quelmar::logging::RecordStream(level).stream()

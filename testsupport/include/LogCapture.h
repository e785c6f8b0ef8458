#pragma once
// Captures the console log while it lives, for tests that check log texts. Logging is
// set up console-only (once per process); the threshold is set to the given level
// for the capture's life and restored afterwards. Captures nest: the newest one gets
// the lines until it goes. Worker threads may log while the test reads a capture.
#include "QMLog.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace quelmar {
namespace test {

class LogCapture {
 public:
  using Line = std::pair<logging::severity_level, std::string>;

  explicit LogCapture(logging::severity_level level = logging::trace);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  /// The captured console lines as written (time stamp, thread, line number, severity, message).
  std::string text() const;
  bool contains(const std::string& fragment) const { return text().find(fragment) != std::string::npos; }
  /// How often fragment occurs in the captured text.
  std::size_t count(const std::string& fragment) const;
  /// Severity and message of every captured record, in order.
  std::vector<Line> lines() const;
  /// Messages of the records of one severity, given by name ("warning").
  std::vector<std::string> messages(const std::string& severity) const;
  /// Number of records of the severity whose message starts with prefix.
  std::size_t count(logging::severity_level level, const std::string& prefix) const;

 private:
  int32_t m_oldLevel;
  std::string m_text;             // guarded by the console router's mutex
  std::string* m_outer = nullptr;  // the capture this one interrupts; restored when it goes
};

}  // namespace test
}  // namespace quelmar

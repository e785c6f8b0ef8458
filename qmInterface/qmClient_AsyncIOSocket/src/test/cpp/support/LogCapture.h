#pragma once
// Captures the console log lines written while it lives, for tests that check the
// session's log texts.
#include "QMLog.h"

#include <iostream>
#include <sstream>
#include <string>

namespace quelmar {
namespace test {

class LogCapture {
 public:
  LogCapture() : m_oldLevel(getLogLevel()) {
    setupLogging("qmClientTest", "", false);
    setLogLevel(0);
    m_old = std::clog.rdbuf(m_buffer.rdbuf());
  }
  ~LogCapture() {
    std::clog.rdbuf(m_old);
    setLogLevel(static_cast<uint64_t>(m_oldLevel));
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const { return m_buffer.str(); }
  /// How often fragment occurs in the captured text.
  std::size_t count(const std::string& fragment) const {
    const std::string all = text();
    std::size_t n = 0;
    for (auto at = all.find(fragment); at != std::string::npos; at = all.find(fragment, at + 1)) ++n;
    return n;
  }

 private:
  int32_t m_oldLevel;
  std::ostringstream m_buffer;
  std::streambuf* m_old;
};

}  // namespace test
}  // namespace quelmar

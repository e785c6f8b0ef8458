#pragma once
// Test helper: collects the console log lines written while it lives.
#include "QMLog.h"

#include <iostream>
#include <sstream>
#include <string>

namespace quelmar {
namespace test {

class LogCapture {
 public:
  LogCapture() {
    static const bool ready = setupLogging("qmCoreTest", "", false);
    (void)ready;
    std::clog.flush();
    m_previous = std::clog.rdbuf(m_text.rdbuf());
  }
  ~LogCapture() { std::clog.rdbuf(m_previous); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const { return m_text.str(); }
  bool contains(const std::string& fragment) const { return text().find(fragment) != std::string::npos; }

 private:
  std::ostringstream m_text;
  std::streambuf* m_previous = nullptr;
};

}  // namespace test
}  // namespace quelmar

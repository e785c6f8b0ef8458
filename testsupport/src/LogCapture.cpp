#include "LogCapture.h"

#include <algorithm>
#include <iostream>
#include <mutex>
#include <sstream>
#include <streambuf>

namespace quelmar {
namespace test {

namespace {

const char* const kSeverityNames[] = {"trace", "info", "debug", "warning", "error", "fatal", "status"};

// A console line reads "<time> [<thread>] [<line #>] [<severity>] <message>".
bool parseLine(const std::string& line, LogCapture::Line& out) {
  std::size_t at = 0;
  for (int field = 0; field < 3; ++field) {
    at = line.find(" [", at);
    if (at == std::string::npos) return false;
    at += 2;
  }
  const std::size_t end = line.find("] ", at);
  if (end == std::string::npos) return false;
  const std::string name = line.substr(at, end - at);
  const auto* found = std::find(std::begin(kSeverityNames), std::end(kSeverityNames), name);
  const auto level = found == std::end(kSeverityNames) ? std::stoi(name)
                                                       : static_cast<int>(found - std::begin(kSeverityNames));
  out = {static_cast<logging::severity_level>(level), line.substr(end + 2)};
  return true;
}

// The console sink writes std::clog from whichever thread logs. Swapping the stream's
// buffer per capture would race with those writes, and so would reading a plain string
// buffer while they append; so the stream gets this buffer once, before main, and a
// capture only switches, under the mutex, where its characters go. Without a put area
// every character reaches xsputn or overflow, so nothing waits in a buffer unguarded.
class ConsoleRouter : public std::streambuf {
 public:
  explicit ConsoleRouter(std::streambuf* console) : m_console(console) {}

  /// Sends the console to target (null: back to the console); returns the previous one.
  std::string* route(std::string* target) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::swap(m_target, target);
    return target;
  }
  std::string read(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return text;
  }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_target == nullptr) return m_console->sputn(s, n);
    m_target->append(s, static_cast<std::size_t>(n));
    return n;
  }
  int sync() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_target == nullptr ? m_console->pubsync() : 0;
  }

 private:
  std::mutex m_mutex;
  std::streambuf* const m_console;
  std::string* m_target = nullptr;  // guarded by m_mutex
};

ConsoleRouter& consoleRouter() {
  // Never destroyed: threads and exit handlers may log after static destruction began.
  static ConsoleRouter* const router = [] {
    auto* made = new ConsoleRouter(std::clog.rdbuf());
    std::clog.rdbuf(made);
    return made;
  }();
  return *router;
}

// Installed before main, while no thread but this one can be logging.
[[maybe_unused]] ConsoleRouter& g_installedBeforeMain = consoleRouter();

}  // namespace

LogCapture::LogCapture(logging::severity_level level) : m_oldLevel(getLogLevel()) {
  setupLogging("qmTest", "", false);
  setLogLevel(static_cast<uint64_t>(level));
  m_outer = consoleRouter().route(&m_text);
}

LogCapture::~LogCapture() {
  consoleRouter().route(m_outer);
  setLogLevel(static_cast<uint64_t>(m_oldLevel));
}

std::string LogCapture::text() const { return consoleRouter().read(m_text); }

std::size_t LogCapture::count(const std::string& fragment) const {
  const std::string all = text();
  std::size_t n = 0;
  for (auto at = all.find(fragment); at != std::string::npos; at = all.find(fragment, at + 1)) ++n;
  return n;
}

std::vector<LogCapture::Line> LogCapture::lines() const {
  std::vector<Line> result;
  std::istringstream stream(text());
  for (std::string line; std::getline(stream, line);) {
    LogCapture::Line parsed;
    if (parseLine(line, parsed)) {
      result.push_back(std::move(parsed));
    } else if (!result.empty()) {
      result.back().second += "\n" + line;  // a message that spans several lines
    }
  }
  return result;
}

std::vector<std::string> LogCapture::messages(const std::string& severity) const {
  std::vector<std::string> result;
  for (const auto& line : lines()) {
    const auto level = static_cast<int>(line.first);
    const bool named = level >= 0 && level < 7 && severity == kSeverityNames[level];
    if (named || severity == std::to_string(level)) result.push_back(line.second);
  }
  return result;
}

std::size_t LogCapture::count(logging::severity_level level, const std::string& prefix) const {
  const auto all = lines();
  return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const LogCapture::Line& line) {
    return line.first == level && line.second.compare(0, prefix.size(), prefix) == 0;
  }));
}

}  // namespace test
}  // namespace quelmar

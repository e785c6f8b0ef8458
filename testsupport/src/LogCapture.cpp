#include "LogCapture.h"

#include <algorithm>
#include <iostream>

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

}  // namespace

LogCapture::LogCapture(logging::severity_level level) : m_oldLevel(getLogLevel()) {
  setupLogging("qmTest", "", false);
  setLogLevel(static_cast<uint64_t>(level));
  std::clog.flush();
  m_old = std::clog.rdbuf(m_buffer.rdbuf());
}

LogCapture::~LogCapture() {
  std::clog.rdbuf(m_old);
  setLogLevel(static_cast<uint64_t>(m_oldLevel));
}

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

/*
 * A scoped test helper that attaches an in-memory sink to the global Boost.Log core when built and
 * removes it when destroyed, so records written in between are kept as severity and text pairs.
 * Backend::consume appends each record under the backend's mutex, lines() copies the list under
 * the same mutex, and count works on that copy. Copying is deleted because the destructor removes
 * the one sink this object added.
 */
#pragma once
// Collects the log records written while it lives, for tests that check log lines.
#include "QMLog.h"

#include <boost/log/core.hpp>
#include <boost/log/expressions/message.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/smart_ptr/make_shared_object.hpp>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quelmar {
namespace test {

class LogCapture {
 public:
  using Line = std::pair<logging::severity_level, std::string>;

  // The sink is added only after setupLogging has run, so records written from this point on reach
  // the backend.
  LogCapture() : m_backend(boost::make_shared<Backend>()) {
    setupLogging("qmCommonsTest", "", false);
    m_sink = boost::make_shared<Sink>(m_backend);
    boost::log::core::get()->add_sink(m_sink);
  }
  ~LogCapture() { boost::log::core::get()->remove_sink(m_sink); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Returns a copy taken under the lock, so callers can inspect it while other threads keep
  // logging.
  std::vector<Line> lines() const {
    std::lock_guard<std::mutex> lock(m_backend->mutex);
    return m_backend->lines;
  }

  /// Number of records of the severity whose text starts with prefix.
  std::size_t count(logging::severity_level level, const std::string& prefix) const {
    const auto all = lines();
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const Line& line) {
      // compare(0, n, prefix) == 0 is a prefix test: a text shorter than the prefix fails, and an
      // empty prefix matches every record of that severity.
      return line.first == level && line.second.compare(0, prefix.size(), prefix) == 0;
    }));
  }

 private:
  // The synchronous_sink frontend serializes calls to consume; the backend's own mutex also keeps
  // lines() from reading while a record is appended.
  struct Backend : boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding> {
    void consume(const boost::log::record_view& record) {
      const auto severity = record["Severity"].extract<logging::severity_level>();
      const auto message = record[boost::log::expressions::smessage];
      std::lock_guard<std::mutex> lock(mutex);
      // A record without a Severity attribute is stored as trace, and one without a message is
      // stored with empty text.
      lines.emplace_back(severity ? *severity : logging::trace, message ? message.get() : std::string());
    }
    std::mutex mutex;
    std::vector<Line> lines;  // guarded by mutex
  };
  using Sink = boost::log::sinks::synchronous_sink<Backend>;

  boost::shared_ptr<Backend> m_backend;
  boost::shared_ptr<Sink> m_sink;
};

}  // namespace test
}  // namespace quelmar

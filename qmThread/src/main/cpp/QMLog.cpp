#include "QMLog.h"

#include <boost/core/null_deleter.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/filesystem.hpp>
#include <boost/io/quoted.hpp>
#include <boost/log/attributes/clock.hpp>
#include <boost/log/attributes/counter.hpp>
#include <boost/log/attributes/current_thread_id.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/expressions/formatters/date_time.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_file_backend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/log/sources/global_logger_storage.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/sources/severity_logger.hpp>
#include <boost/log/support/date_time.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>

namespace quelmar {

// The one logger every log statement of the process writes through. A record opened
// without an explicit severity is an error record.
BOOST_LOG_INLINE_GLOBAL_LOGGER_INIT(qmLogger, boost::log::sources::severity_logger_mt<logging::severity_level>) {
  return boost::log::sources::severity_logger_mt<logging::severity_level>(boost::log::keywords::severity =
                                                                              logging::error);
}

namespace {

namespace attrs = boost::log::attributes;
namespace expr = boost::log::expressions;
namespace fs = boost::filesystem;
namespace keywords = boost::log::keywords;
namespace sinks = boost::log::sinks;

constexpr int32_t kMaxLevel = logging::status;
constexpr uintmax_t kRotationBytes = 102400;
constexpr uintmax_t kMaxStoredBytes = 16 * 1024 * 1024;
constexpr uintmax_t kMinFreeBytes = 100 * 1024 * 1024;

// Constant-initialised, so usable from any static initialiser. The threshold is read
// by every log statement and by the sink filters on any thread, and may be changed
// from another thread at any time.
std::atomic<int32_t> g_threshold{logging::warning};
// Mirrors the core's enabled flag so that a filtered statement costs two atomic
// loads and no reference count on the core.
std::atomic<bool> g_enabled{false};

struct DirectoryState {
  std::mutex mutex;
  std::string directory;  // guarded by mutex
};

DirectoryState& directoryState() {
  static DirectoryState state;
  return state;
}

void storeLogDirectory(const std::string& directory) {
  DirectoryState& state = directoryState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.directory = directory;
}

// Records written before the set-up must go nowhere: the core starts enabled, and a
// library user may log before the Python layer enables the debug log.
struct DisableUntilSetUp {
  DisableUntilSetUp() {
    try {
      auto core = boost::log::core::get();
      if (core->get_global_attributes().empty()) {
        core->set_logging_enabled(false);
      }
    } catch (...) {
      std::cerr << "Error: Caught exception during logging initialization." << std::endl;
    }
  }
};
const DisableUntilSetUp g_disableUntilSetUp;

bool passesThreshold(const boost::log::attribute_value_set& values) {
  const auto severity = values["Severity"].extract<logging::severity_level>();
  return severity && static_cast<int32_t>(*severity) >= g_threshold.load(std::memory_order_relaxed);
}

boost::log::formatter makeFormatter(const std::string& timeFormat) {
  return expr::format("%1% [%2%] [%3%] [%4%] %5%") %
         expr::format_date_time<boost::posix_time::ptime>("TimeStamp", timeFormat) %
         expr::attr<attrs::current_thread_id::value_type>("ThreadID") % expr::attr<uint32_t>("Line #") %
         expr::attr<logging::severity_level>("Severity") % expr::smessage;
}

void addConsoleSink(boost::log::core& core) {
  auto backend = boost::make_shared<sinks::text_ostream_backend>();
  // The standard log stream is buffered; flushing per record would slow every thread
  // that logs. It is flushed at exit.
  backend->add_stream(boost::shared_ptr<std::ostream>(&std::clog, boost::null_deleter()));
  backend->auto_flush(false);
  auto sink = boost::make_shared<sinks::synchronous_sink<sinks::text_ostream_backend>>(backend);
  sink->set_formatter(makeFormatter("%H:%M.%S.%f"));
  sink->set_filter(&passesThreshold);
  core.add_sink(sink);
}

void addCommonAttributes(boost::log::core& core) {
  core.add_global_attribute("TimeStamp", attrs::local_clock());
  core.add_global_attribute("Line #", attrs::counter<uint32_t>(1));
  core.add_global_attribute("ThreadID", attrs::current_thread_id());
}

std::string quotedPath(const fs::path& path) {
  std::ostringstream text;
  text << boost::io::quoted(path.string(), '&', '"');
  return text.str();
}

// Returns the folder for the file sink, or an empty text when none can be used. The
// first choice is stored for getLogDirectory even when a fallback is taken.
std::string chooseLogDirectory(const std::string& prefix, const std::string& directory) {
  fs::path dir = directory;
  if (dir.empty()) {
    const char* user = std::getenv("USER");
    dir = fs::path("/tmp") / (user != nullptr ? prefix + "Log_" + user : prefix + "Log");
  }
  storeLogDirectory(dir.string());

  boost::system::error_code error;
  fs::create_directories(dir, error);
  if (error) {
    std::cerr << "Warning: Could not create directory '" << quotedPath(dir)
              << "'. Will try to log into the local directory." << std::endl;
    error.clear();
    dir = fs::current_path(error) / (prefix + "Log");
    if (!error) {
      fs::create_directory(dir, error);
    }
    if (error) {
      std::cerr << "Warning: Could not get create directory '" << quotedPath(dir)
                << "'. Will not be able to create the log file." << std::endl;
      return {};
    }
  }

  // Proves the folder is writable before the sink is built; the empty file stays.
  std::ofstream probe((dir / (prefix + "Log.log")).string(), std::ios::out | std::ios::trunc);
  if (!probe) {
    std::cerr << "Warning: Could not access directory '" << quotedPath(dir)
              << "'. Will not be able to create the log file." << std::endl;
    return {};
  }
  return dir.string();
}

void addFileSink(boost::log::core& core, const std::string& dir, const std::string& prefix) {
  auto backend = boost::make_shared<sinks::text_file_backend>(
      keywords::file_name = fs::path(dir) / (prefix + "_%Y%m%d_%5N.log"), keywords::rotation_size = kRotationBytes,
      keywords::open_mode = std::ios_base::out, keywords::auto_flush = true);
  backend->set_file_collector(sinks::file::make_collector(keywords::target = dir, keywords::max_size = kMaxStoredBytes,
                                                          keywords::min_free_space = kMinFreeBytes));
  // Continue the counter after files left by earlier runs, and count them against the
  // size limits.
  backend->scan_for_files();
  auto sink = boost::make_shared<sinks::synchronous_sink<sinks::text_file_backend>>(backend);
  sink->set_formatter(makeFormatter("%Y-%m-%d %H:%M.%S.%f"));
  sink->set_filter(&passesThreshold);
  core.add_sink(sink);
}

// Runs at exit so the file sink writes out and closes its file while the core and the
// standard streams still exist. Holds no sink references of its own, so removing the
// sinks here really closes the file.
void shutdownLogging() {
  g_enabled.store(false);
  try {
    auto core = boost::log::core::get();
    core->flush();
    core->remove_all_sinks();
    core->set_logging_enabled(false);
  } catch (...) {
    // Nothing useful can be done at exit.
  }
}

// Returns false when the console part failed.
bool setupConsole(boost::log::core& core) {
  try {
    addConsoleSink(core);
    addCommonAttributes(core);
    core.set_logging_enabled(true);
    g_enabled.store(true);
    return true;
  } catch (const std::exception& e) {
    std::cerr << "Error: Caught exception '" << e.what() << "' during console logging start." << std::endl;
    return false;
  }
}

void setupFile(boost::log::core& core, const std::string& prefix, const std::string& directory) {
  try {
    const std::string dir = chooseLogDirectory(prefix, directory);
    if (dir.empty()) {
      return;
    }
    addFileSink(core, dir, prefix);
    std::cout << "Will log to directory '" << dir << "'" << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "Warning: Caught exception '" << e.what() << "' during file logging start. Will not log to file."
              << std::endl;
  }
}

}  // namespace

namespace logging {

std::ostream& operator<<(std::ostream& os, severity_level level) {
  static const char* const kNames[] = {"trace", "info", "debug", "warning", "error", "fatal", "status"};
  const int32_t value = static_cast<int32_t>(level);
  if (value >= 0 && value <= kMaxLevel) {
    return os << kNames[value];
  }
  return os << value;
}

bool shouldLog(severity_level level) noexcept {
  return g_enabled.load(std::memory_order_acquire) &&
         static_cast<int32_t>(level) >= g_threshold.load(std::memory_order_relaxed);
}

void writeRecord(severity_level level, const std::string& message) noexcept {
  try {
    auto& logger = qmLogger::get();
    boost::log::record record = logger.open_record(keywords::severity = level);
    if (record) {
      boost::log::record_ostream stream(record);
      stream << message;
      stream.flush();
      logger.push_record(std::move(record));
    }
  } catch (...) {
    // A failing sink must not end the thread that logs; there is no better place to
    // report it than the log itself.
  }
}

}  // namespace logging

bool setupLogging(const std::string& prefix, const std::string& directory, bool fileLogging) {
  // The Python layer calls this under its interpreter lock; the mutex also keeps two
  // native callers from building two console sinks.
  static std::mutex setupMutex;
  std::lock_guard<std::mutex> lock(setupMutex);
  auto core = boost::log::core::get();
  if (!core->get_global_attributes().empty()) {
    return true;
  }
  if (!setupConsole(*core)) {
    return false;
  }
  if (!fileLogging) {
    return true;
  }
  setupFile(*core, prefix, directory);
  std::atexit(&shutdownLogging);
  return true;
}

bool initLogging(const std::string& prefix) { return setupLogging(prefix, "", true); }

uint64_t setLogLevel(uint64_t level) {
  const uint64_t value = std::min<uint64_t>(level, kMaxLevel);
  g_threshold.store(static_cast<int32_t>(value));
  return value;
}

int32_t getLogLevel() noexcept { return g_threshold.load(); }

bool isLoggingEnabled() noexcept {
  try {
    return boost::log::core::get()->get_logging_enabled();
  } catch (...) {
    return false;
  }
}

std::string getLogDirectory() {
  DirectoryState& state = directoryState();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.directory;
}

}  // namespace quelmar

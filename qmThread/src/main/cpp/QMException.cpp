/*
 * Defines the constructors of the exception hierarchy and turns an exception into a readable
 * report. Every type without an explicit code gets kGeneralErrorCode, and the message is stored as
 * text that what() exposes. formatExceptionReport follows the chain of boost nested-exception info
 * down to the innermost cause. It then reports that cause's message, its shortened source location
 * and any attached stack trace.
 */
#include "QMException.h"

#include "QMExceptionStackTrace.h"

#include <boost/exception/errinfo_nested_exception.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/exception_ptr.hpp>
#include <boost/regex.hpp>

#include <string>

namespace quelmar {

QMException::QMException() : m_message("QMException"), m_code(kGeneralErrorCode) {}
QMException::QMException(const std::string& message) : m_message(message), m_code(kGeneralErrorCode) {}
QMException::QMException(const std::string& message, int32_t code) : m_message(message), m_code(code) {}
QMException::~QMException() noexcept = default;

const char* QMException::what() const noexcept { return m_message.c_str(); }

// Changes the message in place, so a pointer returned earlier by what() may no longer be valid
// afterwards.
void QMException::append(const std::string& text) { m_message += text; }

QMAPIException::QMAPIException(const std::string& message) : QMException(message) {}
QMAPIException::QMAPIException(const std::string& message, int32_t code) : QMException(message, code) {}

QMIOException::QMIOException(const std::string& message) : QMException(message) {}
QMIOException::QMIOException(const std::string& message, int32_t code) : QMException(message, code) {}

QMDeviceException::QMDeviceException(const std::string& message) : QMException(message) {}

QMSocketException::QMSocketException() : QMException("QMSocketException") {}
QMSocketException::QMSocketException(const std::string& message) : QMException(message) {}

QMInterruptException::QMInterruptException() : QMException("QMInterruptException") {}
QMInterruptException::QMInterruptException(const std::string& message) : QMException(message) {}

void throwInterruptException(const QMInterruptException& exception, const char* function, const char* file,
                             int line) {
  throwQMException(exception, function, file, line);
}

QMAWGCompilerException::QMAWGCompilerException(const std::string& message) : QMException(message) {}

namespace {

// Source paths are reported relative to the last folder named main, so reports read
// the same on every build machine.
std::string shortenSourcePath(const char* file) {
  // The greedy ".*" removes everything up to the last main folder; for example,
  // "/b/src/main/cpp/X.cpp" becomes "cpp/X.cpp".
  static const boost::regex kUpToMain("^.*[\\\\/]main[\\\\/]");
  return boost::regex_replace(std::string(file), kUpToMain, "");
}

boost::exception_ptr innermostCause(const QMException& exception) {
  boost::exception_ptr current;
  try {
    // Throwing a copy is the way to obtain an exception_ptr from a plain reference, and the copy
    // also gains the boost::exception base.
    boost::throw_exception(exception);
  } catch (...) {
    current = boost::current_exception();
  }
  // Descend through nested causes; a chain is finite since each level was captured
  // before its wrapper was thrown, but cap the depth to stay safe on a corrupt cycle.
  for (int depth = 0; depth < 64; ++depth) {
    try {
      // Each level is rethrown so that its nested-exception info can be read.
      boost::rethrow_exception(current);
    } catch (const boost::exception& e) {
      const boost::exception_ptr* nested = boost::get_error_info<boost::errinfo_nested_exception>(e);
      // A level with no nested info, or with an empty pointer, is the innermost cause.
      if (nested == nullptr || !*nested) return current;
      current = *nested;
    } catch (...) {
      // An exception that is not a boost::exception cannot carry a nested cause, so the walk ends
      // there.
      return current;
    }
  }
  return current;
}

}  // namespace

std::string formatExceptionReport(const QMException& exception) {
  std::string report = "Exception: ";
  try {
    // For example, a QMDeviceException that wraps a QMIOException, as translateQMException builds
    // it, reports the message of the I/O exception.
    boost::rethrow_exception(innermostCause(exception));
  } catch (const QMException& e) {
    report += e.what();
    const char* const* file = boost::get_error_info<boost::throw_file>(e);
    const int* line = boost::get_error_info<boost::throw_line>(e);
    // The source line is added only when both the file and the line were recorded and the line is
    // not the -1 placeholder.
    if (file != nullptr && *file != nullptr && line != nullptr && *line != -1) {
      report += "\nSource: " + shortenSourcePath(*file) + "(" + std::to_string(*line) + ")";
    }
    if (const std::string* trace = boost::get_error_info<tag_stack_trace_info>(e)) {
      report += "\n" + *trace;
    }
  } catch (const std::exception& e) {
    report += e.what();
  } catch (...) {
    report += "<unknown exception type>";
  }
  return report;
}

}  // namespace quelmar

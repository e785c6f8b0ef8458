#pragma once
// The exception hierarchy of the library. Every throw goes through QM_THROW (or
// throwQMException) so the throwing function, file and line ride along, and the
// thrown object is clonable for hand-over between threads.
// Only the light Boost.Exception headers: boost/exception/info.hpp (the error_info
// machinery, which would triple this header's preprocessed size) is included by the
// files that attach information, and the stack-trace tag lives in QMExceptionStackTrace.h.
#include <boost/exception/exception.hpp>
#include <boost/throw_exception.hpp>

#include <cstdint>
#include <exception>
#include <string>

namespace quelmar {

/// Default error code of every exception: the general error of the code table.
constexpr int32_t kGeneralErrorCode = 0x8000;

/// Base of every exception of the system: a standard exception carrying a message
/// and an API error code, and a Boost.Exception carrier for the throw location and
/// attached information (a nested cause, a stack trace).
class QMException : public virtual std::exception, public virtual boost::exception {
 public:
  QMException();
  explicit QMException(const std::string& message);
  QMException(const std::string& message, int32_t code);
  QMException(const QMException&) = default;
  QMException& operator=(const QMException&) = default;
  ~QMException() noexcept override;

  const char* what() const noexcept override;
  /// Appends text to the message in place; no separator is added.
  virtual void append(const std::string& text);

  int32_t code() const noexcept { return m_code; }
  const std::string& message() const noexcept { return m_message; }

 private:
  std::string m_message;
  int32_t m_code;
};

/// Errors as the API reports them; base of the client-API family and of sample loss.
class QMAPIException : public QMException {
 public:
  explicit QMAPIException(const std::string& message);
  QMAPIException(const std::string& message, int32_t code);
};

/// Failures of the session buffers, frame writer and frame reader.
class QMIOException : public QMException {
 public:
  explicit QMIOException(const std::string& message);
  QMIOException(const std::string& message, int32_t code);
};

/// Made from a QMIOException that ended a worker thread.
class QMDeviceException : public QMException {
 public:
  explicit QMDeviceException(const std::string& message);
};

/// Opening the TCP session failed.
class QMSocketException : public QMException {
 public:
  QMSocketException();
  explicit QMSocketException(const std::string& message);
};

/// A long operation was cancelled by the user.
class QMInterruptException : public QMException {
 public:
  QMInterruptException();
  explicit QMInterruptException(const std::string& message);
};

/// Errors of the sequencer compiler that reach the AWG module.
class QMAWGCompilerException : public QMException {
 public:
  explicit QMAWGCompilerException(const std::string& message);
};

/// Multi-line report of the innermost cause of a caught exception: "Exception: ",
/// its message and, when the throw location is known, "\nSource: file(line)" with
/// everything up to the last folder named main cut away; a stack trace attached
/// under tag_stack_trace_info (QMExceptionStackTrace.h) follows on a line of its own.
/// Never throws on its input.
std::string formatExceptionReport(const QMException& exception);

/// Throws a copy of the exception with the given throw location, wrapped so that it
/// can be captured and rethrown in another thread. The copy keeps the static type E.
template <class E>
[[noreturn]] void throwQMException(const E& exception, const char* function, const char* file, int line) {
  ::boost::throw_exception(exception, ::boost::source_location(file, static_cast<boost::uint_least32_t>(line), function));
}

/// Throws a copy of the interruption with the given throw location, as QM_THROW would
/// from there: for callbacks that end someone else's long operation.
[[noreturn]] void throwInterruptException(const QMInterruptException& exception, const char* function,
                                          const char* file, int line);

}  // namespace quelmar

/// Throws an exception of the QMException family with the current location.
#define QM_THROW(exception) ::quelmar::throwQMException((exception), BOOST_CURRENT_FUNCTION, __FILE__, __LINE__)

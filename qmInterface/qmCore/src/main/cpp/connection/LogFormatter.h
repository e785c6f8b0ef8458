#pragma once
// The syntax of the command log: every piece of text of a log entry comes from one
// of these operations, so a log can be written for each client front end. The four
// syntaxes are the rows of one table.
#include <cstdint>
#include <memory>
#include <string>

namespace quelmar {

/// Module operation codes of moduleCommand and moduleReadLoop (their own code space).
enum LogModuleCode : uint32_t {
  LOG_MODULE_SET_DOUBLE = 0x00000001,
  LOG_MODULE_SET_INT = 0x00000002,
  LOG_MODULE_SET_BYTE = 0x00000004,
  LOG_MODULE_SET_STRING = 0x00000008,
  LOG_MODULE_SET_COMPLEX = 0x10000000,
  LOG_MODULE_GET = 0x00000010,
  LOG_MODULE_GET_DOUBLE = 0x00000020,
  LOG_MODULE_GET_INT = 0x00000040,
  LOG_MODULE_GET_STRING = 0x00000080,
  LOG_MODULE_SUBSCRIBE = 0x00000100,
  LOG_MODULE_UNSUBSCRIBE = 0x00000200,
  LOG_MODULE_EXECUTE = 0x00001000,
  LOG_MODULE_START = 0x00002000,
  LOG_MODULE_FINISH = 0x00004000,
  LOG_MODULE_STOP = 0x00008000,
  LOG_MODULE_TRIGGER = 0x00010000,
  LOG_MODULE_SAVE = 0x00020000,
  LOG_MODULE_READ = 0x00040000,
  LOG_MODULE_FINISHED = 0x00100000,
  LOG_MODULE_STOPPED = 0x00200000,
  LOG_MODULE_PROGRESS = 0x00400000,
};

/// Style numbers of the factory.
enum LogStyle : int32_t { LOG_STYLE_TELNET = 0, LOG_STYLE_MATLAB = 1, LOG_STYLE_PYTHON = 2, LOG_STYLE_NET = 3 };

struct LogSyntax;

/// One syntax of the command log, a row of the syntax table (LogFormatter.cpp): every
/// operation returns a new text and changes nothing but progressLoop. Used by one
/// command log at a time; no locks.
class LogFormatter {
 public:
  using Ptr_t = std::unique_ptr<LogFormatter>;

  /// The syntax of a style; a number outside LogStyle gives the Telnet syntax.
  explicit LogFormatter(int32_t style);
  LogFormatter(const LogFormatter&) = delete;
  LogFormatter& operator=(const LogFormatter&) = delete;

  /// The style whose syntax this writes.
  LogStyle style() const;

  std::string preamble() const;
  std::string moduleStart(const std::string& variable, const std::string& module);
  std::string statementPrefix() const;
  std::string argumentSeparator() const;
  /// A path or text as a literal of the syntax; escaped so that it stays a literal.
  std::string quote(const std::string& text) const;
  std::string command(uint32_t code) const;
  std::string moduleCommand(uint32_t moduleCode, const std::string& variable) const;
  std::string valueSeparator() const;
  std::string listOpen() const;
  std::string listClose() const;
  std::string indent() const;
  std::string listSeparator() const;
  std::string statementEnd() const;
  std::string moduleReadLoop(uint32_t moduleCode) const;
  std::string complexValue(double real, double imaginary) const;

  bool progressLoop() const { return m_progressLoop; }

 private:
  const LogSyntax* m_syntax;
  bool m_progressLoop = true;
};

/// The formatter of a style number; an unknown style gives the Telnet syntax after an
/// error-severity log message.
LogFormatter::Ptr_t makeLogFormatter(int32_t style);

/// The local wall-clock time to the second as "%Y/%m/%d %H:%M:%S".
std::string logTimeStamp();

/// The factory method name that creates a module of the given name; "" (after a
/// warning) for an unknown name.
std::string moduleFactoryName(const std::string& module);

/// A number as the stream's default format writes it (six significant digits).
std::string defaultNumberText(double value);

}  // namespace quelmar

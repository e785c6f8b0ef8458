#pragma once
// The state the sequencer front end shares between scanner, node makers, parser and
// compiler during one parse: the current source line, the error flag and the message
// callbacks.
//
// One object per compilation (the compiler's CompileContext holds it), handed to the
// parse: two parses with two objects run at once without sharing anything.
#include <cstdint>
#include <functional>
#include <string>

namespace quelmar {

/// Receives every message of the scanner and the parser: (source line, text).
using ParserMessageCallback = std::function<void(int32_t line, const std::string& text)>;

class ParserState {
 public:
  /// Starts a parse: clears the error flag and sets the line counter to 1. The message
  /// callback stays. (Which comments are open is the scanner's own state: every parse makes
  /// a fresh scanner, so a comment left open by one parse cannot reach the next.)
  void resetParser();

  /// The current source line: the scanner adds one per line feed, the node makers stamp it.
  int32_t parserLine() const { return m_line; }
  /// Sets the line counter (the scanner's line feeds; tests that stamp nodes).
  void setParserLine(int32_t line) { m_line = line; }

  /// True after a syntax error, or after anyone called setParserError since resetParser.
  bool parserErrorOccurred() const { return m_error; }
  void setParserError() { m_error = true; }

  /// Replaces the message callback by a copy of the given one; an empty callback unsets it.
  void setParserMessageCallback(ParserMessageCallback callback);
  /// Replaces the warning callback by a copy of the given one; an empty callback unsets it.
  void setParserWarningCallback(ParserMessageCallback callback);
  /// Passes a warning of the front end (a literal it cannot hold as written) to the warning
  /// callback; with none set, logs it like an untracked message. Sets no error flag.
  /// Exceptions of the callback propagate.
  void reportParserWarning(int32_t line, const std::string& text);

  /// Passes a message to the callback; with none set, logs "Line L: Warning not tracked: T"
  /// at warning severity. Does not set the error flag itself: the callback decides.
  /// Exceptions of the callback propagate.
  void reportParserMessage(int32_t line, const std::string& text);

  /// For tests of the out-of-memory path: the scanners of this state's parses fail their
  /// own allocations after count more have succeeded; a negative count (the default) never
  /// fails them.
  void failScannerAllocationsAfter(long count) { m_scannerAllocationsLeft = count; }
  /// The allowance the scanner counts down.
  long& scannerAllocationsLeft() { return m_scannerAllocationsLeft; }

 private:
  int32_t m_line = 1;
  bool m_error = false;
  ParserMessageCallback m_callback;
  ParserMessageCallback m_warningCallback;
  long m_scannerAllocationsLeft = -1;
};

}  // namespace quelmar

#pragma once
// The state the sequencer front end shares between scanner, node makers, parser and
// compiler: the current source line, the error flag and the message callback.
//
// It is process-wide and not locked: one parse at a time in a process. The compiler that
// drives a parse is expected to serialise compilations.
#include <cstdint>
#include <functional>
#include <string>

namespace quelmar {

/// Receives every message of the scanner and the parser: (source line, text).
using ParserMessageCallback = std::function<void(int32_t line, const std::string& text)>;

/// Starts a parse: clears the error flag and sets the line counter to 1. The message
/// callback stays. (Which comments are open is the scanner's own state: every parse makes
/// a fresh scanner, so a comment left open by one parse cannot reach the next.)
void resetParser();

/// The current source line: the scanner adds one per line feed, the node makers stamp it.
int32_t parserLine();
/// Sets the line counter (the scanner's line feeds; tests that stamp nodes).
void setParserLine(int32_t line);

/// True after a syntax error, or after anyone called setParserError since resetParser.
bool parserErrorOccurred();
void setParserError();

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

}  // namespace quelmar

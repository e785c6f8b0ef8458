/*
 * Runs one parse of a sequencer program. parseProgram makes a scanner, gives it the text and
 * drives the generated parser through a ParseContext that feeds it tokens, keeps the nodes alive
 * and records failures. nextToken and reportSyntaxError are noexcept: they only record a scanner
 * failure or an exception, and parseProgram checks these after the parser returns. ScannerSession
 * releases the buffer and the scanner on every return path.
 */
#include "SequencerParse.h"

#include <cstring>
#include <string>
#include <utility>

#include "ParserState.h"
#include "SequencerParser.hpp"
#include "SequencerParserContext.h"
#include "SequencerScanner.h"

namespace quelmar {
namespace sequencer_scanner_detail {

// A deque never moves its elements on push_back, so slots handed out earlier stay valid while more
// nodes are kept.
Expression::Ptr_t* ParseContext::keep(Expression::Ptr_t node) {
  if (!node) {
    return nullptr;
  }
  m_nodes.push_back(std::move(node));
  return &m_nodes.back();
}

// Every failure returns the error token: a ScannerFailure sets the flag, and any other exception
// is stored for rethrowPending.
int ParseContext::nextToken(TokenValue* value) noexcept {
  try {
    return sequencer_scanner_detail::nextToken(value, m_scanner);
  } catch (const ScannerFailure&) {
    m_scannerFailed = true;
  } catch (...) {
    m_pending = std::current_exception();
  }
  return QMSEQerror;
}

void ParseContext::reportSyntaxError(const char* message) noexcept {
  // The flag is set before the message is built, so the error counts even when building or
  // reporting the message throws.
  m_state.setParserError();
  try {
    // The parser's text for a full stack names no cause the user would see.
    if (std::strcmp(message, "memory exhausted") == 0) {
      m_state.reportParserMessage(m_state.parserLine(), std::string(message) +
                                            ": blocks, statements or expressions are nested too deeply for the "
                                            "parser (its stack holds " +
                                            std::to_string(kParserStackDepth) + " entries)");
      return;
    }
    m_state.reportParserMessage(m_state.parserLine(), message);
  } catch (...) {
    m_pending = std::current_exception();
  }
}

void ParseContext::rethrowPending() const {
  if (m_pending) {
    std::rethrow_exception(m_pending);
  }
}

}  // namespace sequencer_scanner_detail

namespace sequencer_parse_detail {

using namespace sequencer_scanner_detail;

// Releases buffer and scanner in the order flex needs, however the parse ends.
class ScannerSession {
 public:
  ScannerSession() = default;
  ScannerSession(const ScannerSession&) = delete;
  ScannerSession& operator=(const ScannerSession&) = delete;
  // Both calls accept null, so a session whose scanner was never made is released without harm.
  ~ScannerSession() {
    deleteScanBuffer(buffer, scanner);
    destroyScanner(scanner);
  }

  ScannerHandle scanner = nullptr;
  ScanBuffer* buffer = nullptr;
};

}  // namespace sequencer_parse_detail

ParseResult parseProgram(const std::string& text, Expression::Ptr_t& root, ParserState& state) {
  using namespace sequencer_scanner_detail;
  // Cleared first so that every failed return leaves root empty.
  root.reset();
  sequencer_parse_detail::ScannerSession session;
  if (createScanner(&session.scanner, state) != 0) {
    return PARSE_SCANNER_FAILED;
  }
  try {
    session.buffer = scanText(text, session.scanner);
  } catch (const ScannerFailure&) {
    return PARSE_SCANNER_FAILED;
  }
  ParseContext context(session.scanner, state);
  const int result = runSequencerParser(context);
  // A pending callback exception wins over a scanner failure and over the parser's result.
  context.rethrowPending();
  if (context.scannerFailed()) {
    return PARSE_SCANNER_FAILED;
  }
  if (result != 0) {
    // The parser returns 2 when its stack is exhausted; any other non-zero result counts as a
    // syntax error.
    return result == 2 ? PARSE_STACK_EXHAUSTED : PARSE_SYNTAX_ERROR;
  }
  root = std::move(context.root);
  return PARSE_ACCEPTED;
}

}  // namespace quelmar

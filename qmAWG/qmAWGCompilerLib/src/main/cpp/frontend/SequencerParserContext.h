#pragma once
// What one run of the generated parser works with: the scanner, the nodes made so far and
// the failures that must outlive the parser's C-style control flow.
#include <deque>
#include <exception>

#include "Expression.h"
#include "SequencerScanner.h"
#include "SyntaxArena.h"

namespace quelmar {
namespace sequencer_scanner_detail {

/// Entries the parser's stack holds: the language's nesting limit. Each open block,
/// parenthesis or operator still waiting for its right operand takes one or more; a
/// program nested deeper ends the parse with "memory exhausted".
constexpr int kParserStackDepth = 10000;

class ParseContext {
 public:
  ParseContext(ScannerHandle scanner, ParserState& state) : m_scanner(scanner), m_state(state) {}
  ParseContext(const ParseContext&) = delete;
  ParseContext& operator=(const ParseContext&) = delete;

  /// Keeps a node alive until the parse ends and returns its slot for the parser's value
  /// stack (null for an empty node). Nodes of a failed parse are freed with the context.
  Expression::Ptr_t* keep(Expression::Ptr_t node);

  /// The scanner's next token. A scanner failure or an exception of the message callback
  /// is remembered and turned into the parser's error token, which aborts the parse
  /// without a message: the parser's stack must be left by returning, not unwound.
  int nextToken(TokenValue* value) noexcept;

  /// Reports a message of the parser at the current line and sets the error flag.
  void reportSyntaxError(const char* message) noexcept;

  /// The current source line, which the node makers stamp.
  int32_t line() const { return m_state.parserLine(); }
  /// The current line and this parse's node arena.
  NodeSite site() const { return NodeSite(line(), m_arena.get()); }

  bool scannerFailed() const { return m_scannerFailed; }
  /// Rethrows an exception of the message callback caught during the parse.
  void rethrowPending() const;

  /// The tree of an accepted program (set when the whole text was reduced).
  Expression::Ptr_t root;

 private:
  ScannerHandle m_scanner;
  ParserState& m_state;
  std::shared_ptr<SyntaxArena> m_arena = std::make_shared<SyntaxArena>();
  std::deque<Expression::Ptr_t> m_nodes;
  std::exception_ptr m_pending;
  bool m_scannerFailed = false;
};

}  // namespace sequencer_scanner_detail
}  // namespace quelmar

#pragma once
// Parsing a sequencer program into its syntax tree.
#include <string>

#include "Expression.h"
#include "ParserState.h"

namespace quelmar {

/// The results of parseProgram.
enum ParseResult : int {
  PARSE_ACCEPTED = 0,         ///< the text is a program; root holds its tree (empty if none)
  PARSE_SYNTAX_ERROR = 1,     ///< the first syntax error ended the parse; it was reported
  PARSE_STACK_EXHAUSTED = 2,  ///< "memory exhausted" (nesting too deep); it was reported
  /// The scanner could not be started or ran out of memory. Nothing was reported: the
  /// caller fails with "Lexer error while parsing sequence".
  PARSE_SCANNER_FAILED = 3,
};

/// Scans and parses text (up to its first NUL character) and stores the tree in root,
/// which is left empty unless the parse is accepted; an accepted empty program (or one of
/// comments only) gives an empty root too.
///
/// The caller calls state.resetParser() first. Messages of the scanner ("Unexpected
/// character", "unexpected token '*/'") and of the parser (the syntax error, "memory
/// exhausted") go through state.reportParserMessage; a syntax error and "memory exhausted" also set the error
/// flag. The scanner's messages set it only through the caller's callback, so a text with
/// an unexpected character may be accepted: test parserErrorOccurred(), not the result.
///
/// Uses only the given front-end state: parses with states of their own run at once. Throws only std::bad_alloc
/// (out of memory while making nodes) and what the message callback throws.
ParseResult parseProgram(const std::string& text, Expression::Ptr_t& root, ParserState& state);

}  // namespace quelmar

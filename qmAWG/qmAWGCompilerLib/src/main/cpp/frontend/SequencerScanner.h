#pragma once
// The scanner of sequencer programs, as the parser sees it. The scanner itself is written
// by flex from SequencerLexer.l; its types stay behind these few functions.
#include <stdexcept>
#include <string>

#include "Expression.h"
#include "ParserState.h"

namespace quelmar {
namespace sequencer_scanner_detail {

/// The value of a token or of a grammar symbol: a number (CONSTANT), a text (IDENTIFIER and
/// STRING_LITERAL: the token's characters, valid until the next token is read), or a node
/// slot of the parse (ParseContext::keep; null for an empty node).
union TokenValue {
  double number;
  const char* text;
  Expression::Ptr_t* node;
};

/// One scanner (flex's reentrant scanner state).
using ScannerHandle = void*;
/// The input buffer of a scanner: a private copy of the program text.
struct ScanBuffer;

/// A fatal scanner error: out of memory, or a text too long for the scanner. Thrown where
/// flex would end the process; the parse then fails as a whole.
class ScannerFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  ~ScannerFailure() override;
};

/// Makes a scanner with no input in *place that counts lines and reports into state (which
/// must outlive it). Returns 0, or non-zero when place is null or memory is exhausted.
int createScanner(ScannerHandle* place, ParserState& state);
/// Gives the scanner a private copy of text up to its first NUL character, followed by end
/// of input. Throws ScannerFailure when memory is exhausted or the text is longer than the
/// scanner can index (about 2 GiB).
ScanBuffer* scanText(const std::string& text, ScannerHandle scanner);
/// The next token code (0 at end of input) and its value. Reports "Unexpected character"
/// and "unexpected token '*/'" through its state's reportParserMessage; exceptions of the message
/// callback propagate, and so does ScannerFailure.
int nextToken(TokenValue* value, ScannerHandle scanner);
/// Releases a buffer made by scanText (null is allowed).
void deleteScanBuffer(ScanBuffer* buffer, ScannerHandle scanner);
/// Releases the scanner and every buffer it still has; returns 0. Null is allowed.
int destroyScanner(ScannerHandle scanner);

}  // namespace sequencer_scanner_detail
}  // namespace quelmar

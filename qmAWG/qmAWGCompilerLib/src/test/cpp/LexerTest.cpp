/*
 * Tests the sequencer scanner on its own. scanAll drives it token by token through createScanner,
 * scanText, nextToken, deleteScanBuffer and destroyScanner, in that order. It renders each token
 * as a name with its value and, when asked, the line the parser state reports. Messages arrive
 * through the ParserState callback and are joined in the order they come. A table of cases fixes
 * the token stream and messages for keywords, operators, number formats and their limits,
 * literals, comments, UTF-8 identifiers and stray bytes; further tests cover line counting,
 * infinity's sign and a missing handle.
 */
#include "SequencerScanner.h"

#include "ParserState.h"
#include "SequencerParser.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace quelmar {
namespace lexerTest {

using namespace sequencer_scanner_detail;

// The token names as syntax error messages print them: written out here rather than taken
// from the parser, so the codes the scanner returns are checked against the language's.
const std::map<int, std::string>& namedTokens() {
  // Codes run without gaps from 258 to 298. The token-code test ties the ends of this range to the
  // parser's enumerators.
  static const std::map<int, std::string> names = {
      {258, "CONSTANT"},    {259, "IDENTIFIER"},  {260, "STRING_LITERAL"}, {261, "INC_OP"},
      {262, "DEC_OP"},      {263, "LSH_OP"},      {264, "RSH_OP"},         {265, "LE_OP"},
      {266, "GE_OP"},       {267, "EQ_OP"},       {268, "NE_OP"},          {269, "AND_OP"},
      {270, "OR_OP"},       {271, "MUL_ASSIGN"},  {272, "DIV_ASSIGN"},     {273, "MOD_ASSIGN"},
      {274, "ADD_ASSIGN"},  {275, "SUB_ASSIGN"},  {276, "LSH_ASSIGN"},     {277, "RSH_ASSIGN"},
      {278, "AND_ASSIGN"},  {279, "XOR_ASSIGN"},  {280, "OR_ASSIGN"},      {281, "KW_CONST"},
      {282, "KW_CVAR"},     {283, "KW_STRING"},   {284, "KW_VAR"},         {285, "KW_VOID"},
      {286, "KW_WAVE"},     {287, "KW_CASE"},     {288, "KW_DEFAULT"},     {289, "KW_IF"},
      {290, "KW_ELSE"},     {291, "KW_SWITCH"},   {292, "KW_WHILE"},       {293, "KW_DO"},
      {294, "KW_FOR"},      {295, "KW_CONTINUE"}, {296, "KW_BREAK"},       {297, "KW_RETURN"},
      {298, "KW_REPEAT"}};
  return names;
}

// Both strings are built by appending with a separator, so an empty string means no tokens or no
// messages, which the cases compare directly.
struct Scanned {
  std::string tokens;    // "NAME(value)@line ..." or "'c'@line ..."
  std::string messages;  // "line: text|..."
};

// Codes below 256 are single characters returned as themselves and printed quoted. Only named
// codes carry a value. CONSTANT prints its number at 17 significant digits, so 2^64 shows as
// 1.8446744073709552e+19, as the cases expect; IDENTIFIER and STRING_LITERAL print their text. An
// unlisted code prints as ? and the number.
std::string describe(int code, const TokenValue& value) {
  std::ostringstream out;
  out.precision(17);
  if (code < 256) {
    out << '\'' << static_cast<char>(code) << '\'';
    return out.str();
  }
  const auto name = namedTokens().find(code);
  out << (name == namedTokens().end() ? "?" + std::to_string(code) : name->second);
  if (code == 258) {
    out << '(' << value.number << ')';
  } else if (code == 259 || code == 260) {
    out << '(' << value.text << ')';
  }
  return out.str();
}

// Scans the whole text, as the parser would, and records tokens, lines and messages.
Scanned scanAll(const std::string& text, bool withLines = false) {
  // A fresh state per scan restarts the line count and the messages. The callback captures result
  // by reference and is only used while this function runs.
  ParserState state;
  Scanned result;
  state.setParserMessageCallback([&result](int32_t line, const std::string& message) {
    result.messages += (result.messages.empty() ? "" : "|") + std::to_string(line) + ": " + message;
  });
  ScannerHandle scanner = nullptr;
  EXPECT_EQ(createScanner(&scanner, state), 0);
  ScanBuffer* buffer = scanText(text, scanner);
  TokenValue value{};
  // Every token consumes at least one byte: more tokens than bytes means a loop.
  for (std::size_t count = 0; count <= text.size(); ++count) {
    const int code = nextToken(&value, scanner);
    // Code 0 marks the end of input. Any other code is appended, followed by the line the state
    // holds just after that token was read.
    if (code == 0) {
      break;
    }
    result.tokens += (result.tokens.empty() ? "" : " ") + describe(code, value);
    if (withLines) {
      result.tokens += "@" + std::to_string(state.parserLine());
    }
  }
  // Asking again after the end must still give 0.
  EXPECT_EQ(nextToken(&value, scanner), 0) << "end of input stays the end";
  deleteScanBuffer(buffer, scanner);
  destroyScanner(scanner);
  return result;
}

// Ties the enumerators to the numbers namedTokens writes out: END is 0, and named tokens start
// just above the 256 single-character codes.
TEST(Lexer, TokenCodesAreTheLanguages) {
  EXPECT_EQ(END, 0);
  EXPECT_EQ(CONSTANT, 258);
  EXPECT_EQ(IDENTIFIER, 259);
  EXPECT_EQ(OR_ASSIGN, 280);
  EXPECT_EQ(KW_CONST, 281);
  EXPECT_EQ(KW_REPEAT, 298);
}

struct Case {
  const char* name;
  std::string text;
  const char* tokens;
  const char* messages;
};

// Each case scans its text from a fresh state and must give exactly this token line and message
// line. In a+++b, longest match reads INC_OP then '+'. Decimals stop at 2147483647 and hex at
// 4294967295. A quoted run cut by a line feed comes out as two identifiers, with one message per
// stray quote. The NUL case builds its string with an explicit length, so the byte after the NUL
// is in the text yet never scanned.
const Case kTokenCases[] = {
    {"keywords", "const cvar string var void wave case default if else switch while do for continue break return repeat",
     "KW_CONST KW_CVAR KW_STRING KW_VAR KW_VOID KW_WAVE KW_CASE KW_DEFAULT KW_IF KW_ELSE KW_SWITCH KW_WHILE "
     "KW_DO KW_FOR KW_CONTINUE KW_BREAK KW_RETURN KW_REPEAT",
     ""},
    {"keywords are whole and lower case", "iff If while_ if _x9",
     "IDENTIFIER(iff) IDENTIFIER(If) IDENTIFIER(while_) KW_IF IDENTIFIER(_x9)", ""},
    {"named operators",
     ">>= <<= += -= *= /= %= &= ^= |= >> << ++ -- && || <= >= == !=",
     "RSH_ASSIGN LSH_ASSIGN ADD_ASSIGN SUB_ASSIGN MUL_ASSIGN DIV_ASSIGN MOD_ASSIGN AND_ASSIGN XOR_ASSIGN "
     "OR_ASSIGN RSH_OP LSH_OP INC_OP DEC_OP AND_OP OR_OP LE_OP GE_OP EQ_OP NE_OP",
     ""},
    {"single characters", "; { } , : = ( ) [ ] . & ! ~ - + * / % < > ^ | ?",
     "';' '{' '}' ',' ':' '=' '(' ')' '[' ']' '.' '&' '!' '~' '-' '+' '*' '/' '%' '<' '>' '^' '|' '?'", ""},
    {"longest match", "a+++b>>=c<<d", "IDENTIFIER(a) INC_OP '+' IDENTIFIER(b) RSH_ASSIGN IDENTIFIER(c) LSH_OP IDENTIFIER(d)",
     ""},
    {"no sign in numbers", "-1", "'-' CONSTANT(1)", ""},
    {"hex and binary", "0x1F 0X1f 0b101 0B101", "CONSTANT(31) CONSTANT(31) CONSTANT(5) CONSTANT(5)", ""},
    {"a leading zero is decimal", "010 007", "CONSTANT(10) CONSTANT(7)", ""},
    {"prefix without digits", "0x 0b2", "CONSTANT(0) IDENTIFIER(x) CONSTANT(0) IDENTIFIER(b2)", ""},
    {"floats", "5. 5.e3 1e3 .5 1.5e-3 1E+2", "CONSTANT(5) CONSTANT(5000) CONSTANT(1000) CONSTANT(0.5) "
                                             "CONSTANT(0.0015) CONSTANT(100)", ""},
    {"float ends at the second point", "1.5.5", "CONSTANT(1.5) CONSTANT(0.5)", ""},
    {"exponent without digits", "1e", "CONSTANT(1) IDENTIFIER(e)", ""},
    {"point before an exponent", ".e3", "'.' IDENTIFIER(e3)", ""},
    {"decimal saturates at the signed 32-bit limit", "2147483647 2147483648 99999999999999999999999",
     "CONSTANT(2147483647) CONSTANT(2147483647) CONSTANT(2147483647)", ""},
    {"hex saturates at the unsigned 32-bit limit", "0xFFFFFFFF 0x100000000 0xFFFFFFFFFFFFFFFFFFFF",
     "CONSTANT(4294967295) CONSTANT(4294967295) CONSTANT(4294967295)", ""},
    {"binary saturates at the unsigned 64-bit limit",
     "0b" + std::string(64, '1') + " 0b1" + std::string(64, '0') + " 0b1" + std::string(62, '0'),
     "CONSTANT(1.8446744073709552e+19) CONSTANT(1.8446744073709552e+19) CONSTANT(4.6116860184273879e+18)", ""},
    {"float overflow and underflow", "1e999 1e-999", "CONSTANT(inf) CONSTANT(0)", ""},
    {"literals keep their quotes", "'a' \"a\" \"\" 'it''s'",
     "STRING_LITERAL('a') STRING_LITERAL(\"a\") STRING_LITERAL(\"\") STRING_LITERAL('it') STRING_LITERAL('s')",
     ""},
    {"escapes stay as written", R"('a\'b' "x\"y" "\\")",
     R"(STRING_LITERAL('a\'b') STRING_LITERAL("x\"y") STRING_LITERAL("\\"))", ""},
    {"the other quote inside a literal", "\"it's\" 'say \"hi\"'",
     "STRING_LITERAL(\"it's\") STRING_LITERAL('say \"hi\"')", ""},
    {"two apostrophes are no literal", "''", "", "1: Unexpected character|1: Unexpected character"},
    {"a literal never spans lines", "\"ab\ncd\"", "IDENTIFIER(ab) IDENTIFIER(cd)",
     "1: Unexpected character|2: Unexpected character"},
    {"empty block comment", "a/**/b", "IDENTIFIER(a) IDENTIFIER(b)", ""},
    {"block comments do not nest", "/* /* */ x */", "IDENTIFIER(x)", "1: unexpected token '*/'"},
    {"line comment holding a closer", "// */ x\ny", "IDENTIFIER(y)", ""},
    {"line comment inside a block comment", "/* // */ x", "IDENTIFIER(x)", ""},
    {"block opener inside a line comment", "// /*\nx", "IDENTIFIER(x)", ""},
    {"closer outside a comment", "a */ b", "IDENTIFIER(a) IDENTIFIER(b)", "1: unexpected token '*/'"},
    {"a literal in a comment hides a closer", "/* 'x */' */ y", "IDENTIFIER(y)", ""},
    {"an unclosed apostrophe in a comment hides nothing", "/* don't */ x\n*/ y", "IDENTIFIER(x) IDENTIFIER(y)",
     "2: unexpected token '*/'"},
    {"comment open at the end", "x /* y", "IDENTIFIER(x)", ""},
    {"carriage return ends a line comment", "// c\rx", "IDENTIFIER(x)", ""},
    {"carriage return keeps a block comment", "/* \r x */ y", "IDENTIFIER(y)", ""},
    {"UTF-8 letters in identifiers", "\xC3\xA9t\xC3\xA9 x\xE2\x82\xAC \xF0\x9F\x98\x80",
     "IDENTIFIER(\xC3\xA9t\xC3\xA9) IDENTIFIER(x\xE2\x82\xAC) IDENTIFIER(\xF0\x9F\x98\x80)", ""},
    {"a lone lead byte", "\xC3 x", "IDENTIFIER(x)", "1: Unexpected character"},
    {"a lead byte before an ASCII letter", "\xC3x", "IDENTIFIER(x)", "1: Unexpected character"},
    {"a stray continuation byte", "a\x80", "IDENTIFIER(a)", "1: Unexpected character"},
    {"unexpected bytes outside comments only", "@ /* @ */ // @", "", "1: Unexpected character"},
    {"each unexpected byte reported", "# $ \\ ` \x7F \x01 \xFF", "",
     "1: Unexpected character|1: Unexpected character|1: Unexpected character|1: Unexpected character|"
     "1: Unexpected character|1: Unexpected character|1: Unexpected character"},
    {"blanks", " \t\v\fa", "IDENTIFIER(a)", ""},
    {"text ends at its first NUL", std::string("a\0b", 3), "IDENTIFIER(a)", ""},
    {"empty text", "", "", ""},
};

TEST(Lexer, TokensValuesAndMessages) {
  for (const auto& c : kTokenCases) {
    SCOPED_TRACE(c.name);
    const Scanned scanned = scanAll(c.text);
    EXPECT_EQ(scanned.tokens, c.tokens);
    EXPECT_EQ(scanned.messages, c.messages);
  }
}

TEST(Lexer, LineFeedsCountLinesCarriageReturnsDoNot) {
  const struct {
    const char* name;
    const char* text;
    const char* tokens;
  } cases[] = {
      {"line feeds", "a\nb\n\nc", "IDENTIFIER(a)@1 IDENTIFIER(b)@2 IDENTIFIER(c)@4"},
      {"carriage returns", "a\r\nb\rc\r\rd", "IDENTIFIER(a)@1 IDENTIFIER(b)@2 IDENTIFIER(c)@2 IDENTIFIER(d)@2"},
      {"inside a block comment", "a /*\n\n*/ b", "IDENTIFIER(a)@1 IDENTIFIER(b)@3"},
      {"after a line comment", "a // x\nb", "IDENTIFIER(a)@1 IDENTIFIER(b)@2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scanAll(c.text, true).tokens, c.tokens);
  }
  EXPECT_EQ(scanAll("a\n\n@").messages, "3: Unexpected character");
}

TEST(Lexer, InfinityIsPositive) {
  // The table prints "inf"; make sure it is not NaN or negative.
  ParserState state;
  ScannerHandle scanner = nullptr;
  ASSERT_EQ(createScanner(&scanner, state), 0);
  ScanBuffer* buffer = scanText("1e400", scanner);
  TokenValue value{};
  // 1e400 must still be a CONSTANT rather than an error, with positive infinity as its value.
  ASSERT_EQ(nextToken(&value, scanner), CONSTANT);
  EXPECT_TRUE(std::isinf(value.number));
  EXPECT_GT(value.number, 0);
  deleteScanBuffer(buffer, scanner);
  destroyScanner(scanner);
}

// A null place for the handle is refused with a nonzero code. Destroying a null handle returns 0,
// so cleanup may run after a failed create.
TEST(Lexer, CreateScannerWithoutPlaceFails) {
  ParserState state;
  EXPECT_NE(createScanner(nullptr, state), 0);
  EXPECT_EQ(destroyScanner(nullptr), 0);
}

}  // namespace lexerTest
}  // namespace quelmar

/*
 * Runs source text through parseProgram and compares the resulting trees and messages against
 * expected strings. dump turns a tree into a short text form that does not depend on the parser,
 * so each case is a single string comparison. parse resets a ParserState, installs a callback that
 * joins messages as "line: text|...", parses, and then removes the callback. The cases check the
 * generated parser report, tree shapes, node lines, syntax error messages, the parser stack limit,
 * long chains, the warning fallback, callbacks that fail or throw, and scanner allocation failure.
 */
#include "SequencerParse.h"

#include "LogCapture.h"
#include "ParserState.h"
#include "SequencerScanner.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quelmar {
namespace parserTest {

// A compact, independent rendering of a tree: "_" for an empty entry, names and numbers as
// written, "(op left right)", "(KIND children...)" for statements, "[LIST items...]";
// ":type" marks a declared type, "@w" a node that is assigned to.
std::string dump(const Expression::Ptr_t& node);

// The table is indexed by the enum value, so the names must stay in the enum's order. Any value
// outside 0 to 6 prints "?".
std::string typeName(VarType type) {
  static const char* const names[] = {"none", "void", "var", "string", "const", "wave", "cvar"};
  return type >= 0 && type <= 6 ? names[type] : "?";
}

// Indexed by the OperatorType value from 0 to 20. For example, kind 6 prints "<<", as one shape
// case relies on.
std::string operatorSymbol(OperatorType kind) {
  static const char* const symbols[] = {"+",  "-", "*", "/", "%",  ">>", "<<", ">",  "<",  "<=", ">=",
                                        "==", "!=", "++", "--", "&", "|",  "^",  "&&", "||", "="};
  return kind >= 0 && kind <= 20 ? symbols[kind] : "?";
}

// Indexed by the CommandType value from 0 to 16. Any value outside that range prints "?".
std::string commandName(CommandType kind) {
  static const char* const names[] = {"IF",       "IFELSE", "SWITCH", "CASE", "FOR", "WHILE",
                                      "DOWHILE",  "REPEAT", "CONDEXPR", "CONTINUE", "BREAK",
                                      "RETURN",   "NEG",    "POS",    "INV",  "NOT", "NOCMD"};
  return kind >= 0 && kind <= 16 ? names[kind] : "?";
}

// Puts a space before each child, so "(+" followed by the children gives "(+ a b)". A null child
// prints as "_".
std::string children(const Expression& node) {
  std::string out;
  for (const auto& child : node.children) {
    out += " " + dump(child);
  }
  return out;
}

std::string dump(const Expression::Ptr_t& node) {
  if (!node) {
    return "_";
  }
  std::ostringstream out;
  // Seventeen significant digits are enough for a double to print without losing digits, so
  // numeric literals compare exactly.
  out.precision(17);
  switch (node->type) {
    case eVARIABLE:
      out << node->text;
      break;
    case eVALUE:
      // A literal that keeps its source text, such as 'q' or "t", prints that text. Otherwise the
      // number prints, which is why 0x10 shows as 16.
      if (node->text.empty()) {
        out << node->value;
      } else {
        out << node->text;
      }
      break;
    case eVARIABLETYPE:
      out << '<' << typeName(node->varType) << '>';
      break;
    case eOPERATOR:
      out << '(' << operatorSymbol(node->operatorType) << children(*node) << ')';
      break;
    case eCOMMAND:
      out << '(' << commandName(node->commandType) << children(*node) << ')';
      break;
    case eFUNCTIONCALL:
      out << "(call" << children(*node) << ')';
      break;
    case eFUNCTION:
      out << "(function" << children(*node) << ')';
      break;
    case eARRAY:
      out << "(index" << children(*node) << ')';
      break;
    case eARGLIST:
      out << "[ARGS" << children(*node) << ']';
      break;
    case eDECLLIST:
      out << "[DECLS" << children(*node) << ']';
      break;
    case ePARAMLIST:
      out << "[PARAMS" << children(*node) << ']';
      break;
    case eSTMTLIST:
      out << "[STMTS" << children(*node) << ']';
      break;
    default:
      out << "?" << node->type;
  }
  // Values and type nodes get no ":type" suffix. A string literal carries VAR_TYPE_STRING but
  // prints only as its text, and a type node already shows its type inside <...>.
  if (node->varType != VAR_TYPE_NONE && node->type != eVALUE && node->type != eVARIABLETYPE) {
    out << ':' << typeName(node->varType);
  }
  // An access of 2 prints nothing, 0 prints "@w", and any other value prints as "@" followed by
  // the number.
  if (node->access != 2) {
    out << (node->access == 0 ? "@w" : "@" + std::to_string(node->access));
  }
  return out.str();
}

// The parse result, the messages joined in the order they arrived, and the root the parse
// produced.
struct Outcome {
  ParseResult result;
  std::string messages;  // "line: text|..."
  Expression::Ptr_t root;
};

// Parses as the compiler does: reset, then parse, with a callback that collects messages.
Outcome parse(const std::string& text, ParserState& state) {
  state.resetParser();
  // The result starts as accepted and is overwritten by parseProgram's return value.
  Outcome outcome{PARSE_ACCEPTED, "", nullptr};
  state.setParserMessageCallback([&outcome](int32_t line, const std::string& message) {
    outcome.messages += (outcome.messages.empty() ? "" : "|") + std::to_string(line) + ": " + message;
  });
  outcome.result = parseProgram(text, outcome.root, state);
  // The lambda refers to the local outcome, so it is removed before that object goes out of scope.
  state.setParserMessageCallback(nullptr);
  return outcome;
}

// Uses a new state for every call, so no flag or callback is left over from an earlier parse.
Outcome parse(const std::string& text) {
  ParserState state;
  return parse(text, state);
}

// The dump is returned even when the expectations fail, so the tree mismatch is also reported.
std::string parsedTree(const std::string& text) {
  const Outcome outcome = parse(text);
  EXPECT_EQ(outcome.result, PARSE_ACCEPTED) << text;
  EXPECT_EQ(outcome.messages, "") << text;
  return dump(outcome.root);
}

class Parser : public ::testing::Test {
 protected:
  /// The front end of the parses a test looks into.
  ParserState state;
};

TEST_F(Parser, TablesHaveTheLanguagesStatesAndConflicts) {
  // Opens the parser report at the path set by the build.
  std::ifstream report(QM_SEQUENCER_PARSER_REPORT);
  ASSERT_TRUE(report) << QM_SEQUENCER_PARSER_REPORT;
  const std::regex state(R"(^State (\d+)$)");
  const std::regex conflicts(R"(^State \d+ conflicts: (\d+) shift/reduce$)");
  const std::regex lastRule(R"(^\s*128 function_definition: type_specifier function_declarator compound_statement$)");
  int states = 0;
  int shiftReduce = 0;
  bool sawLastRule = false;
  std::string line;
  std::smatch match;
  while (std::getline(report, line)) {
    if (std::regex_match(line, match, state)) {
      // States must appear numbered 0, 1, 2 and so on without gaps, so the final count is one more
      // than the last state number.
      EXPECT_EQ(std::stoi(match[1]), states) << "states are numbered in order";
      ++states;
    } else if (std::regex_match(line, match, conflicts)) {
      shiftReduce += std::stoi(match[1]);
    } else if (std::regex_match(line, lastRule)) {
      sawLastRule = true;
    }
    // Any reduce/reduce conflict anywhere in the report fails the test.
    EXPECT_EQ(line.find("reduce/reduce"), std::string::npos) << line;
  }
  // These totals pin the size and conflicts of the grammar, so any change to its rules shows up
  // here.
  EXPECT_EQ(states, 233);
  EXPECT_EQ(shiftReduce, 66);
  EXPECT_TRUE(sawLastRule) << "rule 129 (bison counts from 0) is the function definition";
}

struct ShapeCase {
  const char* name;
  const char* text;
  const char* tree;
};

// Each case is parsed on its own state and compared in dump's notation. Compound assignments
// appear expanded into an assignment of an operator node.
const ShapeCase kShapes[] = {
    {"empty text", "", "_"},
    {"comments only", "/* a */ // b\n", "_"},
    {"dangling else binds to the nearest if", "if (a) if (b) c; else d;", "(IF a (IFELSE b c d))"},
    {"else of the outer if", "if (a) { if (b) c; } else d;", "(IFELSE a (IF b c) d)"},
    {"shifts group left; << is kind 6", "a << b >> c;", "(>> (<< a b) c)"},
    {"assignment groups right", "x = y = 3;", "(= x@w (= y@w 3))"},
    {"conditional nests right", "a ? b : c ? d : e;", "(CONDEXPR a b (CONDEXPR c d e))"},
    {"conditional middle is an expression", "a ? b = 1 : c;", "(CONDEXPR a (= b@w 1) c)"},
    {"precedence ladder", "a || b && c | d ^ e & f == g < h << i + j * k;",
     "(|| a (&& b (| c (^ d (& e (== f (< g (<< h (+ i (* j k))))))))))"},
    {"same level groups left", "a - b - c; a / b % c; a != b == c; a >= b <= c > d;",
     "[STMTS (- (- a b) c) (% (/ a b) c) (== (!= a b) c) (> (<= (>= a b) c) d)]"},
    {"parentheses group", "x = (1 + 2) * 3;", "(= x@w (* (+ 1 2) 3))"},
    {"prefix and postfix steps", "++x; x--; --x; x++;", "[STMTS (++ _ x) (-- x _) (-- _ x) (++ x _)]"},
    {"unary operators nest", "!~-+a; - -1;", "[STMTS (NOT (INV (NEG (POS a)))) (NEG (NEG 1))]"},
    {"calls", "f(); f(1); f(1, 2); f(a, b = 2, 'c');",
     "[STMTS (call f _) (call f 1) (call f [ARGS 1 2]) (call f [ARGS a (= b@w 2) 'c'])]"},
    {"postfix chain", "a[1](2)++;", "(++ (call (index a 1) 2) _)"},
    {"declaration list", "var x = 1, y;", "[DECLS (= x@w 1):var y:var]"},
    {"declaration types", "const c = 2; cvar v; string s = \"t\"; wave w[]; void n; const a[2] = 1;",
     "[STMTS (= c@w 2):const v:cvar (= s@w \"t\"):string (index w _):wave n:void (= (index a 2)@w 1):const]"},
    {"function definition", "void f(var a, const) { return; }",
     "(function (call f) [PARAMS a:var <const>] (RETURN) <void>)"},
    {"function without parameters or body", "var f() {} f();", "[STMTS (function (call f) _ _ <var>) (call f _)]"},
    {"function with one array parameter", "wave g(wave w[]) { return w; }",
     "(function (call g) (index w _):wave (RETURN w) <wave>)"},
    {"for without parts", "for (;;) ;", "(FOR _ _ _ _)"},
    {"for with a declaration", "for (var i = 0; i < 3; i += 1) { x; y; }",
     "(FOR (= i@w 0):var (< i 3) (= i (+ i@w 1)) [STMTS x y])"},
    {"for without step", "for (i = 0; i < 3;) x;", "(FOR (= i@w 0) (< i 3) _ x)"},
    {"do-while", "do x; while (y);", "(DOWHILE x y)"},
    {"while, repeat and jumps", "while (1) {} repeat (3) { break; continue; }",
     "[STMTS (WHILE 1 _) (REPEAT 3 [STMTS (BREAK) (CONTINUE)])]"},
    {"returns", "return; return x + 1;", "[STMTS (RETURN) (RETURN (+ x 1))]"},
    {"switch with labels", "switch (x) { case 1: y; case 2: case 3: z; default: w; }",
     "(SWITCH x [STMTS (CASE 1 y) (CASE 2 _) (CASE 3 z) (CASE _ w)])"},
    {"labels alone", "switch (x) { default: }", "(SWITCH x (CASE _ _))"},
    {"a label takes one statement", "switch (x) { case 1: y; z; }", "(SWITCH x [STMTS (CASE 1 y) z])"},
    {"statements then a declaration", "a; b; var c;", "[STMTS a b c:var]"},
    {"a declaration then statements", "var c; a; b;", "[STMTS c:var [STMTS a b]]"},
    {"statements between definitions", "var c; a; b; void f() {} d;",
     "[STMTS c:var [STMTS a b] (function (call f) _ _ <void>) d]"},
    {"empty statements and blocks stay as entries", "; {} x;", "[STMTS _ _ x]"},
    {"a lone empty block", "{}", "_"},
    {"nested blocks", "{ var a; { a; } }", "[STMTS a:var a]"},
    {"compound assignments",
     "a += 1; a -= 1; a *= 1; a /= 1; a %= 1; a &= 1; a ^= 1; a |= 1; a <<= 1; a >>= 1;",
     "[STMTS (= a (+ a@w 1)) (= a (- a@w 1)) (= a (* a@w 1)) (= a (/ a@w 1)) (= a (% a@w 1)) "
     "(= a (& a@w 1)) (= a (^ a@w 1)) (= a (| a@w 1)) (= a (<< a@w 1)) (= a (>> a@w 1))]"},
    {"compound assignment to an element", "a[i] += 2;", "(= (index a i) (+ (index a i)@w 2))"},
    {"literals", "x = 0x10 + 1.5 + 'q';", "(= x@w (+ (+ 16 1.5) 'q'))"},
};

TEST_F(Parser, TreeShapes) {
  for (const auto& c : kShapes) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parsedTree(c.text), c.tree);
  }
  Expression::Ptr_t root;
  state.resetParser();
  // The string is built with an explicit length of 11, so the NUL and the text after it are part
  // of the input. The expected tree "x" shows the parse stops at the NUL.
  ASSERT_EQ(parseProgram(std::string("x;\0 garbage", 11), root, state), PARSE_ACCEPTED);
  EXPECT_EQ(dump(root), "x");
}

TEST_F(Parser, StringLiteralsAreTypedString) {
  const Outcome outcome = parse("x = \"a\";");
  ASSERT_TRUE(outcome.root);
  // children[1] is the right side of the assignment, that is, the literal.
  EXPECT_EQ(outcome.root->children[1]->varType, VAR_TYPE_STRING);
  EXPECT_EQ(outcome.root->children[1]->text, "\"a\"");
}

TEST_F(Parser, NodesCarryTheLineOfTheLastTokenRead) {
  // The sum is reduced once ';' has been read; the case label counts one line back from
  // the end of its statement.
  const Outcome sum = parse("a\n+\nb\n;");
  ASSERT_TRUE(sum.root);
  EXPECT_EQ(sum.root->line, 4);
  EXPECT_EQ(sum.root->children[0]->line, 1);

  const Outcome labels = parse("switch (x) {\ncase 1:\n  y;\ncase 2:\n}");
  ASSERT_TRUE(labels.root);
  // children[1] of the SWITCH node is its statement list.
  const auto& list = labels.root->children[1];
  ASSERT_EQ(dump(list), "[STMTS (CASE 1 y) (CASE 2 _)]");
  EXPECT_EQ(list->children[0]->line, 2);
  EXPECT_EQ(list->children[1]->line, 5) << "without a statement: the line of the '}' read after it";
}

struct MessageCase {
  const char* name;
  const char* text;
  ParseResult result;
  const char* messages;
};

// Messages use bison's wording and token names. In the last case the collecting callback never
// sets the error flag, so scanner messages alone leave the parse accepted.
const MessageCase kMessages[] = {
    {"missing semicolon at the end", "x", PARSE_SYNTAX_ERROR, "1: syntax error, unexpected $end, expecting ';'"},
    {"the point belongs to no rule", "x.y;", PARSE_SYNTAX_ERROR,
     "1: syntax error, unexpected $undefined, expecting ';'"},
    {"if needs parentheses", "if x;", PARSE_SYNTAX_ERROR, "1: syntax error, unexpected IDENTIFIER, expecting '('"},
    {"declarators need commas", "var a b;", PARSE_SYNTAX_ERROR,
     "1: syntax error, unexpected IDENTIFIER, expecting ',' or ';'"},
    {"unclosed parenthesis", "x = (1 + 2;", PARSE_SYNTAX_ERROR, "1: syntax error, unexpected ';', expecting ')'"},
    {"too many expectations to list", "f(,);", PARSE_SYNTAX_ERROR, "1: syntax error, unexpected ','"},
    {"a lone closing parenthesis", ")", PARSE_SYNTAX_ERROR, "1: syntax error, unexpected ')', expecting $end"},
    {"no comma operator", "(a, b);", PARSE_SYNTAX_ERROR, "1: syntax error, unexpected ',', expecting ')'"},
    {"missing semicolon reported at the next token", "a;\nb;\nc\n\nd;", PARSE_SYNTAX_ERROR,
     "5: syntax error, unexpected IDENTIFIER, expecting ';'"},
    {"the first error ends the parse", "x\n@ y z", PARSE_SYNTAX_ERROR,
     "2: Unexpected character|2: syntax error, unexpected IDENTIFIER, expecting ';'"},
    {"scanner messages alone do not fail the parse", "x = 1; */ @", PARSE_ACCEPTED,
     "1: unexpected token '*/'|1: Unexpected character"},
};

TEST_F(Parser, SyntaxErrorMessagesAndLines) {
  for (const auto& c : kMessages) {
    SCOPED_TRACE(c.name);
    // Uses the fixture state so its error flag can be checked after each parse.
    const Outcome outcome = parse(c.text, state);
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.messages, c.messages);
    // The error flag is set exactly when the result is not accepted, because this callback never
    // sets the flag itself.
    EXPECT_EQ(state.parserErrorOccurred(), c.result != PARSE_ACCEPTED);
    if (c.result != PARSE_ACCEPTED) {
      EXPECT_FALSE(outcome.root) << "no tree from a failed parse";
    }
  }
}

TEST_F(Parser, LeftSideOfAnAssignmentMustBeUnary) {
  const Outcome outcome = parse("a + b = c;");
  EXPECT_EQ(outcome.result, PARSE_SYNTAX_ERROR);
  // rfind with position 0 tests for a prefix, so the expectation list that follows the message is
  // left unpinned.
  EXPECT_EQ(outcome.messages.rfind("1: syntax error, unexpected '='", 0), 0u) << outcome.messages;
}

TEST_F(Parser, FailedParseLeavesTheRootEmpty) {
  // The root is filled in beforehand, so the test sees that a failed parse clears it rather than
  // leaving it unchanged.
  Expression::Ptr_t root = std::make_shared<Expression>(eVALUE);
  state.resetParser();
  // The empty callback keeps the syntax error out of the log.
  state.setParserMessageCallback([](int32_t, const std::string&) {});
  EXPECT_EQ(parseProgram("x = 1; y", root, state), PARSE_SYNTAX_ERROR);
  EXPECT_FALSE(root);
}

// For example, nested(3) gives "(((x)));".
std::string nested(int depth) { return std::string(depth, '(') + "x" + std::string(depth, ')') + ";"; }

// The parser's stack holds fewer than 10000 entries: at the deepest point the outermost
// state, one per open parenthesis, the innermost expression and the ')' after it.
TEST_F(Parser, NestingFillsTheStackAtItsLimit) {
  // At this depth the stack holds 1 outermost state, plus 9996 parentheses, plus 1 expression,
  // plus 1 ')', which is 9999 entries. One more parenthesis reaches 10000 and exhausts the stack.
  constexpr int kDeepestNesting = 9996;
  const Outcome deepest = parse(nested(kDeepestNesting));
  EXPECT_EQ(deepest.result, PARSE_ACCEPTED);
  EXPECT_EQ(dump(deepest.root), "x");

  const Outcome tooDeep = parse(nested(kDeepestNesting + 1), state);
  EXPECT_EQ(tooDeep.result, PARSE_STACK_EXHAUSTED);
  // The parser's own text first, then what it means for the program.
  EXPECT_EQ(tooDeep.messages,
            "1: memory exhausted: blocks, statements or expressions are nested too deeply for the parser (its stack "
            "holds 10000 entries)");
  EXPECT_TRUE(state.parserErrorOccurred());
  EXPECT_FALSE(tooDeep.root);

  // Prefix minus signs nest as well: 100000 of them exhaust the stack just as deep parentheses do.
  EXPECT_EQ(parse(std::string(100000, '-') + "x;").result, PARSE_STACK_EXHAUSTED);
}

TEST_F(Parser, LongChainsParseAndRelease) {
  // The 200000 "+1" terms group to the left and the "()" calls chain on the postfix side, so both
  // build trees 200000 levels deep without ever reaching the parser's stack limit.
  std::string sum = "x = 1";
  std::string calls = "f";
  for (int i = 0; i < 200000; ++i) {
    sum += "+1";
    calls += "()";
  }
  Outcome outcome = parse(sum + ";" + calls + ";");
  EXPECT_EQ(outcome.result, PARSE_ACCEPTED);
  ASSERT_TRUE(outcome.root);
  EXPECT_EQ(outcome.root->type, eSTMTLIST);
  // Dropping the root inside the test means the whole deep tree is freed while the test is still
  // running.
  outcome.root.reset();
}

TEST_F(Parser, MessagesWithoutCallbackAreLoggedAsWarnings) {
  test::LogCapture log(logging::warning);
  state.resetParser();
  state.setParserMessageCallback(nullptr);
  Expression::Ptr_t root;
  EXPECT_EQ(parseProgram("@\nif x;", root, state), PARSE_SYNTAX_ERROR);
  EXPECT_EQ(log.count(logging::warning, "Line 1: Warning not tracked: Unexpected character"), 1u);
  EXPECT_EQ(log.count(logging::warning, "Line 2: Warning not tracked: syntax error, unexpected IDENTIFIER, "
                                        "expecting '('"),
            1u);
}

TEST_F(Parser, CallbackDecidesWhetherScannerMessagesFail) {
  state.resetParser();
  std::vector<std::string> seen;
  state.setParserMessageCallback([this, &seen](int32_t line, const std::string& text) {
    seen.push_back(std::to_string(line) + ": " + text);
    // The callback sets the error flag itself. As a result the flag is set even though
    // parseProgram still returns accepted.
    state.setParserError();
  });
  Expression::Ptr_t root;
  EXPECT_EQ(parseProgram("x;\n#", root, state), PARSE_ACCEPTED);
  EXPECT_EQ(seen, (std::vector<std::string>{"2: Unexpected character"}));
  EXPECT_TRUE(state.parserErrorOccurred());
}

TEST_F(Parser, ExceptionsOfTheCallbackReachTheCaller) {
  state.setParserMessageCallback([](int32_t, const std::string& text) { throw std::runtime_error("callback: " + text); });
  for (const char* text : {"x = @;", "x = (1;", "y; x"}) {
    SCOPED_TRACE(text);
    state.resetParser();
    Expression::Ptr_t root;
    // The callback throws on the first message of each text, and the root must stay empty when
    // that happens.
    EXPECT_THROW(parseProgram(text, root, state), std::runtime_error);
    EXPECT_FALSE(root);
  }
  state.setParserMessageCallback(nullptr);
  // The same state is reused after the throws, so this checks that resetParser and parse recover
  // it.
  EXPECT_EQ(parsedTree("x;"), "x") << "the next parse starts clean";
}

// Running out of memory inside the scanner must fail the parse, never end the process.
TEST_F(Parser, ScannerOutOfMemoryFailsTheParse) {
  int failures = 0;
  for (long allowed = 0; allowed < 20; ++allowed) {
    // Each round allows one more scanner allocation. The limit is set back to -1 straight after
    // the parse, before any check can end the round.
    state.failScannerAllocationsAfter(allowed);
    const Outcome outcome = parse("x = 1;", state);
    state.failScannerAllocationsAfter(-1);
    if (outcome.result == PARSE_ACCEPTED) {
      EXPECT_EQ(dump(outcome.root), "(= x@w 1)");
      break;
    }
    ++failures;
    EXPECT_EQ(outcome.result, PARSE_SCANNER_FAILED);
    // An allocation failure shows only in the result and produces no message.
    EXPECT_EQ(outcome.messages, "");
    EXPECT_FALSE(outcome.root);
  }
  EXPECT_GE(failures, 2) << "both the scanner and its buffer allocate";
  EXPECT_LT(failures, 20) << "the parse succeeds once allocations do";
}

}  // namespace parserTest
}  // namespace quelmar

// Declarations and reads of variables, literals, indexed waveform samples and the three
// list kinds.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AWGCompilerConfig.h"
#include "Compiler.h"
#include "CompilerTestBench.h"
#include "CompilerExceptions.h"
#include "Constants.h"
#include "EvalResults.h"
#include "Expression.h"
#include "Node.h"
#include "ProgramReport.h"
#include "Resources.h"
#include "Wavetable.h"

namespace quelmar {
namespace compiler_declarations_test {

// Adds to the shared evaluation bench a waveform with known samples, so indexed reads can be
// checked against exact values.
struct Bench : compiler_test_bench::EvalBench {
  /// A waveform with the samples 0.5, 0.25, 0.75, 1 in the table, named by w.
  void declareSampleWave() {
    // Compiling the vect call on its own generates the waveform in the bench's table, and the
    // result carries that waveform.
    const Compiler::ResultPtr made = run("vect(0.5, 0.25, 0.75, 1);");
    ASSERT_TRUE(made && made->waveform);
    // Binds w to the generated table name so the tests can write w[...] without declaring it in
    // their own program; getWaveValue("w", true) later gives that name back.
    root->declareWave("w", made->waveform->name);
  }
};

Expression::Ptr_t node(ExpressionType type, int32_t line = 6) { return compiler_test_bench::makeNode(type, line); }

Expression::Ptr_t number(double value) { return compiler_test_bench::numberNode(value, 6); }

/// name[index] at line 1, for indices the language writes with a unary minus.
Expression::Ptr_t indexed(const std::string& name, double index) {
  // The eARRAY node holds the variable as its first child and the index literal as its second.
  auto wave = node(eVARIABLE, 1);
  wave->text = name;
  auto made = node(eARRAY, 1);
  made->children = {wave, number(index)};
  made->children[1]->line = 1;
  return made;
}

// The error setDIO adds after each refused read in the cases below.
const std::string kRefusedDio = "function 'setDIO' expects a single const, cvar or var argument";

TEST(CompilerDeclarations, ResourceErrorsOfDeclarationsAndReads) {
  struct Case {
    const char* name;
    const char* program;
    std::vector<std::string> messages;
  };
  // Each expected text has the form kind@line:message. A redeclaration inside a function body
  // shadows the outer a without any message. A wave counts as defined as soon as it is declared,
  // so reading w right away is accepted.
  const std::vector<Case> cases = {
      {"twice in one scope", "var a;\nvar a;", {"0@2:tried to define 'a' but it is already defined"}},
      {"wave twice", "wave w;\nwave w;", {"0@2:tried to define 'w' but it is already defined"}},
      {"again in a function's scope", "var a;\nvoid f() {\n  var a;\n  setDIO(1);\n}", {}},
      {"a predefined name", "const true;", {"0@1:tried to define 'true' but it is already defined"}},
      {"const never assigned", "const c;\nsetDIO(c);",
       {"0@2:tried to access uninitialized variable 'c'", "0@2:" + kRefusedDio}},
      {"var never assigned", "var x;\nsetDIO(x);",
       {"0@2:tried to access uninitialized variable 'x'", "0@2:" + kRefusedDio}},
      {"unknown", "\nsetDIO(y);", {"0@2:tried to access unknown variable 'y'", "0@2:" + kRefusedDio}},
      {"type-less", "void n;", {"0@1:can't assign the type-less variable 'n'"}},
      {"a wave is defined at once", "wave w;\nw;", {}},
  };
  // A fresh bench per case keeps the declarations of one program out of the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    // run still returns a result when the program has errors; the errors only show up in texts().
    ASSERT_TRUE(bench.run(c.program));
    EXPECT_EQ(bench.texts(), c.messages);
  }
}

TEST(CompilerDeclarations, DeclarationResults) {
  Bench bench;
  // One declaration of each kind in one program gives one value per declared name, in order.
  const Compiler::ResultPtr result = bench.run("var a;\nstring s;\nconst c;\ncvar v;\nwave w;");
  ASSERT_TRUE(result);
  ASSERT_EQ(result->values.size(), 5u);
  EXPECT_EQ(result->values[0].varType, VAR_TYPE_VAR);
  // Only the var gets a register when it is declared. The string, const and cvar below carry no
  // value and register -1.
  EXPECT_EQ(result->values[0].reg, bench.root->getVariableRegister("a"));
  EXPECT_GT(result->values[0].reg, 0);
  const VarType types[] = {VAR_TYPE_STRING, VAR_TYPE_CONST, VAR_TYPE_CVAR};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(result->values[i + 1].varType, types[i]);
    EXPECT_EQ(result->values[i + 1].value.tag(), Value::NONE);
    EXPECT_EQ(result->values[i + 1].reg, -1);
  }
  EXPECT_EQ(result->values[4].varType, VAR_TYPE_WAVE);
  const std::string waveName = result->values[4].value.toString();
  // rfind from position 0 is a prefix check: the wave declaration creates a fresh waveform whose
  // name begins with this text, and w's stored value is that name.
  EXPECT_EQ(waveName.rfind("__w_5_", 0), 0u) << waveName;
  ASSERT_TRUE(bench.wavetable->getWaveform(waveName));
  EXPECT_EQ(bench.root->getWaveValue("w", true).value.toString(), waveName);
  // The declaration text joins the declared names with ", ".
  EXPECT_EQ(result->text, "a, s, c, v, w");
  EXPECT_TRUE(bench.texts().empty());
}

TEST(CompilerDeclarations, ReadsGiveTheStoredValue) {
  Bench bench;
  bench.root->declareConst("c", VALUE_TYPE_NONE);
  // c is given VALUE_TYPE_BOOL together with the number 2.5. The read below returns both as
  // stored, so 2.5 is not turned into a bool value.
  bench.root->setConstValue("c", VALUE_TYPE_BOOL, false, 2.5);
  bench.root->declareString("s", VALUE_TYPE_NONE);
  bench.root->setStringValue("s", "text", VALUE_TYPE_NONE);
  // Reads are plain expression statements, and each gives one value.
  const Compiler::ResultPtr result = bench.run("c;\ns;");
  ASSERT_TRUE(result);
  ASSERT_EQ(result->values.size(), 2u);
  EXPECT_EQ(result->values[0].varType, VAR_TYPE_CONST);
  EXPECT_EQ(result->values[0].valueType, VALUE_TYPE_BOOL);
  EXPECT_DOUBLE_EQ(result->values[0].value.toDouble(), 2.5);
  EXPECT_EQ(result->values[1].value.toString(), "text");
  EXPECT_EQ(result->text, "c, s");
}

TEST(CompilerDeclarations, AnUnassignedVarMayBeAssignedOrReadAhead) {
  struct Case {
    const char* name;
    int32_t access;
    bool lookahead;
    bool refused;
  };
  // Only a plain read outside look-ahead is refused. The same read with look-ahead on, or a write,
  // yields x's register.
  const std::vector<Case> cases = {{"read", EXPRESSION_ACCESS_READ, false, true},
                                   {"read ahead", EXPRESSION_ACCESS_READ, true, false},
                                   {"assigned", EXPRESSION_ACCESS_WRITE, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    bench.root->declareVar("x", VALUE_TYPE_NONE);
    // Look-ahead is a flag of the scope, not of the node, so it is set on the root before
    // evaluating.
    bench.root->setLookahead(c.lookahead);
    auto x = node(eVARIABLE);
    x->text = "x";
    x->access = c.access;
    // A hand-made node lets each case set its access kind directly.
    const Compiler::ResultPtr result = bench.compiler.evaluate(x, bench.root);
    ASSERT_TRUE(result);
    // The result text is the name even when the read is refused and no value is produced.
    EXPECT_EQ(result->text, "x");
    if (c.refused) {
      EXPECT_TRUE(result->values.empty());
      EXPECT_EQ(bench.texts(), std::vector<std::string>{"0@6:tried to access uninitialized variable 'x'"});
    } else {
      ASSERT_EQ(result->values.size(), 1u);
      EXPECT_EQ(result->values[0].varType, VAR_TYPE_VAR);
      EXPECT_EQ(result->values[0].reg, bench.root->getVariableRegister("x"));
      EXPECT_TRUE(bench.texts().empty());
    }
  }
}

TEST(CompilerDeclarations, NumberLiteralsShowFiveSignificantDigits) {
  struct Case {
    double value;
    const char* text;
  };
  // The expected texts follow printf's %.5g. 0.000123456 rounds to 0.00012346. 1234567 has
  // exponent 6, which is not below the 5 digits, so it prints as 1.2346e+06. 100000 likewise
  // becomes 1e+05, with its trailing zeros dropped.
  const std::vector<Case> cases = {{0.000123456, "0.00012346"}, {1234567, "1.2346e+06"}, {3.14159265, "3.1416"},
                                   {100000, "1e+05"},           {42, "42"},                {0.5, "0.5"}};
  for (const Case& c : cases) {
    Bench bench;
    const Compiler::ResultPtr result = bench.compiler.evaluate(number(c.value), bench.root);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, c.text);
    ASSERT_EQ(result->values.size(), 1u);
    EXPECT_EQ(result->values[0].varType, VAR_TYPE_CONST);
    EXPECT_EQ(result->values[0].value.tag(), Value::DOUBLE);
    // Only the text is rounded: the stored double compares exactly equal to the input.
    EXPECT_EQ(result->values[0].value.toDouble(), c.value);
  }
  // The call's text is made of its arguments' texts.
  Bench bench;
  // setDIO's text is built from its argument's text, so the same rounding shows up inside the
  // call.
  const Compiler::ResultPtr call = bench.run("setDIO(0.000123456);");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->text, "setDIO(0.00012346)");
}

TEST(CompilerDeclarations, StringLiteralsLoseMatchingQuotes) {
  struct Case {
    const char* literal;
    const char* text;
  };
  // Quotes are removed only when the first and last characters are the same quote and are two
  // separate characters. A lone "'" stays whole, "''" becomes empty, mismatched pairs stay, and
  // 'a'b' loses only its outer pair to give a'b.
  const std::vector<Case> cases = {{"'abc'", "abc"},   {"\"abc\"", "abc"}, {"'abc\"", "'abc\""}, {"\"abc", "\"abc"},
                                   {"'", "'"},         {"''", ""},         {"abc", "abc"},       {"'a'b'", "a'b"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.literal);
    Bench bench;
    auto literal = node(eVALUE);
    literal->varType = VAR_TYPE_STRING;
    // The raw text, quotes included, is what the evaluator sees.
    literal->text = c.literal;
    const Compiler::ResultPtr result = bench.compiler.evaluate(literal, bench.root);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, c.text);
    ASSERT_EQ(result->values.size(), 1u);
    EXPECT_EQ(result->values[0].varType, VAR_TYPE_STRING);
    EXPECT_EQ(result->values[0].value.tag(), Value::STRING);
    EXPECT_EQ(result->values[0].value.toString(), c.text);
  }
}

TEST(CompilerDeclarations, IndexedSampleIsACvarAndNamesTheElement) {
  struct Case {
    double index;
    double sample;
  };
  // Fractional indices truncate toward zero. 1.7 reads sample 1 (0.25), and -0.5 reads sample 0
  // (0.5) rather than being refused like -1.
  const std::vector<Case> cases = {{0, 0.5}, {3, 1.0}, {2, 0.75}, {1.7, 0.25}, {-0.5, 0.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    Bench bench;
    bench.declareSampleWave();
    const Compiler::ResultPtr result = bench.compiler.evaluate(indexed("w", c.index), bench.root);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->values.size(), 1u);
    EXPECT_EQ(result->values[0].varType, VAR_TYPE_CVAR);
    // The sample is a constant cvar with no register.
    EXPECT_EQ(result->values[0].reg, -1);
    EXPECT_DOUBLE_EQ(result->values[0].value.toDouble(), c.sample);
    // element describes the indexed wave itself: its value is the sample index as an unsigned
    // integer, and its waveform is the one w names.
    ASSERT_TRUE(result->element);
    ASSERT_EQ(result->element->values.size(), 1u);
    EXPECT_EQ(result->element->values[0].varType, VAR_TYPE_WAVE);
    EXPECT_EQ(result->element->values[0].valueType, VALUE_TYPE_VECT);
    EXPECT_EQ(result->element->values[0].value.tag(), Value::UINT);
    const std::shared_ptr<Waveform> waveform = bench.wavetable->getWaveform(bench.root->getWaveValue("w", true).value.toString());
    EXPECT_EQ(result->element->waveform, waveform);
    // The index held in element picks the same sample that the read returned.
    EXPECT_DOUBLE_EQ(waveform->signal.samples[result->element->values[0].value.toUint()], c.sample);
    EXPECT_TRUE(bench.texts().empty());
  }
}

TEST(CompilerDeclarations, IndexedAccessRefusals) {
  struct Case {
    const char* program;
    std::string message;
    std::string literalWarning = "";
  };
  // w has four samples, so 4 is one past the end. 4294967296 is 2^32 and first draws a warning;
  // the 2147483647 used instead is still out of range. getDIO() is a var and "a" is a string, so
  // neither is a const or cvar. c is a const, not a wave, and u names a table entry that does not
  // exist.
  const std::vector<Case> cases = {
      {"w[4];", "the array index is out of the array range"},
      {"w[4294967296];", "the array index is out of the array range",
       "decimal literal 4294967296 does not fit a 32-bit signed integer; 2147483647 is used instead"},
      {"w[getDIO()];", "an array index always needs to be a const or cvar value"},
      {"w[\"a\"];", "an array index always needs to be a const or cvar value"},
      {"c[0];", "arrays are just supported with type wave"},
      {"u[0];", "no waveform with the name 'nosuch' found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    Bench bench;
    bench.declareSampleWave();
    bench.root->declareConst("c", VALUE_TYPE_NONE);
    // c gets a value so that its refusal is about indexing, not about an uninitialized read.
    bench.root->setConstValue("c", VALUE_TYPE_NONE, false, 1);
    // u's stored name has no waveform in the table.
    bench.root->declareWave("u", "nosuch");
    const Compiler::ResultPtr result = bench.run(c.program);
    ASSERT_TRUE(result);
    // A refused index leaves neither a value nor an element.
    EXPECT_TRUE(result->values.empty());
    EXPECT_FALSE(result->element);
    std::vector<std::string> expected;
    // The literal warning comes before the index error.
    if (!c.literalWarning.empty()) expected.push_back("1@1:" + c.literalWarning);
    expected.push_back("0@1:" + c.message);
    EXPECT_EQ(bench.texts(), expected);
  }
  // Negative indices go through indexed, which builds them as plain negative literals. -1 and
  // -1e10 are refused like 4, while -0.5 above still reads sample 0.
  for (double index : {-1.0, -1e10, 4.0}) {
    Bench bench;
    bench.declareSampleWave();
    const Compiler::ResultPtr result = bench.compiler.evaluate(indexed("w", index), bench.root);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->values.empty());
    EXPECT_EQ(bench.texts(), std::vector<std::string>{"0@1:the array index is out of the array range"}) << index;
  }
}

TEST(CompilerDeclarations, BrokenListsStopWithAWarning) {
  {
    Bench bench;
    auto call = node(eFUNCTIONCALL);
    auto name = node(eVARIABLE);
    name->text = "setDIO";
    call->children = {name, number(2)};
    auto list = node(eARGLIST, 3);
    // The null child is the gap, so the setDIO call after it is never reached.
    list->children = {number(1), nullptr, call};
    const Compiler::ResultPtr result = bench.compiler.evaluate(list, bench.root);
    ASSERT_TRUE(result);
    // The warning stands at the line of the last element looked at.
    EXPECT_EQ(bench.texts(), std::vector<std::string>{"1@6:broken or empty argument list detected"});
    // Only the literal before the gap is kept, so the text is just "1".
    EXPECT_EQ(result->values.size(), 1u);
    EXPECT_EQ(result->text, "1");
    // The call behind the gap was not evaluated.
    EXPECT_TRUE(result->code.empty());
    // There is no report element either, since the call was never evaluated.
    EXPECT_TRUE(bench.compiler.report().elements().empty());
  }
  {
    Bench bench;
    auto a = node(eVARIABLE);
    a->text = "a";
    a->varType = VAR_TYPE_VAR;
    auto b = node(eVARIABLE);
    b->text = "b";
    b->varType = VAR_TYPE_VAR;
    auto list = node(eDECLLIST, 2);
    list->children = {a, number(5), b};
    ASSERT_TRUE(bench.compiler.evaluate(list, bench.root));
    EXPECT_EQ(bench.texts(), std::vector<std::string>{"1@2:broken or empty declaration list detected"});
    EXPECT_TRUE(bench.root->isDeclared("a"));
    EXPECT_FALSE(bench.root->isDeclared("b"));
  }
}

// A stray ";" or an empty block is an empty statement, no gap: nothing of it is compiled,
// and everything after it is.
TEST(CompilerDeclarations, EmptyStatementsLoseNothing) {
  struct Case {
    const char* name;
    const char* program;
    std::vector<uint32_t> writes;
    std::vector<std::string> messages;
  };
  // writes lists the DIO values in the order they run, so the loop body running twice gives 1, 1,
  // 2. An empty statement after a return draws no unreachable warning, while setDIO(9) does.
  const std::vector<Case> cases = {
      {"two semicolons", "setDIO(1);; setDIO(2);", {1, 2}, {}},
      {"a line of its own", "setDIO(1);\n;\nsetDIO(2);", {1, 2}, {}},
      {"leading", ";\nsetDIO(1);\nsetDIO(2);", {1, 2}, {}},
      {"an empty block", "setDIO(1);\n{}\nsetDIO(2);", {1, 2}, {}},
      {"a block ending in one", "{ setDIO(1);; }\nsetDIO(2);", {1, 2}, {}},
      {"empty branches", "var x = getDIO();\nif (x) {} else {}\nif (x) {;}\nsetDIO(1);\nsetDIO(2);", {1, 2}, {}},
      {"in a function body", "void f() {\n  setDIO(1);;\n  {}\n  setDIO(2);\n}\nf();", {1, 2}, {}},
      {"in main", "void main() {\n  ;\n  setDIO(1);\n  {}\n  setDIO(2);\n}", {1, 2}, {}},
      {"after a definition", "void f() {}\n;\nf();\nsetDIO(1);\nsetDIO(2);", {1, 2},
       {"1@1:function 'void f()' is empty"}},
      {"in a loop body", "repeat (2) {\n  ;\n  setDIO(1);\n}\nsetDIO(2);", {1, 1, 2}, {}},
      {"behind a return", "const f() {\n  return 3;\n  ;\n}\nsetDIO(f());\nsetDIO(2);", {3, 2}, {}},
      {"behind a return, before a statement",
       "const f() {\n  return 3;\n  ;\n  setDIO(9);\n}\nsetDIO(f());\nsetDIO(2);", {3, 2},
       {"1@4:this command will never be reached"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    const Compiler::ResultPtr result = bench.run(c.program);
    ASSERT_TRUE(result);
    EXPECT_EQ(bench.texts(), c.messages);
    // The compiled code is run and its DIO writes are compared, so a statement lost after an empty
    // one would show up as a missing value.
    EXPECT_EQ(compiler_test_bench::dioWrites(compiler_test_bench::runnable(result->code), 0), c.writes);
  }
  Bench bench;
  const Compiler::ResultPtr result = bench.run(";\nsetDIO(1);;\n{}\nsetDIO(2);");
  ASSERT_TRUE(result);
  // Empty statements add nothing to the list's text either.
  EXPECT_EQ(result->text, "setDIO(1), setDIO(2)");
}

TEST(CompilerDeclarations, StatementListJoinsCodeTextsAndPlayLoadNodes) {
  Bench bench;
  const Compiler::ResultPtr result = bench.run("setRate(1);\nsetDIO(4);\nsetRate(2);\nsetRate(3);");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->text, "setRate(1), setDIO(4), setRate(2), setRate(3)");
  // Only entries that carry a node are collected. In this program setDIO adds none, so four
  // statements give three nodes.
  std::vector<std::shared_ptr<Node>> nodes;
  for (const AsmEntry& entry : result->code)
    if (entry.node) nodes.push_back(entry.node);
  ASSERT_EQ(nodes.size(), 3u);
  // The list's node is the first one, and each node's successor is the next in program order, with
  // none after the last.
  EXPECT_EQ(result->node, nodes[0]);
  EXPECT_EQ(nodes[0]->successor, nodes[1]);
  EXPECT_EQ(nodes[1]->successor, nodes[2]);
  EXPECT_FALSE(nodes[2]->successor);
  // A list inside a list hangs its whole chain behind the nodes before it.
  Bench outer;
  const Compiler::ResultPtr chained = outer.run("setRate(1);\n{\n  setRate(2);\n  setRate(3);\n}\nsetRate(4);");
  ASSERT_TRUE(chained);
  std::vector<std::shared_ptr<Node>> all;
  for (const AsmEntry& entry : chained->code)
    if (entry.node) all.push_back(entry.node);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(chained->node, all[0]);
  // The block's two setRate nodes sit between those of the outer statements, in one unbroken
  // chain.
  for (std::size_t i = 0; i + 1 < all.size(); ++i) EXPECT_EQ(all[i]->successor, all[i + 1]) << i;
}

TEST(CompilerDeclarations, ElementsAListCannotHold) {
  struct Case {
    ExpressionType list;
    ExpressionType element;
    std::string text;
  };
  const std::vector<Case> cases = {
      {eSTMTLIST, eVALUE, "Internal compiler error: type eVALUE should never appear in a statement list."},
      {eSTMTLIST, eARRAY, "Internal compiler error: type eARRAY should never appear in a statement list."},
      {eSTMTLIST, eARGLIST, "Internal compiler error: type eARGLIST should never appear in a statement list."},
      {eARGLIST, eFUNCTION, "Internal compiler error: type eFUNCTION should never appear in an argument list."},
      {eARGLIST, eSTMTLIST, "Internal compiler error: type eSTMTLIST should never appear in an argument list."},
      {eARGLIST, eLABEL, "Internal compiler error: type eLABEL should never appear in an argument list."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Bench bench;
    auto list = node(c.list, 2);
    list->children = {number(1), node(c.element, 9)};
    // A number literal is itself refused in a statement list, as the first case shows. There, the
    // first element becomes a declaration so that evaluation reaches the bad element; argument
    // lists accept the literal.
    if (c.list == eSTMTLIST) {
      auto declaration = node(eVARIABLE, 1);
      declaration->text = "q";
      declaration->varType = VAR_TYPE_VAR;
      list->children[0] = declaration;
    }
    try {
      bench.compiler.evaluate(list, bench.root);
      // Reaching this point means no exception was thrown.
      ADD_FAILURE();
    } catch (const CompilerException& e) {
      EXPECT_EQ(e.what(), c.text);
    }
    // The element evaluators set the line before they look at the kind.
    EXPECT_EQ(bench.compiler.currentLine(), 9);
  }
}

}  // namespace compiler_declarations_test
}  // namespace quelmar

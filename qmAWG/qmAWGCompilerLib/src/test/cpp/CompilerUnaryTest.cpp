// The conditional expression, the return statement and the unary operators: the records
// they emit against lists worked out by hand, whole programs run on the register machine
// against values computed here, the compile-time folds and the messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "AWGCompilerConfig.h"
#include "Compiler.h"
#include "CompilerExceptions.h"
#include "CompilerTestBench.h"
#include "Constants.h"
#include "EvalResults.h"
#include "Node.h"
#include "OptimizerTestMachine.h"
#include "ProgramReport.h"
#include "Resources.h"
#include "Wavetable.h"

namespace quelmar {
namespace compiler_unary_test {

using namespace compiler_test_bench;

using compiler_test_bench::runnable;
/// Where setDIO stores and getDIO loads on the machine.

/// Four vars loaded from the DIO port: x in R1, c in R3, a in R5, b in R7; f's definition
/// takes two more registers, so the expressions under test start at R11 and label 0.
const char* const kVars =
    "var x = getDIO();\nvar c = getDIO();\nvar a = getDIO();\nvar b = getDIO();\n"
    "var f(var v) { return v + 1; }\nvar h() { return 5; }\n";

/// The first statement of text, evaluated on its own in the bench's root scope.
Compiler::ResultPtr evalFirst(EvalBench& bench, const std::string& text) {
  // parse returns a statement list for the text. Only its first child is evaluated, so a trailing
  // semicolon or later statements do not matter.
  const Expression::Ptr_t tree = bench.compiler.parse(text);
  const Expression::Ptr_t statement = tree && tree->type == eSTMTLIST ? tree->children.at(0) : tree;
  return bench.compiler.evaluate(statement, bench.root);
}

std::vector<std::string> listing(const Compiler::ResultPtr& result) {
  // A null result becomes the single line "no result", so the comparison fails instead of
  // crashing.
  return result ? optimizer_test::render(result->code) : std::vector<std::string>{"no result"};
}

/// "type,register" of a single var entry, "type,tag,value" of a single other entry,
/// "values:N" otherwise.
std::string entryOf(const Compiler::ResultPtr& result) {
  // The number after the type is the value's tag number as printed. A value without a tag shows as
  // "-".
  if (!result) return "no result";
  if (result->values.size() != 1) return "values:" + std::to_string(result->values.size());
  const EvalResultValue& v = result->values.front();
  if (v.varType == VAR_TYPE_VAR) return "var,R" + std::to_string(v.reg);
  const std::string value = v.value.tag() == Value::NONE ? "-" : v.value.toString();
  return varTypeToString(v.varType) + "," + std::to_string(v.value.tag()) + "," + value;
}

TEST(CompilerUnary, RecordsMatchTheListsWorkedOutByHand) {
  struct Case {
    const char* expression;
    std::vector<std::string> records;
  };
  // The arithmetic traces as follows. "-x" sets R11 = 0 and then subtracts R1, giving 0 - x. "~x"
  // starts from -1, giving -1 - x, the bitwise complement. For "!x", R11 starts at 0 and is set to
  // 1 only when brz R1 jumps to nzero0, which happens when x is 0.
  const std::vector<Case> cases = {
      {"-x;", {"addi R11, R0, 0", "subr R11, R1"}},
      {"~x;", {"addi R11, R0, -1", "subr R11, R1"}},
      {"!x;", {"addi R11, R0, 0", "brz R1, nzero0", "brz R0, end1", "nzero0:", "addi R11, R0, 1", "end1:"}},
      // The branch node's record ("-") stands between the condition's code and the branch.
      {"c ? a : b;", {"-", "brz R3, else0", "addi R11, R5, 0", "brz R0, end1", "else0:", "addi R11, R7, 0", "end1:"}},
      {"c ? 1.7 : 2;", {"-", "brz R3, else0", "addi R11, R0, 1", "brz R0, end1", "else0:", "addi R11, R0, 2", "end1:"}},
      {"c ? -a : b;",
       {"-", "brz R3, else0", "addi R11, R0, 0", "subr R11, R5", "addi R12, R11, 0", "brz R0, end1", "else0:",
        "addi R12, R7, 0", "end1:"}},
      {"1 ? a : 2;", {"addi R11, R5, 0"}},
      {"0 ? 2 : -a;", {"addi R11, R0, 0", "subr R11, R5", "addi R12, R11, 0"}},
      // v bound to R11, the return register R12, v + 1 in R13.
      {"f(x);", {"addi R11, R1, 0", "addi R13, R11, 1", "addi R12, R13, 0", "brz R0, ret0", "ret0:"}},
      {"f(7);", {"addi R11, R0, 7", "addi R13, R11, 1", "addi R12, R13, 0", "brz R0, ret0", "ret0:"}},
      // A constant goes into the return register directly.
      {"h();", {"addi R11, R0, 5", "brz R0, ret0", "ret0:"}},
  };
  // Each row gets a fresh bench, so registers start at R11 and labels at 0 every time.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    EvalBench bench;
    bench.run(kVars);
    ASSERT_TRUE(bench.texts().empty()) << testing::PrintToString(bench.texts());
    const Compiler::ResultPtr result = evalFirst(bench, c.expression);
    EXPECT_EQ(listing(result), c.records);
    // The prefix "var,R1" passes for any var result whose register number begins with 1, such as
    // R11, R12 or R13.
    EXPECT_EQ(entryOf(result).rfind("var,R1", 0), 0u) << entryOf(result);
    EXPECT_TRUE(bench.texts().empty()) << testing::PrintToString(bench.texts());
  }
}

TEST(CompilerUnary, RunTimeConditionalExpressionCarriesTheBranchNode) {
  EvalBench bench;
  bench.run(kVars);
  const Compiler::ResultPtr result = evalFirst(bench, "c ? a : b;");
  ASSERT_TRUE(result->node);
  ASSERT_GE(result->code.size(), 1u);
  // The branch node is attached to the first record, which the listing renders as "-". It heads
  // neither a successor chain nor a loop body.
  EXPECT_EQ(result->code[0].node, result->node);
  EXPECT_FALSE(result->node->successor);
  EXPECT_FALSE(result->node->loopBody);
}

// --- whole programs on the register machine ---

/// A compiler on the given generation with the optimizer's passes given.
struct CompileBench {
  // The constants come from the chosen device type before the config is filled, and the compiler
  // member then receives their address.
  explicit CompileBench(uint64_t passes, DeviceType type = DeviceType::VRZ) : constants(getDeviceConstants(type)) {
    config.deviceType = type;
    config.coreCount = 1;
    config.optimizerPasses = passes;
    config.sizeLimit = 131072;
  }
  AWGCompilerConfig config;
  DeviceConstants constants;
  std::shared_ptr<Wavetable> wavetable = std::make_shared<Wavetable>(&constants, 0, 0, "");
  Compiler compiler{&config, &constants, wavetable};

  std::vector<std::string> texts() const { return messageTexts(compiler); }
};

/// Waiting for and configuring playback leave the registers and stores alone.

/// The values the program writes to the DIO port when the port reads dio (until the
/// program's first write, which the machine's port then reads back).
std::vector<uint32_t> dioWrites(const std::vector<Assembler>& output, uint32_t dio) {
  // Wraps the raw records as AsmEntry and turns WWVF and CWVF into NOPs before running them.
  return compiler_test_bench::dioWrites(runnable(output), dio);
}

// Matches the machine's encoding of a truth value, which the "!" and "!!" rows compare against.
uint32_t truth(bool value) { return value ? 1u : 0u; }

struct ProgramCase {
  const char* name;
  const char* program;
  std::vector<uint32_t> (*reference)(uint32_t dio);
};

TEST(CompilerUnary, CompiledProgramsWriteWhatTheReferenceComputes) {
  // The references use 32-bit unsigned wrap-around, just as the machine's registers do. For
  // example, negating 1 expects 0xFFFFFFFF. In the nested row, input 1 gives b = 1 - 3, which is
  // not zero, so the expected write is 101.
  const std::vector<ProgramCase> cases = {
      {"a var function returns a value", "var f(var a) {\n  return a + 1;\n}\nsetDIO(f(getDIO()));",
       [](uint32_t d) { return std::vector<uint32_t>{d + 1u}; }},
      {"a conditional expression picks a constant", "var c = getDIO();\nsetDIO(c ? 10 : 20);",
       [](uint32_t d) { return std::vector<uint32_t>{d != 0 ? 10u : 20u}; }},
      {"the unary operators", "var x = getDIO();\nsetDIO(-x);\nsetDIO(~x);\nsetDIO(!x);\nsetDIO(+x);\nsetDIO(!!x);",
       [](uint32_t d) { return std::vector<uint32_t>{0u - d, ~d, truth(d == 0), d, truth(d != 0)}; }},
      {"nested conditional expressions", "var a = getDIO();\nvar b = a - 3;\nsetDIO(a ? (b ? a + 100 : 2) : 3);",
       [](uint32_t d) { return std::vector<uint32_t>{d == 0 ? 3u : (d - 3u != 0 ? d + 100u : 2u)}; }},
      {"a function returning a conditional expression",
       "var g(var a) {\n  return a ? -a : 7;\n}\nvar d = getDIO();\nsetDIO(g(d));\nsetDIO(g(0));\nsetDIO(g(g(d)));",
       [](uint32_t d) {
         const auto g = [](uint32_t a) { return a != 0 ? 0u - a : 7u; };
         return std::vector<uint32_t>{g(d), 7u, g(g(d))};
       }},
      {"a plain return leaves a void function",
       "void h(var a) {\n  setDIO(a);\n  return;\n  setDIO(99);\n}\nh(getDIO());\nsetDIO(5);",
       [](uint32_t d) { return std::vector<uint32_t>{d, 5u}; }},
      {"a const function folds", "const k(const n) {\n  return n * 2;\n}\nvar x = getDIO();\nsetDIO(x + k(21));",
       [](uint32_t d) { return std::vector<uint32_t>{d + 42u}; }},
      {"a compile-time choice of a var", "const one = 1;\nvar x = getDIO();\nsetDIO(one ? -x : 3);",
       [](uint32_t d) { return std::vector<uint32_t>{0u - d}; }},
  };
  // These inputs cover zero, small values, the largest positive 32-bit signed value, the smallest
  // negative one and all ones.
  const std::vector<uint32_t> inputs = {0u, 1u, 3u, 41u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
  for (const ProgramCase& c : cases) {
    // The second generation branches unconditionally with JMP instead of BRZ on R0.
    for (DeviceType type : {DeviceType::VRZ, DeviceType::TORVA}) {
      // Every program is checked with the optimizer off and with passes 0xFF. The plain code and
      // the optimized code must write the same values.
      for (uint64_t passes : {uint64_t{0}, uint64_t{0xFF}}) {
        SCOPED_TRACE(std::string(c.name) + (passes ? ", optimized" : ", plain") + ", generation " +
                     std::to_string(static_cast<int>(type)));
        CompileBench bench(passes, type);
        const std::vector<Assembler> output = bench.compiler.compile(c.program).records;
        for (uint32_t dio : inputs) {
          SCOPED_TRACE(dio);
          EXPECT_EQ(dioWrites(output, dio), c.reference(dio));
        }
      }
    }
  }
}

TEST(CompilerUnary, StatementsBehindAReturnAreReportedAtTheirLineAndNotCompiled) {
  CompileBench bench(0);
  const std::vector<Assembler> output =
      bench.compiler.compile("var f(var a) {\n  var x;\n  return 5;\n  x = 2;\n  setDIO(9);\n}\nsetDIO(f(1));").records;
  EXPECT_EQ(bench.texts(), std::vector<std::string>{"1@4:this command will never be reached"});
  EXPECT_EQ(dioWrites(output, 0), std::vector<uint32_t>{5u});
}

TEST(CompilerUnary, ReturnOutsideAFunctionEndsTheCompilation) {
  CompileBench bench(0);
  std::string thrown;
  try {
    // The compile is expected to throw. If it does not, thrown stays empty and the check below
    // fails.
    bench.compiler.compile("setDIO(1);\nreturn 1;\nsetDIO(2);");
  } catch (const CompilerException& e) {
    thrown = e.what();
  }
  EXPECT_EQ(thrown, "Internal compiler error");
  EXPECT_EQ(bench.texts(), std::vector<std::string>{"0@2:return statement not in a function"});
}

// --- compile-time values ---

TEST(CompilerUnary, CompileTimeOperandsFold) {
  struct Case {
    const char* setup;
    const char* expression;
    std::string entry;
    std::vector<std::string> messages;
  };
  const std::string outOfRange = "1@1:undefined value, out of range";
  const std::vector<Case> cases = {
      {"", "-(3);", "const,4,-3.000000", {}},
      {"cvar c = 3;", "-c;", "const,4,-3.000000", {}},
      {"", "-(-2.5);", "const,4,2.500000", {}},
      {"", "~5;", "const,2,4294967290", {}},
      {"", "~0;", "const,2,4294967295", {}},
      {"", "~(-1);", "const,2,0", {}},
      {"", "~3000000000.0;", "const,2,1294967295", {}},
      {"", "~2.5;", "const,2,4294967293", {outOfRange}},
      {"", "~(-0.5);", "const,2,0", {outOfRange}},
      {"", "~1e10;", "const,2,2147483647", {outOfRange}},
      {"cvar c = 6;", "~c;", "const,2,4294967289", {}},
      {"", "!0;", "const,1,1", {}},
      {"", "!7;", "const,1,0", {}},
      {"", "!0.5;", "const,1,1", {}},
      {"", "!(-2);", "const,1,0", {}},
      {"cvar c = 0;", "!c;", "const,1,1", {}},
      {"", "!\"\";", "const,1,1", {}},
      {"", "!\"a\";", "const,1,0", {}},
      {"", "!!\"a\";", "const,1,1", {}},
      {"", "+3;", "const,4,3.000000", {}},
      {"", "+\"a\";", "string,5,a", {}},
      {"", "1 ? 5 : 7;", "const,4,5.000000", {}},
      {"", "0 ? 5 : 7;", "const,4,7.000000", {}},
      {"", "0.5 ? 5 : 7;", "const,4,7.000000", {}},
      {"", "(2 > 1) ? 5 : 7;", "const,4,5.000000", {}},
      {"", "1 ? \"s\" : 7;", "string,5,s", {}},
      {"cvar c = 2;", "c ? c : 7;", "cvar,4,2.000000", {}},
      {"wave w = rect(8, 0.5);", "!w;", "const,1,0", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    EvalBench bench;
    // An empty setup string is evaluated too, which leaves the root scope without extra names.
    bench.run(c.setup);
    const Compiler::ResultPtr result = evalFirst(bench, c.expression);
    EXPECT_EQ(entryOf(result), c.entry);
    // A folded operator emits no records; its value is the compile-time entry alone.
    EXPECT_TRUE(result->code.empty());
    EXPECT_EQ(bench.texts(), c.messages);
  }
}

TEST(CompilerUnary, CompileTimeChoiceEvaluatesTheOtherAlternativeFirst) {
  // Both alternatives assign the cvar; the chosen one's assignment is the one that stays.
  struct Case {
    const char* expression;
    double k;
  };
  // Both alternatives assign k, and the value chosen is the last one evaluated. 1 therefore leaves
  // k at 1, and 0 leaves it at 2.
  for (const Case& c : {Case{"1 ? (k = 1) : (k = 2);", 1.0}, Case{"0 ? (k = 1) : (k = 2);", 2.0}}) {
    SCOPED_TRACE(c.expression);
    EvalBench bench;
    bench.run("cvar k = 0;");
    evalFirst(bench, c.expression);
    EXPECT_EQ(bench.root->getCvarValue("k", true).value.toDouble(), c.k);
  }
}

/// What the value not chosen does is undone: it is evaluated only for its messages.
TEST(CompilerUnary, CompileTimeChoiceLeavesNoTraceOfTheValueNotChosen) {
  struct Case {
    const char* name;
    const char* program;
    std::vector<uint32_t> writes;
  };
  // The rows that call g reset c after the definition, because defining g already ran its body
  // once and set c to 7. Whatever g does when not chosen, including a port write, must leave no
  // trace in the run.
  const std::vector<Case> cases = {
      {"an assignment not chosen", "cvar c = 0;\nvar y = 1 ? 5 : (c = 7);\nsetDIO(c);\nsetDIO(y);", {0u, 5u}},
      {"an assignment not chosen, on the true side", "cvar c = 0;\nvar y = 0 ? (c = 7) : 6;\nsetDIO(c);\nsetDIO(y);",
       {0u, 6u}},
      {"an increment not chosen", "cvar c = 3;\nvar y = 0 ? c++ : 2;\nsetDIO(c);\nsetDIO(y);", {3u, 2u}},
      {"the chosen assignment stays", "cvar c = 0;\nvar y = 1 ? (c = 7) : (c = 8);\nsetDIO(c);", {7u}},
      {"inside a nested scope", "cvar c = 0;\nvar x = getDIO();\nif (1) {\n  x = 0 ? (c = 4) : 1;\n}\nsetDIO(c);",
       {0u}},
      // The definition's own check runs the body once already, hence the reset of c.
      {"a function that writes a cvar, chosen",
       "cvar c = 0;\ncvar g() {\n  c = 7;\n  return 1;\n}\nc = 0;\nvar y = 0 ? 5 : g();\nsetDIO(c);", {7u}},
      {"a function that writes a cvar, not chosen",
       "cvar c = 0;\ncvar g() {\n  c = 7;\n  return 1;\n}\nc = 0;\nvar y = 1 ? 5 : g();\nsetDIO(c);", {0u}},
      {"a function that writes a cvar, not chosen, inside a nested scope",
       "cvar c = 0;\ncvar g() {\n  c = 7;\n  return 1;\n}\nc = 0;\nvar x = getDIO();\nif (1) {\n  x = 1 ? 5 : g();\n}\n"
       "setDIO(c);",
       {0u}},
      {"a function that writes the port, not chosen",
       "var g() {\n  setDIO(9);\n  return 1;\n}\nvar y = 1 ? 5 : g();\nsetDIO(y);", {5u}},
  };
  for (const Case& c : cases) {
    for (DeviceType type : {DeviceType::VRZ, DeviceType::TORVA}) {
      for (uint64_t passes : {uint64_t{0}, uint64_t{0xFF}}) {
        SCOPED_TRACE(std::string(c.name) + (passes ? ", optimized" : ", plain") + ", generation " +
                     std::to_string(static_cast<int>(type)));
        CompileBench bench(passes, type);
        const std::vector<Assembler> output = bench.compiler.compile(c.program).records;
        // Each row must compile cleanly on both generations and with both optimizer settings
        // before its writes are compared.
        EXPECT_FALSE(bench.compiler.errorOccurred()) << testing::PrintToString(bench.texts());
        EXPECT_EQ(dioWrites(output, 0), c.writes);
      }
    }
  }
}

TEST(CompilerUnary, CompileTimeChoiceOfNoValueOrSeveralValues) {
  struct Case {
    const char* name;
    Expression::Ptr_t chosen;
    std::string entry;
  };
  // Built by hand rather than parsed: an argument list holding 1 and 2, and a call setID(1), used
  // as the chosen middle value.
  auto list = makeNode(eARGLIST, 1);
  list->children = {numberNode(1, 1), numberNode(2, 1)};
  auto call = compiler_test_bench::makeNode(eFUNCTIONCALL, 1);
  auto name = makeNode(eVARIABLE, 1);
  name->text = "setID";
  call->children = {name, numberNode(1, 1)};
  const std::vector<Case> cases = {
      {"several values: the last one, of no type", list, "notype,4,2.000000"},
      {"no value: an entry of no type", call, "notype,0,-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EvalBench bench;
    auto command = makeNode(eCOMMAND, 1);
    // The children are the condition, the value for true and the value for false. The condition 1
    // always chooses c.chosen.
    command->commandType = eCONDEXPR;
    command->children = {numberNode(1, 1), c.chosen, numberNode(3, 1)};
    EXPECT_EQ(entryOf(bench.compiler.evaluate(command, bench.root)), c.entry);
    EXPECT_TRUE(bench.texts().empty()) << testing::PrintToString(bench.texts());
  }
}

TEST(CompilerUnary, OnlyTheConditionalExpressionIsAnElement) {
  // Whether f is called in the condition, in one alternative or in both, exactly one report
  // element is added, and it carries the result's text.
  for (const char* expression : {"f(x) ? a : b;", "c ? f(a) : b;", "c ? a : f(b);", "1 ? f(a) : f(b);"}) {
    SCOPED_TRACE(expression);
    EvalBench bench;
    bench.run(kVars);
    const std::size_t before = bench.compiler.report().elements().size();
    const Compiler::ResultPtr result = evalFirst(bench, expression);
    const std::vector<Element>& elements = bench.compiler.report().elements();
    ASSERT_EQ(elements.size(), before + 1);
    EXPECT_EQ(elements.back().code, result->text);
  }
}

TEST(CompilerUnary, ValueNotChosenAddsNoElementAndKeepsTheLookaheadFlags) {
  // The argument's call would be an element of its own, besides the outer call's.
  for (const char* expression : {"1 ? a : f(f(b));", "0 ? f(f(b)) : a;"}) {
    SCOPED_TRACE(expression);
    EvalBench bench;
    bench.run(kVars);
    const std::size_t before = bench.compiler.report().elements().size();
    const Compiler::ResultPtr result = evalFirst(bench, expression);
    const std::vector<Element>& elements = bench.compiler.report().elements();
    ASSERT_EQ(elements.size(), before + 1);
    EXPECT_EQ(elements.back().code, result->text);
    // 1 ? a : ... and 0 ? ... : a both reduce to a single copy from a's register, R5. The calls to
    // f not chosen leave no records.
    ASSERT_EQ(entryOf(result).rfind("var,R", 0), 0u);
    EXPECT_EQ(listing(result),
              std::vector<std::string>{"addi R" + std::to_string(result->values.front().reg) + ", R5, 0"});
  }
  for (bool outer : {false, true}) {
    SCOPED_TRACE(outer);
    EvalBench bench;
    bench.run("cvar k = 0;");
    // The scope's lookahead flag is set to each value before the evaluation. It must read the same
    // afterwards, for both false and true.
    bench.root->setLookahead(outer);
    evalFirst(bench, "1 ? 2 : (k = 3);");
    EXPECT_EQ(bench.root->getLookahead(), outer);
  }
}

TEST(CompilerUnary, CompileTimeChoiceKeepsOnlyTheChosenCode) {
  EvalBench bench;
  bench.run(kVars);
  // The other alternative's records are dropped, the chosen call's records kept.
  const Compiler::ResultPtr result = evalFirst(bench, "1 ? setDIO(a) : setDIO(b);");
  // Only the chosen setDIO(a) survives, as a store of R5 to the DIO address.
  EXPECT_EQ(listing(result), std::vector<std::string>{"st R5, 32"});
  EXPECT_EQ(result->text, "(1) ? setDIO(a) : setDIO(b)");
}

TEST(CompilerUnary, NegatingAWaveScalesItByMinusOne) {
  EvalBench bench;
  bench.run("wave w = rect(8, 0.5);");
  const std::string source = bench.root->getWaveValue("w", true).value.toString();
  const Compiler::ResultPtr result = evalFirst(bench, "-w;");
  ASSERT_EQ(result->values.size(), 1u);
  EXPECT_EQ(result->values.front().varType, VAR_TYPE_WAVE);
  const std::string negated = result->values.front().value.toString();
  // Negation creates a new waveform, not the source. That waveform is a "scale" of the source by
  // -1.
  EXPECT_NE(negated, source);
  const std::shared_ptr<Waveform> waveform = bench.wavetable->getWaveform(negated);
  ASSERT_TRUE(waveform);
  EXPECT_EQ(waveform->generator, "scale");
  ASSERT_EQ(waveform->arguments.size(), 2u);
  EXPECT_EQ(waveform->arguments[0].toString(), source);
  EXPECT_EQ(waveform->arguments[1].toDouble(), -1.0);
  // The result keeps the operand's text, "w", without a minus sign.
  EXPECT_EQ(result->text, "w");
  EXPECT_TRUE(bench.texts().empty()) << testing::PrintToString(bench.texts());
}

// --- texts and report elements ---

TEST(CompilerUnary, ConditionalExpressionTextNamesTheTrueValueFirst) {
  // Whether c is a var, const 0 or const 1, the text and the report element are the same. Every
  // record the expression emits is attributed to that element.
  for (const char* setup : {"var c = getDIO();", "const c = 0;", "const c = 1;"}) {
    SCOPED_TRACE(setup);
    EvalBench bench;
    bench.run(std::string(setup) + "\nvar a = getDIO();\nvar b = getDIO();");
    const Compiler::ResultPtr result = evalFirst(bench, "c ? a : b;");
    EXPECT_EQ(result->text, "(c) ? a : b");
    const std::vector<Element>& elements = bench.compiler.report().elements();
    ASSERT_FALSE(elements.empty());
    EXPECT_EQ(elements.back().code, "(c) ? a : b");
    EXPECT_EQ(elements.back().id, result->reportId);
    for (const AsmEntry& entry : result->code) EXPECT_EQ(entry.elementId, result->reportId);
  }
}

TEST(CompilerUnary, UnaryOperatorsKeepTheOperandsText) {
  EvalBench bench;
  bench.run(kVars);
  for (const char* expression : {"-x;", "~x;", "!x;", "+x;", "-(3);", "!\"a\";"}) {
    SCOPED_TRACE(expression);
    // Strips the leading operator and the trailing semicolon. For example, "-(3);" has size 5, so
    // substr(1, 3) gives "(3)".
    const std::string operand = std::string(expression).substr(1, std::string(expression).size() - 2);
    const std::size_t before = bench.compiler.report().elements().size();
    // The operand is evaluated again on its own. Its text must equal that of the whole unary
    // expression, and neither evaluation may add a report element.
    EXPECT_EQ(evalFirst(bench, expression)->text, evalFirst(bench, operand + ";")->text);
    EXPECT_EQ(bench.compiler.report().elements().size(), before);
  }
}

TEST(CompilerUnary, ReturnIsAnElementAtItsOwnLine) {
  EvalBench bench;
  bench.run("void main() {\n  setDIO(1);\n  return;\n}");
  const std::vector<Element>& elements = bench.compiler.report().elements();
  const auto found = std::find_if(elements.begin(), elements.end(), [](const Element& e) { return e.code == "return"; });
  ASSERT_NE(found, elements.end());
  EXPECT_EQ(found->lineNr, 3);
  EXPECT_EQ(found->type, Element::INST);
}

TEST(CompilerUnary, ReturnedValuesBecomeTheCallsValue) {
  struct Case {
    const char* program;
    const char* call;
    std::string entry;
  };
  const std::vector<Case> cases = {
      {"const k() {\n  return 5;\n}", "k();", "const,4,5.000000"},
      {"cvar k(const n) {\n  return n + 1;\n}", "k(2);", "cvar,4,3.000000"},
      {"string s() {\n  return \"abc\";\n}", "s();", "string,5,abc"},
      {"wave w() {\n  return \"fromfile\";\n}", "w();", "wave,5,fromfile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    EvalBench bench;
    // Registers a waveform named "fromfile", so that the string returned by w() names a known
    // waveform.
    bench.wavetable->newFileWaveform("fromfile", "/nonexistent/fromfile.csv", WaveformKind::eCSVFILE);
    bench.run(c.program);
    EXPECT_EQ(entryOf(evalFirst(bench, c.call)), c.entry);
    EXPECT_TRUE(bench.texts().empty()) << testing::PrintToString(bench.texts());
  }
}

// --- messages ---

TEST(CompilerUnary, WrongOperandsAreReportedAtTheirLine) {
  struct Case {
    const char* program;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"var y;\n-\"a\";", "0@2:only const or var types can be negated, string given"},
      {"var y;\n-setDIO(1);", "0@2:only const or var types can be negated, void given"},
      {"var y;\n~\"a\";", "0@2:only const or var types can be inverted, string given"},
      {"wave w = rect(8, 0.5);\n~w;", "0@2:only const or var types can be inverted, wave given"},
      {"var y;\n!setDIO(1);", "0@2:const or var types can be logically inverted, void given"},
      {"var y;\n\"a\" ? 1 : 2;", "0@2:conditional expression expects a var, cvar or const argument"},
      {"var x = getDIO();\nx ? \"a\" : 2;", "0@2:can't modify a string variable depending on a var"},
      {"var x = getDIO();\nx ? 1 : setDIO(1);", "0@2:can't modify a void variable depending on a var"},
      {"var x = getDIO();\nx ? setID(1) : 1;", "0@2:can't modify a notype variable depending on a var"},
      {"var f() {\n  return;\n}", "0@2:expected a return value of type var but no value given"},
      {"const f() {\n  return getDIO();\n}", "0@2:expected a return value of type const, var given"},
      {"cvar f() {\n  return \"a\";\n}", "0@2:expected a return value of type cvar, string given"},
      {"string f() {\n  return 1;\n}", "0@2:expected a return value of type string, const given"},
      {"var f() {\n  return \"a\";\n}", "0@2:expected a return value of type var, string given"},
      {"wave f() {\n  return 1;\n}", "0@2:expected a return value of type wave, const given"},
      {"void f() {\n  return 1;\n}", "0@2:expected no return value but value of type const given"},
      {"wave f() {\n  return \"nowave\";\n}", "0@2:no waveform with the name 'nowave' found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    EvalBench bench;
    bench.run(c.program);
    // Only the first message is compared; later follow-on messages are allowed.
    const std::vector<std::string> texts = bench.texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), c.message) << testing::PrintToString(texts);
    EXPECT_TRUE(bench.compiler.errorOccurred());
  }
}

TEST(CompilerUnary, FailedExpressionsGiveTheirDocumentedResults) {
  EvalBench bench;
  bench.run(kVars);
  // An operand of the wrong kind is returned as it is; a refused alternative empties the
  // whole result.
  const Compiler::ResultPtr list = evalFirst(bench, "-\"a\";");
  // A string operand of "-" passes through as the string entry itself.
  EXPECT_EQ(entryOf(list), "string,5,a");
  const Compiler::ResultPtr refused = evalFirst(bench, "x ? \"a\" : 2;");
  EXPECT_TRUE(refused->values.empty());
  EXPECT_TRUE(refused->code.empty());
  // A refused alternative leaves no values, no records and no report element id.
  EXPECT_EQ(refused->reportId, -1);
  // A condition of the wrong kind still makes an element, without text.
  const Compiler::ResultPtr wrong = evalFirst(bench, "\"s\" ? 1 : 2;");
  EXPECT_TRUE(wrong->values.empty());
  EXPECT_EQ(wrong->text, "");
  // A condition of the wrong kind still gets a report id, but its text stays empty.
  EXPECT_NE(wrong->reportId, -1);
}

TEST(CompilerUnary, MissingOperandsAreNamedNone) {
  struct Case {
    CommandType kind;
    std::string message;
  };
  const std::vector<Case> cases = {
      {eNEG, "0@4:only const or var types can be negated, none given"},
      {eINV, "0@4:only const or var types can be inverted, none given"},
      {eNOT, "0@4:const or var types can be logically inverted, none given"},
      {eCONDEXPR, "0@4:conditional expression expects a var, cvar or const argument"},
      {eRETURN, "0@4:invalid return argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EvalBench bench;
    // A type name evaluates to nothing.
    Expression::Ptr_t command = makeNode(eCOMMAND, 4);
    command->commandType = c.kind;
    // An eVARIABLETYPE child yields no value, so each operator's message names the operand "none".
    // The messages are kind 0 at the node's line, 4.
    command->children = {makeNode(eVARIABLETYPE, 4)};
    const Compiler::ResultPtr result = bench.compiler.evaluate(command, bench.root);
    ASSERT_TRUE(result);
    // Every kind, eRETURN included, returns a result that holds no values.
    EXPECT_TRUE(result->values.empty());
    EXPECT_EQ(bench.texts(), std::vector<std::string>{c.message});
  }
}

}  // namespace compiler_unary_test
}  // namespace quelmar

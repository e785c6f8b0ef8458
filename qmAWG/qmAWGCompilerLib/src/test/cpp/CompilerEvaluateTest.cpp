// The evaluation dispatcher, the statements it hands on, function definitions and calls
// (user functions inlined, built-ins through the built-in table).
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "AWGCompilerConfig.h"
#include "AWGAssemblerTables.h"
#include "Compiler.h"
#include "CompilerTestBench.h"
#include "CompilerExceptions.h"
#include "Constants.h"
#include "CustomFunctions.h"
#include "EvalResults.h"
#include "Expression.h"
#include "OptimizerTestMachine.h"
#include "ProgramReport.h"
#include "Resources.h"
#include "Wavetable.h"

namespace quelmar {
namespace compiler_evaluate_test {

// Fixes optimizerPasses and configWord for every run in this file, before any program is compiled.
struct Bench : compiler_test_bench::EvalBench {
  Bench() {
    config.optimizerPasses = 0xFF;
    config.configWord = 2;
  }
};

Expression::Ptr_t node(ExpressionType type, int32_t line = 4) { return compiler_test_bench::makeNode(type, line); }

// Wraps inner in depth calls of function and closes the statement, so nested("sqrt", 2, "16")
// gives "sqrt(sqrt(16));".
std::string nested(const std::string& function, int depth, const std::string& inner) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += function + "(";
  text += inner;
  return text + std::string(static_cast<std::size_t>(depth), ')') + ";";
}

// Runs the code on the optimizer test machine with the given inputs and returns its stores as
// (address, value) pairs; a fault fails the test. In the cases below, setDIO shows up as a store
// to 32, and getDIO reads input 32.
std::vector<std::pair<int32_t, uint32_t>> stores(const std::vector<AsmEntry>& code,
                                                 const std::map<int32_t, uint32_t>& input = {}) {
  const optimizer_test::Outcome run = optimizer_test::runProgram(code, input);
  EXPECT_EQ(run.fault, "");
  return run.stores;
}

// Counts the entries with the given opcode; used below to see how many register copies a call
// made.
std::size_t countOpcode(const std::vector<AsmEntry>& code, uint32_t opcode) {
  std::size_t count = 0;
  for (const AsmEntry& entry : code) count += entry.instruction.opcode == opcode;
  return count;
}

constexpr uint32_t kOpcodeAddi = impl::opcode::kAddi;

TEST(CompilerEvaluate, NestingIsLimitedTo499Evaluations) {
  {
    Bench bench;
    // 498 calls around a literal: 499 nested evaluations.
    const Compiler::ResultPtr result = bench.run(nested("sqrt", 498, "16"));
    ASSERT_TRUE(result);
    ASSERT_EQ(result->values.size(), 1u);
    EXPECT_DOUBLE_EQ(result->values[0].value.toDouble(), 1.0);
  }
  {
    Bench bench;
    // Parsing is done apart from evaluation, so the throw can only come from evaluating one level
    // too deep.
    const Compiler::ExprPtr tree = bench.compiler.parse(nested("sqrt", 499, "16"));
    try {
      bench.compiler.evaluate(tree, bench.root);
      ADD_FAILURE() << "no limit";
    } catch (const CompilerException& e) {
      EXPECT_STREQ(e.what(),
                   "Internal compiler error: Recursion depth limit (500) exceeded during program evaluation: "
                   "statements or expressions at line 1 nest deeper than 500 levels (each operator of a long "
                   "expression and each call nests one more); split them");
    }
    // The count is back where it was: the same compiler evaluates again.
    EXPECT_TRUE(bench.compiler.evaluate(bench.compiler.parse("sqrt(16);"), bench.root));
  }
}

TEST(CompilerEvaluate, RecursiveFunctionEndsAtTheDepthLimit) {
  Bench bench;
  // f calls itself, and since user calls are inlined, each call nests one level deeper until the
  // depth limit throws.
  EXPECT_THROW(bench.run("void f() {\n  f();\n}\nf();"), CompilerException);
}

TEST(CompilerEvaluate, KindsWithoutEvaluator) {
  Bench bench;
  // A null tree and an eVARIABLETYPE node both evaluate to no result, while ePARAMLIST is an
  // internal error.
  EXPECT_FALSE(bench.compiler.evaluate(nullptr, bench.root));
  EXPECT_FALSE(bench.compiler.evaluate(node(eVARIABLETYPE), bench.root));
  try {
    bench.compiler.evaluate(node(ePARAMLIST), bench.root);
    ADD_FAILURE();
  } catch (const CompilerException& e) {
    EXPECT_STREQ(e.what(), "Internal compiler error: type ePARAMLIST should never need to be evaluated.");
  }
  auto label = node(eLABEL);
  auto name = node(eVARIABLE);
  name->text = "here";
  label->children = {name};
  // A label evaluates to a single label instruction that carries the name of its child.
  const Compiler::ResultPtr result = bench.compiler.evaluate(label, bench.root);
  ASSERT_TRUE(result);
  ASSERT_EQ(result->code.size(), 1u);
  EXPECT_EQ(result->code[0].instruction.opcode, kOpcodeLabel);
  EXPECT_EQ(result->code[0].instruction.label, "here");
  EXPECT_EQ(bench.compiler.currentLine(), 4);
}

TEST(CompilerEvaluate, UnsupportedStatementsAreErrorsWithAnEmptyResult) {
  struct Case {
    CommandType kind;
    std::string message;
  };
  // Each unsupported kind gives an error at the command's line and an empty result instead of a
  // throw.
  const std::vector<Case> cases = {{eCONTINUE, "0@4:continue statement is not supported"},
                                   {eBREAK, "0@4:break statement is not supported"},
                                   {eNOCMD, "0@4:expected a command"}};
  for (const Case& c : cases) {
    Bench bench;
    auto command = node(eCOMMAND);
    command->commandType = c.kind;
    const Compiler::ResultPtr result = bench.compiler.evaluate(command, bench.root);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->values.empty());
    EXPECT_TRUE(result->code.empty());
    EXPECT_EQ(bench.texts(), std::vector<std::string>{c.message});
  }
}

TEST(CompilerEvaluate, DefinitionMessages) {
  struct Case {
    const char* name;
    const char* program;
    std::vector<std::string> messages;
  };
  const std::vector<Case> cases = {
      {"predefined name", "void playWave() { setDIO(1); }",
       {"0@1:function 'playWave' is a predefined function and cannot be overwritten"}},
      {"math name", "const sqrt(const x) { return x; }",
       {"0@1:function 'sqrt' is a predefined function and cannot be overwritten"}},
      {"no body", "void f() {}", {"1@1:function 'void f()' is empty"}},
      {"no body with parameters", "var g(var a, cvar b) {}", {"1@1:function 'var g(var, cvar)' is empty"}},
      {"var parameter of a const function", "const g(var a) {}",
       {"0@1:function 'g' can't have a var argument with a const return value"}},
      {"same signature twice", "void f(var a) {}\nvoid f(var b) {}",
       {"1@1:function 'void f(var)' is empty", "0@2:tried to define 'f' but it is already defined"}},
      {"const and var select alike", "void f(var a) {}\nvoid f(const b) {}",
       {"1@1:function 'void f(var)' is empty", "0@2:tried to define 'f' but it is already defined"}},
      {"other signature", "void f(var a) { setDIO(a); }\nvoid f(string s) { setDIO(1); }", {}},
      {"no return", "const f() {\n  setDIO(1);\n}\n", {"0@3:function 'f' reaches end without returning a const"}},
      {"repeated parameter", "void f(var a, var a) { setDIO(1); }",
       {"0@1:tried to define 'a' but it is already defined"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    const Compiler::ResultPtr result = bench.run(c.program);
    ASSERT_TRUE(result);
    // Definitions alone emit no code, whether they are accepted or refused.
    EXPECT_TRUE(result->code.empty());
    EXPECT_EQ(bench.texts(), c.messages);
  }
}

TEST(CompilerEvaluate, NonMainBodiesAreCheckedAtTheDefinitionButEmitNothing) {
  Bench bench;
  // x is unknown where the body is checked, even though f is never called.
  const Compiler::ResultPtr result = bench.run("void f() {\n  setDIO(x);\n}");
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->code.empty());
  EXPECT_EQ(bench.texts(), (std::vector<std::string>{
                              "0@2:tried to access unknown variable 'x'",
                              "0@2:function 'setDIO' expects a single const, cvar or var argument"}));
  // Only calls make report elements.
  EXPECT_TRUE(bench.compiler.report().elements().empty());
}

TEST(CompilerEvaluate, MainIsEvaluatedWhereItIsDefined) {
  Bench bench;
  const Compiler::ResultPtr result = bench.run("void main() {\n  setDIO(3);\n}");
  ASSERT_TRUE(result);
  // main runs in place without a call, so the single store is setDIO's 3.
  EXPECT_EQ(stores(result->code), (std::vector<std::pair<int32_t, uint32_t>>{{32, 3}}));
}

TEST(CompilerEvaluate, ArgumentsBindToParametersByKind) {
  struct Case {
    const char* name;
    const char* program;
    std::map<int32_t, uint32_t> input;
    uint32_t stored;
    std::size_t addis;
  };
  const std::vector<Case> cases = {
      // A var argument is copied into the parameter's register once.
      {"var from var", "void f(var v) {\n  setDIO(v);\n}\nf(getDIO());", {{32, 77}}, 77, 1},
      // A constant is loaded into it, and setDIO of the register stores it.
      {"var from const", "void f(var v) {\n  setDIO(v);\n}\nf(5);", {}, 5, 1},
      {"const from const", "void f(const c) {\n  setDIO(c);\n}\nf(3);", {}, 3, 1},
      {"cvar from const", "void f(cvar c) {\n  setDIO(c);\n}\nf(4);", {}, 4, 1},
      {"nested calls pass the register on", "void f(var v) { setDIO(v); }\nvoid g(var w) { f(w); }\ng(getDIO());",
       {{32, 9}}, 9, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    const Compiler::ResultPtr result = bench.run(c.program);
    ASSERT_TRUE(result);
    EXPECT_TRUE(bench.texts().empty()) << testing::PrintToString(bench.texts());
    EXPECT_EQ(stores(result->code, c.input), (std::vector<std::pair<int32_t, uint32_t>>{{32, c.stored}}));
    // Each parameter binding costs one addi, and passing g's w on to f adds a second.
    EXPECT_EQ(countOpcode(result->code, kOpcodeAddi), c.addis);
  }
}

TEST(CompilerEvaluate, CallsThatFindNoFittingFunction) {
  struct Case {
    const char* name;
    const char* program;
    std::vector<std::string> messages;
  };
  // When no overload fits, the error names the call's argument kinds and lists each candidate as
  // its own tab-indented message. A var argument for a const parameter names that parameter. A
  // string argument picks the string overload over the cvar one without any message.
  const std::vector<Case> cases = {
      {"no signature fits", "void f(const c) { setDIO(c); }\nvoid f(string s) { setDIO(1); }\nf(\"a\", 1);",
       {"0@3:function 'f(string, const)' not found, possible alternatives are", "0@3:\tf(const)",
        "0@3:\tf(string)"}},
      {"var for a const", "void f(const c) { setDIO(c); }\nf(getDIO());",
       {"0@2:invalid argument type var in function 'f'; expects argument 'c' to be const"}},
      {"the string overload", "void f(cvar c) { setDIO(c); }\nvoid f(string s) { setDIO(2); }\nf(\"a\");", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    ASSERT_TRUE(bench.run(c.program));
    EXPECT_EQ(bench.texts(), c.messages);
  }
}

TEST(CompilerEvaluate, UserCallIsOneReportElementOverItsInlinedCode) {
  Bench bench;
  const Compiler::ResultPtr result = bench.run("void f(var v) {\n  setDIO(v);\n}\nf(2);");
  ASSERT_TRUE(result);
  const std::vector<Element>& elements = bench.compiler.report().elements();
  ASSERT_EQ(elements.size(), 1u);
  EXPECT_EQ(elements[0].type, Element::FUNC);
  EXPECT_EQ(elements[0].code, "f(2)");
  EXPECT_EQ(elements[0].lineNr, 4);
  EXPECT_EQ(elements[0].scope, "global");
  ASSERT_FALSE(result->code.empty());
  // Every entry except the last, the return label, belongs to that element.
  for (std::size_t i = 0; i + 1 < result->code.size(); ++i) EXPECT_EQ(result->code[i].elementId, elements[0].id);
  // The inlined body ends at the call's return label, which follows the element.
  EXPECT_EQ(result->code.back().instruction.opcode, kOpcodeLabel);
  EXPECT_EQ(result->code.back().instruction.label.rfind("ret", 0), 0u);
}

TEST(CompilerEvaluate, BuiltinCallTextReportElementAndGeneratedWaveform) {
  Bench bench;
  // Eleven arguments, one more than the waveform's function text shows.
  const Compiler::ResultPtr result = bench.run("vect(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11);");
  ASSERT_TRUE(result);
  ASSERT_TRUE(result->waveform);
  EXPECT_EQ(result->text, "vect(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11)");
  // The waveform's function text keeps the first ten arguments and ends with " ...", while
  // result->text keeps all eleven. With exactly ten, below, nothing is cut.
  EXPECT_EQ(result->waveform->function, "vect(1, 2, 3, 4, 5, 6, 7, 8, 9, 10 ...)");
  const std::vector<Element>& elements = bench.compiler.report().elements();
  ASSERT_EQ(elements.size(), 1u);
  EXPECT_EQ(elements[0].type, Element::INST);
  EXPECT_EQ(elements[0].code, result->text);
  // The built-in call's result points at its INST report element.
  EXPECT_EQ(result->reportId, elements[0].id);

  Bench ten;
  const Compiler::ResultPtr shorter = ten.run("vect(1, 2, 3, 4, 5, 6, 7, 8, 9, 10);");
  ASSERT_TRUE(shorter && shorter->waveform);
  EXPECT_EQ(shorter->waveform->function, "vect(1, 2, 3, 4, 5, 6, 7, 8, 9, 10)");
}

TEST(CompilerEvaluate, NodeWritesAreListedOnce) {
  Bench bench;
  // Two setInt writes go to the same path, with a setDIO between them.
  ASSERT_TRUE(bench.run("setInt(\"oscs/0/freq\", 5);\nsetDIO(1);\nsetInt(\"oscs/0/freq\", 6);"));
  const int32_t address = bench.compiler.customFunctions().lastNodeAddress;
  ASSERT_GE(address, 0);
  // The setInt address appears only once in usedNodes, even though it is written twice.
  EXPECT_EQ(bench.compiler.usedNodes(), (std::vector<int32_t>{address, 2}));
}

TEST(CompilerEvaluate, ANodeWriteInCodeThatNeverRunsIsNotListed) {
  Bench unused;
  // f is defined but never called, so its setInt lists nothing.
  ASSERT_TRUE(unused.run("void f() {\n  setInt(\"oscs/0/freq\", 5);\n}\nsetDIO(1);"));
  EXPECT_EQ(unused.compiler.usedNodes(), std::vector<int32_t>{});

  Bench excluded;
  // The branch holding setInt sits under a condition that is never true, and nothing is listed.
  ASSERT_TRUE(excluded.run("if (1 == 0) {\n  setInt(\"oscs/0/freq\", 5);\n} else {\n  setDIO(1);\n}"));
  EXPECT_EQ(excluded.compiler.usedNodes(), std::vector<int32_t>{});

  Bench called;
  ASSERT_TRUE(called.run("void f() {\n  setInt(\"oscs/0/freq\", 5);\n}\nf();"));
  // Once f is called, its inlined setInt lists the address just as a top-level write does.
  EXPECT_EQ(called.compiler.usedNodes(), (std::vector<int32_t>{called.compiler.customFunctions().lastNodeAddress, 2}));
}

TEST(CompilerEvaluate, ValueErrorsInsideFunctionsAreReportedAtTheOutermostCall) {
  // playWave refuses the name it is given; inside functions the error moves out to the
  // call that passed the name in as a plain variable.
  struct Case {
    const char* name;
    const char* program;
    int32_t line;
  };
  const std::vector<Case> cases = {
      {"top level", "\nplayWave(\"nowave\");", 2},
      {"one call", "void f(string s) {\n  playWave(s);\n}\nf(\"nowave\");", 4},
      {"two calls", "void f(string s) {\n  playWave(s);\n}\nvoid g(string t) {\n  f(t);\n}\n\ng(\"nowave\");", 8},
      // No parameter of the function passed the name in: the error stays in the body.
      {"a literal argument", "void f(string s) {\n  playWave(\"nowave\");\n}\nf(\"other\");", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    // Errors here are messages, not exceptions.
    ASSERT_NO_THROW(bench.run(c.program));
    bool found = false;
    for (const CompilerMessage& m : bench.compiler.messages())
      found = found || (m.kind == CompilerMessage::ERROR && m.line == c.line && m.text == "waveform 'nowave' does not exist");
    EXPECT_TRUE(found) << testing::PrintToString(bench.texts());
  }
}

// Each refused value names the argument it concerns, counted from 0 in the call's own
// list: inside functions the error moves out exactly as far as that argument was passed
// in as a plain variable, whatever the other arguments are.
TEST(CompilerEvaluate, ValueErrorsFollowTheArgumentTheyConcern) {
  const std::string registers = "void f(const r, const v) {\n  setUserReg(r, v);\n}\n";
  const std::string ramp = "void f(const s, const e) {\n  playWave(ramp(32, s, e));\n}\n";
  const std::string indexed =
      "wave w = zeros(64);\nvoid f(const o, const l, const r) {\n  playWaveIndexed(w, o, l, r);\n}\n";
  const std::string channel = "wave w = zeros(64);\nvoid f(const c) {\n  playWave(c, w);\n}\n";
  const std::string range = "setUserReg register must be in the range of 0 to 15";
  const std::string level = "argument 2 of ramp is out of the allowed range of -1.0 to 1.0";
  const std::string offset = "playWaveIndexed offset is higher than the waveform length itself";
  struct Case {
    const char* name;
    std::string program;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"register number passed on", registers + "void g(const a) {\n  f(a, 1);\n}\ng(20);", "7:" + range},
      {"value passed on, literal register number", registers + "void g(const a) {\n  f(20, a);\n}\ng(1);",
       "5:" + range},
      {"the only argument", "void f(const r) {\n  getUserReg(r);\n}\nf(16);",
       "4:getUserReg register arguments must be in the range of 0 to 15"},
      {"waveform function: refused level passed on", ramp + "void g(const x) {\n  f(x, 0);\n}\ng(2);", "7:" + level},
      {"waveform function: other argument passed on", ramp + "void g(const x) {\n  f(2, x);\n}\ng(0);", "5:" + level},
      {"indexed play with rate: offset passed on", indexed + "void g(const x) {\n  f(x, 8, 0);\n}\ng(100);",
       "8:" + offset},
      {"indexed play with rate: length passed on", indexed + "void g(const x) {\n  f(100, x, 0);\n}\ng(8);",
       "6:" + offset},
      {"play channel passed on", channel + "void g(const x) {\n  f(x);\n}\ng(3);",
       "8:can't play channel 3, valid values for channel are from 1 to 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    ASSERT_NO_THROW(bench.run(c.program));
    std::vector<std::string> errors;
    for (const CompilerMessage& m : bench.compiler.messages())
      if (m.kind == CompilerMessage::ERROR) errors.push_back(std::to_string(m.line) + ":" + m.text);
    EXPECT_EQ(errors, std::vector<std::string>{c.error});
  }
}

}  // namespace compiler_evaluate_test
}  // namespace quelmar

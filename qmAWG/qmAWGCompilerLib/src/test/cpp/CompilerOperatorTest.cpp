// The operator dispatch: which handler each operator reaches, the texts, the operators
// without handler and the report element of an expression.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "AWGCompilerConfig.h"
#include "Compiler.h"
#include "CompilerTestBench.h"
#include "Constants.h"
#include "EvalResults.h"
#include "Expression.h"
#include "ProgramReport.h"
#include "Resources.h"
#include "Wavetable.h"

namespace quelmar {
namespace compiler_operator_test {

// The cvar x is declared and set to 4 so that the increments and the assignment have a target.
struct Bench : compiler_test_bench::EvalBench {
  Bench() {
    root->declareCvar("x", VALUE_TYPE_NONE);
    root->setCvarValue("x", VALUE_TYPE_NONE, 4);
  }
};

Expression::Ptr_t node(ExpressionType type, int32_t line) { return compiler_test_bench::makeNode(type, line); }

Expression::Ptr_t number(double value, int32_t line) { return compiler_test_bench::numberNode(value, line); }

// The kind is a plain integer cast to OperatorType, so tests can build a node whose kind has no
// named operator, such as 30.
Expression::Ptr_t operation(int32_t kind, Expression::Ptr_t left, Expression::Ptr_t right, int32_t line) {
  auto made = node(eOPERATOR, line);
  made->operatorType = static_cast<OperatorType>(kind);
  made->children = {std::move(left), std::move(right)};
  return made;
}

// NaN marks a case whose folded value is not checked; the loop tests this with std::isnan.
const double kAnyValue = std::numeric_limits<double>::quiet_NaN();

// Each operator reaches its handler: the fold of two constants, the text of the expression
// and one report element for the whole of it.
TEST(CompilerOperator, EachOperatorReachesItsHandler) {
  struct Case {
    const char* program;
    double value;
    const char* text;
  };
  // Each expected value is the same operator folded in C++. For example, 7 / 2 is 3.5 as a double,
  // 7 >> 1 is 3 and 7 << 1 is 14. The comparisons and logical operators give 1 or 0.
  const std::vector<Case> cases = {
      {"7 + 2;", 7 + 2, "7 + 2"},
      {"7 - 2;", 7 - 2, "7 - 2"},
      {"7 * 2;", 7 * 2, "7 * 2"},
      {"7 / 2;", 7.0 / 2, "7 / 2"},
      {"7 % 2;", 7 % 2, "7 % 2"},
      {"7 >> 1;", 7 >> 1, "7 >> 1"},
      {"7 << 1;", 7 << 1, "7 << 1"},
      {"7 > 2;", 1, "7 > 2"},
      {"7 < 2;", 0, "7 < 2"},
      {"7 <= 2;", 0, "7 <= 2"},
      {"7 >= 2;", 1, "7 >= 2"},
      {"7 == 2;", 0, "7 == 2"},
      {"7 != 2;", 1, "7 != 2"},
      {"7 & 2;", 7 & 2, "7 & 2"},
      {"7 | 2;", 7 | 2, "7 | 2"},
      {"7 && 0;", 0, "7 && 0"},
      {"7 || 0;", 1, "7 || 0"},
      // The increments join both sides: the absent one is an empty operand.
      {"x++;", kAnyValue, "x++"},
      {"++x;", kAnyValue, "x++"},
      {"x--;", kAnyValue, "x--"},
      {"--x;", kAnyValue, "x--"},
      {"x = 3;", kAnyValue, "x = 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    // Each case gets a fresh bench, so the report holds only the elements of that one expression.
    Bench bench;
    const Compiler::ResultPtr result = bench.run(c.program);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, c.text);
    if (!std::isnan(c.value)) {
      ASSERT_EQ(result->values.size(), 1u);
      EXPECT_DOUBLE_EQ(result->values[0].value.toDouble(), c.value);
    }
    // The whole expression makes exactly one element, whose code is the expression's text. Its id
    // is on the result and on every record.
    const std::vector<Element>& elements = bench.compiler.report().elements();
    ASSERT_EQ(elements.size(), 1u);
    EXPECT_EQ(elements[0].code, c.text);
    EXPECT_EQ(result->reportId, elements[0].id);
    for (const AsmEntry& entry : result->code) EXPECT_EQ(entry.elementId, elements[0].id);
  }
}

TEST(CompilerOperator, InitialisedDeclarationDeclaresTheTargetFirst) {
  struct Case {
    const char* program;
    VarType type;
  };
  const std::vector<Case> cases = {{"const c = 5;", VAR_TYPE_CONST}, {"var c = 5;", VAR_TYPE_VAR},
                                   {"cvar c = 5;", VAR_TYPE_CVAR}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    Bench bench;
    bench.run(c.program);
    // The target is declared locally in the root scope with the type of its declaration, checked
    // for each of const, var and cvar.
    ASSERT_TRUE(bench.root->isDeclaredLocally("c"));
    EXPECT_EQ(bench.root->getVariableType("c"), c.type);
  }
}

TEST(CompilerOperator, XorIsRefusedButStillAnElement) {
  Bench bench;
  const Compiler::ResultPtr result = bench.run("\n7 ^ x;");
  ASSERT_TRUE(result);
  EXPECT_EQ(bench.texts(), std::vector<std::string>{"0@2:XOR operations are not supported"});
  ASSERT_EQ(result->values.size(), 1u);
  // const with cvar combines to cvar; nothing is computed.
  EXPECT_EQ(result->values[0].varType, VAR_TYPE_CVAR);
  EXPECT_EQ(result->values[0].value.tag(), Value::NONE);
  EXPECT_EQ(result->values[0].reg, -1);
  EXPECT_EQ(result->text, "");
  const std::vector<Element>& elements = bench.compiler.report().elements();
  ASSERT_EQ(elements.size(), 1u);
  EXPECT_EQ(elements[0].type, Element::INST);
  EXPECT_EQ(elements[0].code, "");
  EXPECT_EQ(elements[0].lineNr, 2);
  EXPECT_EQ(result->reportId, elements[0].id);
}

TEST(CompilerOperator, OnlyTheOutermostOperatorBecomesAnElement) {
  Bench bench;
  // Neither kind has a handler: "none" reports, a kind beyond it is passed over.
  auto inner = operation(OP_NONE, number(1, 4), number(2, 4), 4);
  auto call = node(eFUNCTIONCALL, 4);
  auto name = node(eVARIABLE, 4);
  name->text = "setDIO";
  call->children = {name, number(1, 4)};
  auto middle = operation(30, inner, call, 5);
  auto outer = operation(OP_NONE, middle, number(3, 6), 6);
  const Compiler::ResultPtr result = bench.compiler.evaluate(outer, bench.root);
  ASSERT_TRUE(result);
  EXPECT_EQ(bench.texts(), (std::vector<std::string>{"0@4:operation without operator, something went wrong",
                                                     "0@6:operation without operator, something went wrong"}));
  const std::vector<Element>& elements = bench.compiler.report().elements();
  ASSERT_EQ(elements.size(), 1u);
  EXPECT_EQ(elements[0].id, result->reportId);
  EXPECT_EQ(elements[0].lineNr, 6);
  // The report is back on afterwards.
  bench.compiler.evaluate(call, bench.root);
  EXPECT_EQ(bench.compiler.report().elements().size(), 2u);
  EXPECT_FALSE(bench.compiler.report().isSuspended());
}

TEST(CompilerOperator, NodesThatAreNoOperation) {
  Bench bench;
  bench.compiler.setCurrentLine(8);
  const Compiler::ResultPtr none = bench.compiler.evalOperator(nullptr, bench.root);
  const Compiler::ResultPtr value = bench.compiler.evalOperator(number(1, 3), bench.root);
  ASSERT_TRUE(none && value);
  EXPECT_TRUE(none->values.empty());
  EXPECT_TRUE(value->values.empty());
  EXPECT_EQ(bench.texts(), (std::vector<std::string>{"0@8:empty operation, something went wrong",
                                                     "0@3:no valid operation type"}));
  EXPECT_TRUE(bench.compiler.report().elements().empty());
}

TEST(CompilerOperator, AnOperandWithoutResultEndsTheOperationQuietly) {
  Bench bench;
  // A type specifier evaluates to no result, as a cancelled evaluation does.
  const Compiler::ResultPtr result =
      bench.compiler.evaluate(operation(OP_ADD, node(eVARIABLETYPE, 2), number(1, 2), 2), bench.root);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->values.empty());
  EXPECT_TRUE(bench.texts().empty());
  EXPECT_TRUE(bench.compiler.report().elements().empty());
  EXPECT_FALSE(bench.compiler.report().isSuspended());
}

}  // namespace compiler_operator_test
}  // namespace quelmar

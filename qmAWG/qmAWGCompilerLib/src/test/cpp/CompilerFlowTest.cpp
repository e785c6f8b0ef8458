// The helpers of the control-flow statements: the branch a condition decides, the loop
// body's node chain, and the case-label message format.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AsmCommands.h"
#include "ListingText.h"
#include "Compiler.h"
#include "CompilerTestBench.h"
#include "ErrorMessages.h"
#include "EvalResults.h"
#include "Node.h"

namespace quelmar {
namespace compiler_flow_test {

using compiler_test_bench::EvalBench;

// Wraps the values in a fresh result used as a condition; an empty list gives a result with no
// value, which the first case expects both branch helpers to treat as true, emitting nothing.
std::shared_ptr<EvalResults> condition(std::vector<EvalResultValue> values) {
  auto result = std::make_shared<EvalResults>();
  result->values = std::move(values);
  return result;
}

// A compile-time value with register -1, so the branch helpers must decide from the number and not
// from a register.
EvalResultValue constant(VarType type, double number) { return EvalResultValue(type, VALUE_TYPE_NONE, Value(number), -1); }

std::string text(const std::vector<AsmEntry>& records) { return listing_text::listingText(records); }

TEST(CompilerFlow, BranchesAConditionDecides) {
  const struct {
    const char* name;
    std::vector<EvalResultValue> values;
    const char* ifFalse;
    const char* ifTrue;
    bool error;
  } cases[] = {
      {"no condition counts as true", {}, "", "", false},
      {"var", {EvalResultValue(VAR_TYPE_VAR, VALUE_TYPE_NONE, Value(), 7)}, "brz R7, end\n", "brnz R7, end\n", false},
      {"const 0", {constant(VAR_TYPE_CONST, 0)}, "brz R0, end\n", "", false},
      {"const 7", {constant(VAR_TYPE_CONST, 7)}, "", "brz R0, end\n", false},
      {"cvar 0.5 is false", {constant(VAR_TYPE_CVAR, 0.5)}, "brz R0, end\n", "", false},
      {"two values", {constant(VAR_TYPE_CONST, 1), constant(VAR_TYPE_CONST, 1)}, "", "", true},
      {"a string", {EvalResultValue(VAR_TYPE_STRING, VALUE_TYPE_NONE, Value(std::string("s")), -1)}, "", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EvalBench bench;
    bench.compiler.setCurrentLine(5);
    EXPECT_EQ(text(emitBranchIfFalse(bench.compiler, condition(c.values), "end")), c.ifFalse);
    EXPECT_EQ(text(emitBranchIfTrue(bench.compiler, condition(c.values), "end")), c.ifTrue);
    EXPECT_EQ(bench.compiler.errorOccurred(), c.error);
    if (c.error) {
      EXPECT_EQ(bench.texts(), std::vector<std::string>{"0@5:" + ErrorMessages::format(105)});
    }
  }
}

// A var condition with register -1 has nothing to branch on; building the record throws, and the
// test accepts any std::exception.
TEST(CompilerFlow, VarConditionWithoutRegisterIsRefusedByTheBuilder) {
  EvalBench bench;
  const auto noRegister = condition({EvalResultValue(VAR_TYPE_VAR, VALUE_TYPE_NONE, Value(), -1)});
  EXPECT_THROW(emitBranchIfFalse(bench.compiler, noRegister, "end"), std::exception);
}

TEST(CompilerFlow, ChainsJoinTheLoopBody) {
  const auto node = [](int32_t id) {
    auto made = std::make_shared<Node>();
    made->id = id;
    return made;
  };
  auto loop = node(10);
  auto first = node(11);
  // The first chain becomes the loop body, and its head takes the loop's id 10, so it is placed
  // with the loop.
  appendNodeChainWithAsmId(loop, first);
  EXPECT_EQ(loop->loopBody, first);
  EXPECT_EQ(first->id, 10);  // an empty body: the loop's own place

  auto second = node(12);
  second->successor = node(13);
  appendNodeChainWithAsmId(loop, second);
  EXPECT_EQ(first->successor, second);
  EXPECT_EQ(second->id, 10);  // behind the body's last node, which took the loop's id
  EXPECT_EQ(second->successor->id, 13);  // only the first node of the chain changes

  auto third = node(14);
  // Plain appendNodeChain links the chain behind the body's last node but leaves its id 14 alone.
  appendNodeChain(loop, third);
  EXPECT_EQ(second->successor->successor, third);
  EXPECT_EQ(third->id, 14);

  // A null loop or a null chain changes nothing, so third still ends the body.
  appendNodeChain(nullptr, third);
  appendNodeChain(loop, nullptr);
  appendNodeChainWithAsmId(loop, nullptr);
  EXPECT_EQ(third->successor, nullptr);
}

// %1% takes the double and %2% the int, in any order and as often as they appear; 2.5 prints as
// 2.5 and 1e20 in exponent form as 1e+20.
TEST(CompilerFlow, CaseLabelMessageFormat) {
  const std::string format = "case should be a natural number, gets rounded from %1% to %2%";
  EXPECT_EQ(formatDoubleAndInt(format, 2.5, 2), "case should be a natural number, gets rounded from 2.5 to 2");
  EXPECT_EQ(formatDoubleAndInt(format, -0.5, 0), "case should be a natural number, gets rounded from -0.5 to 0");
  EXPECT_EQ(formatDoubleAndInt("%2% %1% %1%", 2.7, -3), "-3 2.7 2.7");
  EXPECT_EQ(formatDoubleAndInt("%1%", 1e20, 0), "1e+20");
}

}  // namespace compiler_flow_test
}  // namespace quelmar

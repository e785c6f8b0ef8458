// ++, -- and = on hand-made operands: the records for var variables (as listings and run on
// the register machine), the compile-time stores in the scope, the wave targets with the
// sample write, and what is reported when a store is refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "CompilerExceptions.h"
#include "CompilerOperatorBench.h"

namespace quelmar {
namespace compiler_assign_test {

using compiler_operator_bench::describe;
using compiler_operator_bench::listing;
using compiler_operator_bench::machineProgram;
using compiler_operator_bench::OperatorBench;
using compiler_operator_bench::ResultPtr;
using compiler_operator_bench::runOn;

/// x in R5 behind the record that computed it.
ResultPtr xWithRecord() {
  // Builds x in R5 and pushes the record "addi R5, R0, 7" into its code, so a test can check that
  // the operand's own records stay at the head of the result's listing.
  ResultPtr x = OperatorBench::var(5, "x");
  x->code.push_back(optimizer_test::parseEntry("addi R5, R0, 7"));
  return x;
}

// Puts the operand on the left for the postfix form and on the right for the prefix form, with an
// empty operand on the other side, and then calls evalIncrement or evalDecrement.
ResultPtr step(OperatorBench& bench, bool increment, bool postfix, const ResultPtr& operand,
               const std::shared_ptr<Resources>& scope) {
  // The empty operand is a named local so that the references left and right, one of which is
  // bound to it, stay valid through the call.
  const ResultPtr absent = OperatorBench::empty();
  const ResultPtr& left = postfix ? operand : absent;
  const ResultPtr& right = postfix ? absent : operand;
  return increment ? bench.compiler.evalIncrement(left, right, scope)
                   : bench.compiler.evalDecrement(left, right, scope);
}

// One of the four step forms. The order of kStepCases fixes the meaning of index k in each
// per-case table below (records, results, yielded, stored), so reordering either one breaks the
// tests.
struct StepCase {
  const char* name;
  bool increment;
  bool postfix;
};
const StepCase kStepCases[] = {
    {"x++", true, true},
    {"++x", true, false},
    {"x--", false, true},
    {"--x", false, false},
};

// Each form is checked twice. First a golden pass on xWithRecord compares the listing and the
// description. Then the records of a bare var(5) are run on the register machine for edge inputs
// and one random input.
TEST(CompilerIncrement, VarStepsItsRegisterAndYieldsTheValueBeforeOrAfter) {
  // Postfix copies R5 into the fresh R9 before stepping and yields R9. Prefix steps R5 in place
  // and yields R5. In every case the 7 loaded by xWithRecord comes first.
  const std::vector<std::vector<std::string>> records = {
      {"addi R5, R0, 7", "addi R9, R5, 0", "addi R5, R5, 1"},
      {"addi R5, R0, 7", "addi R5, R5, 1"},
      {"addi R5, R0, 7", "addi R9, R5, 0", "addi R5, R5, -1"},
      {"addi R5, R0, 7", "addi R5, R5, -1"},
  };
  const std::vector<std::string> results = {"var none NONE R9", "var none NONE R5", "var none NONE R9",
                                            "var none NONE R5"};
  // A fixed seed keeps the one random input the same on every run.
  std::mt19937 random(5);
  for (std::size_t k = 0; k < 4; ++k) {
    const StepCase& c = kStepCases[k];
    SCOPED_TRACE(c.name);
    OperatorBench bench;
    // Makes the register handed out for the postfix copy R9, as the expected records and results
    // show.
    bench.nextRegisterIs(9);
    const ResultPtr golden = step(bench, c.increment, c.postfix, xWithRecord(), bench.scope);
    EXPECT_EQ(listing(golden->code), records[k]);
    EXPECT_EQ(describe(golden), results[k]);
    // A step on a var attaches no expression node to the result.
    EXPECT_TRUE(golden->node == nullptr);

    // This operand has no records of its own, so the program holds only the step and the optional
    // copy.
    const ResultPtr result = step(bench, c.increment, c.postfix, OperatorBench::var(5), bench.scope);
    const int32_t reg = result->values.front().reg;
    // Register 5 is the input, and the outputs are read in the order yielded register, then R5.
    // runOn therefore returns {yielded, stored}, which is what expected is built as.
    const std::vector<AsmEntry> program = machineProgram({5}, result->code, {reg, 5});
    // The edge inputs check 32-bit wraparound. For example, x = 0xffffffff with ++ gives after =
    // 0, and x = 0 with -- gives after = 0xffffffff. The unsigned arithmetic in expected wraps the
    // same way.
    for (const uint32_t x : {0u, 1u, 0x7fffffffu, 0xffffffffu, static_cast<uint32_t>(random())}) {
      const uint32_t after = c.increment ? x + 1 : x - 1;
      const std::vector<uint32_t> expected = {c.postfix ? x : after, after};
      EXPECT_EQ(runOn(program, {x}, 2), expected) << x;
    }
    EXPECT_TRUE(bench.messages().empty());
  }
}

// A cvar is stepped at compile time. The scope value 3 becomes 4 or 2, the result carries the
// value before or after the step, R-1 marks it as having no register, and no records are emitted.
TEST(CompilerIncrement, CvarStepsTheScopeValueAndYieldsTheValueBeforeOrAfter) {
  const std::vector<std::string> yielded = {"cvar none DOUBLE 3.000000 R-1", "cvar none DOUBLE 4.000000 R-1",
                                            "cvar none DOUBLE 3.000000 R-1", "cvar none DOUBLE 2.000000 R-1"};
  // Indexed like kStepCases: both increments store 4 and both decrements store 2.
  const std::vector<double> stored = {4, 4, 2, 2};
  for (std::size_t k = 0; k < 4; ++k) {
    const StepCase& c = kStepCases[k];
    SCOPED_TRACE(c.name);
    OperatorBench bench;
    bench.scope->declareCvar("k", VALUE_TYPE_NONE);
    bench.scope->setCvarValue("k", VALUE_TYPE_NONE, 3);
    const ResultPtr k3 = OperatorBench::number(3, VAR_TYPE_CVAR, VALUE_TYPE_NONE, "k");
    // This record on the operand must not reach the result, because the result's code is expected
    // to be empty.
    k3->code.push_back(optimizer_test::parseEntry("nop"));
    const ResultPtr result = step(bench, c.increment, c.postfix, k3, bench.scope);
    EXPECT_EQ(describe(result), yielded[k]);
    EXPECT_TRUE(result->code.empty());
    EXPECT_EQ(bench.scope->getCvarValue("k", true).value.toDouble(), stored[k]);
    EXPECT_TRUE(bench.messages().empty());
  }
}

// A refused cvar step is reported as an error of the operator, with the operand's kind and name.
// The result still carries the value before or after the step, as the yielded table shows.
TEST(CompilerIncrement, RefusedStoreIsTheOperatorsErrorAndTheValueStillComes) {
  const std::vector<std::string> yielded = {"cvar none DOUBLE 3.000000 R-1", "cvar none DOUBLE 4.000000 R-1",
                                            "cvar none DOUBLE 3.000000 R-1", "cvar none DOUBLE 2.000000 R-1"};
  for (std::size_t k = 0; k < 4; ++k) {
    const StepCase& c = kStepCases[k];
    SCOPED_TRACE(c.name);
    const std::string verb = c.increment ? "increment" : "decrement";
    {
      SCOPED_TRACE("changed under a var condition");
      OperatorBench bench;
      bench.compiler.setCurrentLine(4);
      bench.scope->declareCvar("k", VALUE_TYPE_NONE);
      bench.scope->setCvarValue("k", VALUE_TYPE_NONE, 3);
      // The step runs in a child scope of type SCOPE_LOOP while k lives in the parent. The store
      // is refused there, and the line set above appears in the message as 4.
      const std::shared_ptr<Resources> loop = bench.scope->addChildScope("loop");
      loop->setScopeType(Resources::SCOPE_LOOP);
      const ResultPtr result =
          step(bench, c.increment, c.postfix, OperatorBench::number(3, VAR_TYPE_CVAR, VALUE_TYPE_NONE, "k"), loop);
      EXPECT_EQ(describe(result), yielded[k]);
      EXPECT_EQ(bench.messages(), std::vector<std::string>{"0@4:can't " + verb + " cvar value k"});
      // The refused step leaves the parent scope's value at 3.
      EXPECT_EQ(bench.scope->getCvarValue("k", true).value.toDouble(), 3.0);
    }
    {
      // No line is set in this bench, so the message carries 0 after the @.
      SCOPED_TRACE("a name no scope holds");
      OperatorBench bench;
      const ResultPtr result = step(bench, c.increment, c.postfix,
                                    OperatorBench::number(3, VAR_TYPE_CVAR, VALUE_TYPE_NONE, "q"), bench.scope);
      EXPECT_EQ(describe(result), yielded[k]);
      EXPECT_EQ(bench.messages(), std::vector<std::string>{"0@0:can't " + verb + " cvar value q"});
    }
  }
}

// Const, wave and string operands are refused with a message naming the operator, the kind and the
// name. Two empty operands, a list (pair) and an untyped entry are refused silently. Every case
// yields "0 entries" and no records.
TEST(CompilerIncrement, OtherOperandsAreRefusedByTypeAndName) {
  struct Case {
    const char* name;
    bool increment;
    ResultPtr left, right;
    std::vector<std::string> messages;
  };
  const ResultPtr none = OperatorBench::empty();
  const std::vector<Case> cases = {
      {"c++",
       true,
       OperatorBench::number(1, VAR_TYPE_CONST, VALUE_TYPE_NONE, "c"),
       none,
       {"0@2:can't increment const value c"}},
      {"++c",
       true,
       none,
       OperatorBench::number(1, VAR_TYPE_CONST, VALUE_TYPE_NONE, "c"),
       {"0@2:can't increment const value c"}},
      {"--w",
       false,
       none,
       OperatorBench::entry(VAR_TYPE_WAVE, VALUE_TYPE_NONE, Value("w1"), -1, "w"),
       {"0@2:can't decrement wave value w"}},
      {"s--", false, OperatorBench::string("s"), none, {"0@2:can't decrement string value s"}},
      {"both empty", true, none, none, {}},
      {"a list", true, OperatorBench::pair(), none, {}},
      {"no type", false, OperatorBench::entry(VAR_TYPE_NONE, VALUE_TYPE_NONE, Value(), -1, "n"), none, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OperatorBench bench;
    bench.compiler.setCurrentLine(2);
    const ResultPtr result = c.increment ? bench.compiler.evalIncrement(c.left, c.right, bench.scope)
                                         : bench.compiler.evalDecrement(c.left, c.right, bench.scope);
    EXPECT_EQ(describe(result), "0 entries");
    EXPECT_TRUE(result->code.empty());
    EXPECT_EQ(bench.messages(), c.messages);
    // The error flag is set exactly when a message was expected, so the silent refusals leave it
    // clear.
    EXPECT_EQ(bench.compiler.errorOccurred(), !c.messages.empty());
  }
}

/// The assignment node "name = ..." (the value child is not read).
Expression::Ptr_t assignment(const std::string& name) {
  // Builds an OP_ASSIGN node whose first child is an eVARIABLE with the given text and whose
  // second child is a bare eVALUE placeholder.
  auto node = std::make_shared<Expression>(eOPERATOR);
  node->operatorType = OP_ASSIGN;
  auto target = std::make_shared<Expression>(eVARIABLE);
  target->text = name;
  node->children = {target, std::make_shared<Expression>(eVALUE)};
  return node;
}

/// The assignment node "name[i] = ...".
Expression::Ptr_t elementAssignment(const std::string& name) {
  // Replaces the variable child with an eARRAY node named name + "[]". Its children are the
  // original variable node and an eVALUE placeholder for the index.
  auto node = assignment(name);
  auto indexed = std::make_shared<Expression>(eARRAY);
  indexed->text = name + "[]";
  indexed->children = {node->children[0], std::make_shared<Expression>(eVALUE)};
  node->children[0] = indexed;
  return node;
}

// Storing into a var first emits the value's records, then a move of the value into the target's
// register R3 (addi from R0 for a constant, from R4 for y), then setvar R3. The target's own
// record is dropped, and x becomes defined.
TEST(CompilerAssign, VarTargetGetsTheValueInItsRegisterAndASetVarNode) {
  struct Case {
    const char* name;
    ResultPtr right;
    std::vector<std::string> records;
  };
  ResultPtr y = OperatorBench::var(4, "y");
  y->code.push_back(optimizer_test::parseEntry("addi R4, R0, 3"));
  ResultPtr five = OperatorBench::number(5);
  five->code.push_back(optimizer_test::parseEntry("nop"));
  // The cvar constant carries no records, so only the load and the setvar remain.
  const std::vector<Case> cases = {
      // What computed the constant runs before the store.
      {"x = 5", five, {"nop", "addi R3, R0, 5", "setvar R3"}},
      {"x = cvar 5", OperatorBench::number(5, VAR_TYPE_CVAR), {"addi R3, R0, 5", "setvar R3"}},
      {"x = y", y, {"addi R4, R0, 3", "addi R3, R4, 0", "setvar R3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OperatorBench bench;
    bench.scope->declareVar("x", VALUE_TYPE_NONE);
    ResultPtr x = OperatorBench::var(3, "x");
    x->code.push_back(optimizer_test::parseEntry("addi R3, R0, 1"));  // a target's records never run
    const ResultPtr result = bench.compiler.evalAssign(x, c.right, assignment("x"), bench.scope);
    EXPECT_EQ(listing(result->code), c.records);
    EXPECT_EQ(describe(result), "0 entries");
    ASSERT_TRUE(result->node);
    // The node placed on the result is the same one attached to its last record, the setvar.
    EXPECT_EQ(result->node, result->code.back().node);
    EXPECT_TRUE(bench.scope->findVariable("x")->defined);
    EXPECT_TRUE(bench.messages().empty());
  }
}

// Const, cvar and string targets store the value in the scope and yield it described with the
// target's kind, without a register. All four stores run against one scope in sequence.
TEST(CompilerAssign, CompileTimeTargetsStoreInTheScopeAndYieldTheGivenValue) {
  OperatorBench bench;
  const auto& scope = bench.scope;
  scope->declareConst("c", VALUE_TYPE_NONE);
  scope->declareCvar("k", VALUE_TYPE_NONE);
  scope->declareString("s", VALUE_TYPE_NONE);
  const ResultPtr c = OperatorBench::entry(VAR_TYPE_CONST, VALUE_TYPE_NONE, Value(), -1, "c");
  const ResultPtr k = OperatorBench::entry(VAR_TYPE_CVAR, VALUE_TYPE_NONE, Value(), -1, "k");
  const ResultPtr s = OperatorBench::entry(VAR_TYPE_STRING, VALUE_TYPE_NONE, Value(), -1, "s");

  EXPECT_EQ(describe(bench.compiler.evalAssign(c, OperatorBench::number(5), assignment("c"), scope)),
            "const none DOUBLE 5.000000 R-1");
  EXPECT_EQ(scope->getConstValue("c", true).value.toDouble(), 5.0);

  EXPECT_EQ(describe(bench.compiler.evalAssign(k, OperatorBench::number(2.5), assignment("k"), scope)),
            "cvar none DOUBLE 2.500000 R-1");
  EXPECT_EQ(scope->getCvarValue("k", true).value.toDouble(), 2.5);
  // A folded comparison keeps its own value and kind in the result; the scope stores the number.
  const ResultPtr comparison = OperatorBench::entry(VAR_TYPE_CVAR, VALUE_TYPE_BOOL, Value(int32_t{1}), -1);
  // The cvar result takes on the comparison's bool kind and INT value, as the description "cvar
  // bool INT 1" shows.
  EXPECT_EQ(describe(bench.compiler.evalAssign(k, comparison, assignment("k"), scope)), "cvar bool INT 1 R-1");
  const EvalResultValue stored = scope->getCvarValue("k", true);
  EXPECT_EQ(stored.value.toDouble(), 1.0);
  // The stored entry keeps the bool value type next to the number 1.0.
  EXPECT_EQ(stored.valueType, VALUE_TYPE_BOOL);

  // A string target yields the value as a STRING entry and stores its text, here "abc".
  EXPECT_EQ(describe(bench.compiler.evalAssign(s, OperatorBench::string("abc"), assignment("s"), scope)),
            "string none STRING abc R-1");
  EXPECT_EQ(scope->getStringValue("s", true).value.toString(), "abc");
  EXPECT_TRUE(bench.messages().empty());
}

TEST(CompilerAssign, CompileTimeTargetsKeepTheRecordsThatComputedTheValue) {
  // As a call of a function returning a constant leaves the records of its body.
  auto behindRecord = [](ResultPtr value) {
    value->code.push_back(optimizer_test::parseEntry("st R0, 32"));
    return value;
  };
  OperatorBench bench;
  const auto& scope = bench.scope;
  scope->declareConst("c", VALUE_TYPE_NONE);
  scope->declareCvar("k", VALUE_TYPE_NONE);
  scope->declareString("s", VALUE_TYPE_NONE);
  struct Case {
    const char* name;
    ResultPtr target;
    ResultPtr value;
  };
  const std::vector<Case> cases = {
      {"const", OperatorBench::entry(VAR_TYPE_CONST, VALUE_TYPE_NONE, Value(), -1, "c"),
       behindRecord(OperatorBench::number(5))},
      {"cvar", OperatorBench::entry(VAR_TYPE_CVAR, VALUE_TYPE_NONE, Value(), -1, "k"),
       behindRecord(OperatorBench::number(2))},
      {"string", OperatorBench::entry(VAR_TYPE_STRING, VALUE_TYPE_NONE, Value(), -1, "s"),
       behindRecord(OperatorBench::string("abc"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The assignment node is named after the target's text, so it matches c, k or s in the scope.
    const ResultPtr result = bench.compiler.evalAssign(c.target, c.value, assignment(c.target->text), scope);
    // The value's records pass through unchanged, and no store record is added for a compile-time
    // target.
    EXPECT_EQ(listing(result->code), std::vector<std::string>{"st R0, 32"});
  }
  EXPECT_TRUE(bench.messages().empty());
}

// Three refusals are checked in one bench, and their messages are compared in order at the end.
// Each still yields the assigned value without a register.
TEST(CompilerAssign, RefusedStoreReportsTheScopesTextAndYieldsTheValueWithoutRegister) {
  OperatorBench bench;
  bench.compiler.setCurrentLine(6);
  const auto& scope = bench.scope;
  scope->declareConst("c", VALUE_TYPE_NONE);
  // Giving c a value first makes the later assignment to it a modification, which is refused.
  scope->setConstValue("c", VALUE_TYPE_NONE, false, 5);
  scope->declareCvar("k", VALUE_TYPE_NONE);
  const std::shared_ptr<Resources> loop = scope->addChildScope("loop");
  loop->setScopeType(Resources::SCOPE_LOOP);
  const ResultPtr c = OperatorBench::entry(VAR_TYPE_CONST, VALUE_TYPE_NONE, Value(), -1, "c");
  const ResultPtr k = OperatorBench::entry(VAR_TYPE_CVAR, VALUE_TYPE_NONE, Value(), -1, "k");
  const ResultPtr x = OperatorBench::var(3, "x");

  EXPECT_EQ(describe(bench.compiler.evalAssign(c, OperatorBench::number(3), assignment("c"), scope)),
            "const none DOUBLE 3.000000 R-1");
  // The refused const store leaves the earlier 5 in place.
  EXPECT_EQ(scope->getConstValue("c", true).value.toDouble(), 5.0);

  // The value sits in register 7. The result for the loop scope is still described with R-1, so
  // the register is not kept.
  const ResultPtr inRegister = OperatorBench::entry(VAR_TYPE_CVAR, VALUE_TYPE_BOOL, Value(2.0), 7);
  EXPECT_EQ(describe(bench.compiler.evalAssign(k, inRegister, assignment("k"), loop)), "cvar bool DOUBLE 2.000000 R-1");

  // x was never declared in the scope, so the store is refused as access to an uninitialized
  // variable.
  const ResultPtr unknown = bench.compiler.evalAssign(x, OperatorBench::number(4), assignment("x"), scope);
  // The result takes the value's own const kind rather than the target's var kind, and it carries
  // no records.
  EXPECT_EQ(describe(unknown), "const none DOUBLE 4.000000 R-1");
  EXPECT_TRUE(unknown->code.empty());

  EXPECT_EQ(bench.messages(), (std::vector<std::string>{"0@6:tried to modify const value",
                                                        "0@6:can't modify a cvar variable depending on a var",
                                                        "0@6:tried to access uninitialized variable 'x'"}));
  EXPECT_TRUE(bench.compiler.errorOccurred());
}

TEST(CompilerAssign, MissingRegisterOfAVarTargetIsReportedAndTheVarStaysDefined) {
  OperatorBench bench;
  std::string refusal;
  try {
    bench.compiler.asmCommands().addi(-1, 0, 5.0);
  } catch (const ResourcesException& e) {
    refusal = e.what();
  }
  // The assertion makes sure a text was captured, so the later message comparison cannot pass on
  // an empty string.
  ASSERT_FALSE(refusal.empty());
  bench.scope->declareVar("x", VALUE_TYPE_NONE);
  const ResultPtr result =
      bench.compiler.evalAssign(OperatorBench::var(-1), OperatorBench::number(5), assignment("x"), bench.scope);
  EXPECT_EQ(describe(result), "const none DOUBLE 5.000000 R-1");
  EXPECT_TRUE(result->code.empty());
  EXPECT_EQ(bench.messages(), std::vector<std::string>{"0@0:" + refusal});
  EXPECT_TRUE(bench.scope->findVariable("x")->defined);
}

// A kind mismatch is reported as "can't assign a <value kind> to a <target kind> variable". An
// empty, list or untyped operand on either side is refused silently. Every case yields "0 entries"
// with no records.
TEST(CompilerAssign, MismatchedAndUntypedOperands) {
  struct Case {
    const char* name;
    ResultPtr target, value;
    std::vector<std::string> messages;
  };
  const ResultPtr x = OperatorBench::var(3, "x");
  const ResultPtr c = OperatorBench::entry(VAR_TYPE_CONST, VALUE_TYPE_NONE, Value(), -1, "c");
  const ResultPtr w = OperatorBench::entry(VAR_TYPE_WAVE, VALUE_TYPE_NONE, Value("w1"), -1, "w");
  const ResultPtr untyped = OperatorBench::entry(VAR_TYPE_NONE, VALUE_TYPE_NONE, Value(), -1);
  const std::vector<Case> cases = {
      {"var = string", x, OperatorBench::string("t"), {"0@1:can't assign a string to a var variable"}},
      {"var = wave", x, w, {"0@1:can't assign a wave to a var variable"}},
      {"const = var", c, x, {"0@1:can't assign a var to a const variable"}},
      {"const = string", c, OperatorBench::string("t"), {"0@1:can't assign a string to a const variable"}},
      {"wave = const", w, OperatorBench::number(0.5), {"0@1:can't assign a const to a wave variable"}},
      {"wave = var", w, x, {"0@1:can't assign a var to a wave variable"}},
      {"target a list", OperatorBench::pair(), OperatorBench::number(1), {}},
      {"target empty", OperatorBench::empty(), OperatorBench::number(1), {}},
      {"target untyped", untyped, OperatorBench::number(1), {}},
      {"value empty", x, OperatorBench::empty(), {}},
      {"value a list", c, OperatorBench::pair(), {}},
      {"value untyped", c, untyped, {}},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    OperatorBench bench;
    bench.compiler.setCurrentLine(1);
    // The node is named "v" in every case, and none of the messages uses that name.
    const ResultPtr result = bench.compiler.evalAssign(t.target, t.value, assignment("v"), bench.scope);
    EXPECT_EQ(describe(result), "0 entries");
    EXPECT_TRUE(result->code.empty());
    EXPECT_EQ(bench.messages(), t.messages);
  }
}

// A wave target is repointed by a wave result or by a string naming an existing waveform, and the
// scope then holds the new name. An unknown name or a VALUE_TYPE_VECT wave value yields "0
// entries".
TEST(CompilerAssign, WaveTargetTakesAWaveOrTheNameOfOne) {
  OperatorBench bench;
  bench.compiler.setCurrentLine(8);
  const auto& scope = bench.scope;
  const ResultPtr source = bench.wave({0.1, 0.2});
  const std::string sourceName = source->waveform->name;
  scope->declareWave("w", sourceName);
  const ResultPtr w = OperatorBench::entry(VAR_TYPE_WAVE, VALUE_TYPE_NONE, Value(sourceName), -1, "w");
  const ResultPtr other = bench.wave({0.3});
  const std::string otherName = other->waveform->name;

  EXPECT_EQ(describe(bench.compiler.evalAssign(w, other, assignment("w"), scope)),
            "wave none STRING " + otherName + " R-1");
  EXPECT_EQ(scope->getWaveValue("w", true).value.toString(), otherName);

  EXPECT_EQ(describe(bench.compiler.evalAssign(w, OperatorBench::string(sourceName), assignment("w"), scope)),
            "wave none STRING " + sourceName + " R-1");
  EXPECT_EQ(scope->getWaveValue("w", true).value.toString(), sourceName);

  // An unknown name is reported, and w keeps naming the source waveform.
  EXPECT_EQ(describe(bench.compiler.evalAssign(w, OperatorBench::string("nosuch"), assignment("w"), scope)),
            "0 entries");
  EXPECT_EQ(scope->getWaveValue("w", true).value.toString(), sourceName);

  const ResultPtr vect = OperatorBench::entry(VAR_TYPE_WAVE, VALUE_TYPE_VECT, Value(otherName), -1);
  EXPECT_EQ(describe(bench.compiler.evalAssign(w, vect, assignment("w"), scope)), "0 entries");

  // A placeholder of generate gets an empty waveform of its own, named after the variable.
  const std::size_t before = bench.wavetable->waveforms().size();
  const ResultPtr placeholder =
      bench.compiler.evalAssign(w, OperatorBench::string("ignored", VALUE_TYPE_ARG), assignment("w"), scope);
  ASSERT_EQ(bench.wavetable->waveforms().size(), before + 1);
  const std::shared_ptr<Waveform> made = bench.wavetable->waveforms().back();
  // rfind with position 0 returns 0 only when the name begins with the prefix.
  EXPECT_EQ(made->name.rfind("__w_", 0), 0u) << made->name;
  EXPECT_TRUE(made->signal.samples.empty());
  EXPECT_EQ(describe(placeholder), "wave arg STRING " + made->name + " R-1");
  const EvalResultValue stored = scope->getWaveValue("w", true);
  EXPECT_EQ(stored.value.toString(), made->name);
  // The result carries the arg type, while the scope stores the name with VALUE_TYPE_NONE.
  EXPECT_EQ(stored.valueType, VALUE_TYPE_NONE);

  EXPECT_EQ(bench.messages(), (std::vector<std::string>{"0@8:no waveform with the name 'nosuch' found",
                                                        "0@8:can't assign a const to a wave variable"}));
}

/// A wave variable w on a waveform of these samples (markers all 1), and the indexed
/// access w[index] as the evaluation of the access leaves it.
struct ElementBench : OperatorBench {
  // The waveform w names. It is kept here so that tests can inspect it after a write, and it stays
  // pointing at the original after w is repointed to a copy.
  std::shared_ptr<Waveform> waveform;

  // The waveform's markers and channel entries are all 1, and it is registered in the wavetable as
  // a generated waveform named "bench". useCount decides whether a write changes it in place or
  // copies it first.
  ElementBench(const std::vector<double>& samples, uint16_t channels, uint32_t useCount) {
    const std::vector<uint8_t> markers(samples.size(), 1);
    waveform = wavetable->newGeneratedWaveform(Signal(samples, markers, std::vector<uint8_t>(channels, 1), channels),
                                               "bench", {});
    waveform->useCount = useCount;
    scope->declareWave("w", waveform->name);
  }

  // The access is a cvar "w[]" that holds the sample at index, or 0.0 past the end, so that
  // out-of-range accesses can still be built. Its element is a wave vect entry that carries the
  // index and points at the waveform.
  ResultPtr access(uint32_t index) const {
    const double sample = index < waveform->signal.samples.size() ? waveform->signal.samples[index] : 0.0;
    ResultPtr left = entry(VAR_TYPE_CVAR, VALUE_TYPE_NONE, Value(sample), -1, "w[]");
    left->element = entry(VAR_TYPE_WAVE, VALUE_TYPE_VECT, Value(index), -1);
    left->element->waveform = waveform;
    return left;
  }

  // Writes number(value) through the access in the given scope, using the "w[i] = ..." node shape.
  ResultPtr write(uint32_t index, double value, const std::shared_ptr<Resources>& in) {
    return compiler.evalAssign(access(index), number(value), elementAssignment("w"), in);
  }
};

// With a use count of 1, the write changes sample 2 from 0.2 to 0.5 in the same waveform. It
// clears that sample's marker to 0 and sets modified, without adding a waveform to the table.
TEST(CompilerAssign, ElementWriteChangesOneSampleOfAnUnsharedWaveformInPlace) {
  ElementBench bench({0.0, 0.1, 0.2, 0.3}, 1, 1);
  const std::size_t tableSize = bench.wavetable->waveforms().size();
  const ResultPtr result = bench.write(2, 0.5, bench.scope);
  EXPECT_EQ(describe(result), "0 entries");
  EXPECT_TRUE(result->code.empty());
  EXPECT_EQ(bench.waveform->signal.samples, (std::vector<double>{0.0, 0.1, 0.5, 0.3}));
  EXPECT_EQ(bench.waveform->signal.markers, (std::vector<uint8_t>{1, 1, 0, 1}));
  EXPECT_TRUE(bench.waveform->modified);
  EXPECT_EQ(bench.wavetable->waveforms().size(), tableSize);
  EXPECT_TRUE(bench.messages().empty());
}

// With a use count of 2, the write goes to a new waveform that w is repointed to. The copy has the
// changed sample, a marker of 0 there, modified set and a use count of 1. The original keeps its
// samples, stays unmodified, and its count drops from 2 to 1.
TEST(CompilerAssign, ElementWriteCopiesASharedWaveformFirst) {
  ElementBench bench({0.0, 0.1, 0.2, 0.3}, 1, 2);
  const std::vector<double> original = bench.waveform->signal.samples;
  bench.write(2, 0.5, bench.scope);
  const std::string named = bench.scope->getWaveValue("w", true).value.toString();
  ASSERT_NE(named, bench.waveform->name);
  const std::shared_ptr<Waveform> copy = bench.wavetable->getWaveform(named);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->signal.samples, (std::vector<double>{0.0, 0.1, 0.5, 0.3}));
  EXPECT_EQ(copy->signal.markers, (std::vector<uint8_t>{1, 1, 0, 1}));
  EXPECT_TRUE(copy->modified);
  EXPECT_EQ(copy->useCount, 1u);
  EXPECT_EQ(bench.waveform->signal.samples, original);
  EXPECT_FALSE(bench.waveform->modified);
  EXPECT_EQ(bench.waveform->useCount, 1u);
  EXPECT_TRUE(bench.messages().empty());
}

// Each bench has six samples, so index 5 is the last one that can be written. Indexes 6 and 7 are
// refused with the range message, whatever the use count, and two channels do not move that limit.
TEST(CompilerAssign, ElementWriteStopsAtTheLastSample) {
  struct Case {
    const char* name;
    uint16_t channels;
    uint32_t useCount;
    uint32_t index;
    bool written;
  };
  const std::vector<double> samples = {0.0, 0.1, 0.2, 0.3, 0.4, 0.5};
  const std::vector<Case> cases = {
      {"last sample", 1, 1, 5, true},
      {"one past", 1, 1, 6, false},
      {"device memory rounding", 1, 1, 7, false},
      {"one past, shared", 1, 2, 6, false},
      {"two channels, last", 2, 1, 5, true},
      {"two channels, one past", 2, 1, 6, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ElementBench bench(samples, c.channels, c.useCount);
    bench.compiler.setCurrentLine(9);
    const std::size_t tableSize = bench.wavetable->waveforms().size();
    const ResultPtr result = bench.write(c.index, 0.9, bench.scope);
    EXPECT_EQ(describe(result), "0 entries");
    if (c.written) {
      EXPECT_EQ(bench.waveform->signal.samples[c.index], 0.9);
      EXPECT_TRUE(bench.messages().empty());
      continue;
    }
    EXPECT_EQ(bench.messages(), std::vector<std::string>{"0@9:the array index is out of the array range"});
    EXPECT_EQ(bench.waveform->signal.samples, samples);
    EXPECT_EQ(bench.waveform->signal.samples.size(), bench.waveform->signal.markers.size());
    EXPECT_FALSE(bench.waveform->modified);
    EXPECT_EQ(bench.waveform->useCount, c.useCount);
    // A refused write to a shared waveform makes no copy, so the table size and the original's use
    // count are unchanged.
    EXPECT_EQ(bench.wavetable->waveforms().size(), tableSize) << "a refused write copies nothing";
  }
}

// A write in a loop scope to a shared waveform needs a repointing of w, which is refused. The
// result is the value as a const without a register.
TEST(CompilerAssign, RefusedRepointingLeavesTheSharedWaveformShared) {
  ElementBench bench({0.0, 0.1, 0.2, 0.3}, 1, 2);
  const std::shared_ptr<Resources> loop = bench.scope->addChildScope("loop");
  loop->setScopeType(Resources::SCOPE_LOOP);
  const ResultPtr result = bench.write(1, 0.5, loop);
  EXPECT_EQ(bench.messages(), std::vector<std::string>{"0@0:can't modify a wave variable depending on a var"});
  EXPECT_EQ(describe(result), "const none DOUBLE 0.500000 R-1");
  // w still names the shared waveform, which keeps its count and its samples.
  EXPECT_EQ(bench.scope->getWaveValue("w", true).value.toString(), bench.waveform->name);
  EXPECT_EQ(bench.waveform->useCount, 2u);
  EXPECT_EQ(bench.waveform->signal.samples, (std::vector<double>{0.0, 0.1, 0.2, 0.3}));
}

// An element target accepts neither a wave nor a string. The messages name the target as a const
// variable, and the samples are left as they were.
TEST(CompilerAssign, ElementTakesNoWaveNorText) {
  ElementBench bench({0.0, 0.1, 0.2, 0.3}, 1, 1);
  bench.compiler.setCurrentLine(3);
  const ResultPtr other = bench.wave({0.7});
  EXPECT_EQ(describe(bench.compiler.evalAssign(bench.access(2), other, elementAssignment("w"), bench.scope)),
            "0 entries");
  EXPECT_EQ(describe(bench.compiler.evalAssign(bench.access(2), OperatorBench::string("t"), elementAssignment("w"),
                                               bench.scope)),
            "0 entries");
  EXPECT_EQ(bench.messages(), (std::vector<std::string>{"0@3:can't assign a wave to a const variable",
                                                        "0@3:can't assign a string to a const variable"}));
  EXPECT_EQ(bench.waveform->signal.samples, (std::vector<double>{0.0, 0.1, 0.2, 0.3}));
}

}  // namespace compiler_assign_test
}  // namespace quelmar

// The bitwise & and |, the logical && and || and the conversion to a boolean they share
// with the negation: the records they emit against lists worked out by hand, the same
// records run on the register machine, the folds and the type errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "CompilerLogicBench.h"

namespace quelmar {
namespace compiler_logic_test {

using namespace compiler_logic_bench;

using Binary = std::function<ResultPtr(OperatorBench&, const ResultPtr&, const ResultPtr&)>;

// Thin wrappers with the Binary signature, so the case tables can name an operator; each one runs
// it in the bench's root scope.
ResultPtr bitAnd(OperatorBench& b, const ResultPtr& l, const ResultPtr& r) {
  return b.compiler.evalBitAnd(l, r, b.scope);
}
ResultPtr bitOr(OperatorBench& b, const ResultPtr& l, const ResultPtr& r) {
  return b.compiler.evalBitOr(l, r, b.scope);
}
ResultPtr logicalAnd(OperatorBench& b, const ResultPtr& l, const ResultPtr& r) {
  return b.compiler.evalLogicalAnd(l, r, b.scope);
}
ResultPtr logicalOr(OperatorBench& b, const ResultPtr& l, const ResultPtr& r) {
  return b.compiler.evalLogicalOr(l, r, b.scope);
}

/// A compile-time operand behind a record, as a call of a function returning a constant.
ResultPtr withRecord(ResultPtr operand, const std::string& record) {
  // The record stays in the operand's code, so the golden lists show where a compile-time
  // operand's records go and whether && skips them.
  operand->code.push_back(optimizer_test::parseEntry(record));
  return operand;
}

// records is the rendered listing of the result; entry is its single value as entryOf writes it.
struct GoldenCase {
  const char* name;
  Binary op;
  ResultPtr left, right;
  std::vector<std::string> records;
  std::string entry;
};

// x in R5, y in R6 and a comparison result in R7, each loaded by its own record; the
// register counter at 9, the label counter at 0.
TEST(CompilerLogic, RecordsMatchTheListsWorkedOutByHand) {
  // x as a boolean in R9: set R9 to 0, skip the next step when R5 is zero, otherwise set R9 to 1.
  // R9 is the first fresh register and bool0 the first label.
  const std::vector<std::string> xToBool9 = {"ld R5, 5", "addi R9, R0, 0", "brz R5, bool0", "addi R9, R0, 1", "bool0:"};
  auto with = [](std::vector<std::string> lines, const std::vector<std::string>& more) {
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
  };
  // A register operand on either side gives the immediate form with the register first, so 3 | x
  // is ori R9, R5, 3. With two registers, the left is copied into R9 before orr or andr, so R5
  // keeps x. A folded true under & (or false under |) reduces to x as a boolean. x && 2 turns 2
  // into 1 at compile time and ANDs it with the converted x. x || y converts both sides into R9
  // and R10 and ORs them into R11.
  const std::vector<GoldenCase> cases = {
      {"x & 3", bitAnd, var(5), constant(3), {"ld R5, 5", "andi R9, R5, 3"}, "var,none,-,R9"},
      {"3 | x", bitOr, cvar(3), var(5), {"ld R5, 5", "ori R9, R5, 3"}, "var,none,-,R9"},
      {"x | y", bitOr, var(5), var(6), {"ld R5, 5", "ld R6, 6", "addi R9, R5, 0", "orr R9, R6"}, "var,none,-,R9"},
      {"x & y", bitAnd, var(5), var(6), {"ld R5, 5", "ld R6, 6", "addi R9, R5, 0", "andr R9, R6"}, "var,none,-,R9"},
      {"x & (1 == 1) is x as a boolean", bitAnd, var(5), folded(VAR_TYPE_CVAR, 1), xToBool9, "var,bool,-,R9"},
      {"(1 == 0) | x is x as a boolean", bitOr, folded(VAR_TYPE_CVAR, 0), var(5), xToBool9, "var,bool,-,R9"},
      // A constant that decides the value: x has been computed all the same.
      {"x & (1 == 0) is the constant", bitAnd, var(5), folded(VAR_TYPE_CVAR, 0), {"ld R5, 5"}, "cvar,bool,1:0,R-1"},
      {"x | (1 == 1) is the constant", bitOr, var(5), folded(VAR_TYPE_CVAR, 1), {"ld R5, 5"}, "cvar,bool,1:1,R-1"},
      {"(1 == 0) & x is the constant", bitAnd, folded(VAR_TYPE_CONST, 0), var(5), {"ld R5, 5"},
       "const,bool,1:0,R-1"},
      // && and || keep what the language evaluates, without the unused conversion: a
      // deciding constant on the right keeps x, one on the left skips it.
      {"x && (1 == 0) is the constant", logicalAnd, var(5), folded(VAR_TYPE_CVAR, 0), {"ld R5, 5"},
       "cvar,bool,1:0,R-1"},
      {"x || (1 == 1) is the constant", logicalOr, var(5), folded(VAR_TYPE_CVAR, 1), {"ld R5, 5"},
       "cvar,bool,1:1,R-1"},
      {"(1 == 0) && x skips x", logicalAnd, folded(VAR_TYPE_CONST, 0), var(5), {}, "const,bool,1:0,R-1"},
      {"(1 == 1) || x skips x", logicalOr, folded(VAR_TYPE_CONST, 1), var(5), {}, "const,bool,1:1,R-1"},
      {"a constant's records come where it stands", bitAnd, withRecord(constant(3), "ld R4, 4"), var(5),
       {"ld R4, 4", "ld R5, 5", "andi R9, R5, 3"}, "var,none,-,R9"},
      {"0 && k() skips k", logicalAnd, constant(0), withRecord(constant(1), "ld R4, 4"), {}, "const,none,2:0,R-1"},
      {"k() && 0 keeps k", logicalAnd, withRecord(constant(1), "ld R4, 4"), constant(0), {"ld R4, 4"},
       "const,none,2:0,R-1"},
      {"x && 2", logicalAnd, var(5), constant(2), with(xToBool9, {"andi R10, R9, 1"}), "var,bool,-,R10"},
      {"x || y", logicalOr, var(5), var(6),
       with(xToBool9, {"ld R6, 6", "addi R10, R0, 0", "brz R6, bool1", "addi R10, R0, 1", "bool1:", "addi R11, R9, 0",
                       "orr R11, R10"}),
       "var,bool,-,R11"},
      {"a comparison is used as it is", logicalAnd, boolVar(7), var(5),
       with({"ld R7, 7"}, with(xToBool9, {"addi R10, R7, 0", "andr R10, R9"})), "var,bool,-,R10"},
  };
  for (const GoldenCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh bench per case restarts the counters, so every list can start at R9 and label 0.
    OperatorBench bench;
    const ResultPtr result = c.op(bench, c.left, c.right);
    EXPECT_EQ(listing(result), c.records);
    EXPECT_EQ(entryOf(result), c.entry);
    EXPECT_TRUE(bench.messages().empty());
  }
}

struct FoldCase {
  const char* name;
  Binary op;
  ResultPtr left, right;
  std::string entry;
};

TEST(CompilerLogic, CompileTimeOperandsFoldToWords) {
  // Bitwise folds floor each number to a 32-bit word first. So 2.7 & 3 is 2 & 3 = 2, -0.5 floors
  // to -1 so & 255 gives 255, and 3000000000 | 1 stays 3000000001. && and || reduce each side to 0
  // or 1, so 0.5 && 1 is 0, and a text is true unless it is empty. A cvar on either side makes the
  // result a cvar, and a boolean left operand keeps the bool kind.
  const std::vector<FoldCase> cases = {
      {"6 & 3", bitAnd, constant(6), constant(3), "const,none,2:2,R-1"},
      {"6 | 3", bitOr, constant(6), constant(3), "const,none,2:7,R-1"},
      {"2.7 & 3 rounds down", bitAnd, constant(2.7), constant(3), "const,none,2:2,R-1"},
      {"-1 & 255", bitAnd, constant(-1), constant(255), "const,none,2:255,R-1"},
      {"-0.5 & 255 rounds to -1", bitAnd, constant(-0.5), constant(255), "const,none,2:255,R-1"},
      {"3000000000 | 1", bitOr, constant(3000000000.0), constant(1), "const,none,2:3000000001,R-1"},
      {"cvar on the left", bitAnd, cvar(6), constant(3), "cvar,none,2:2,R-1"},
      {"cvar on the right", bitOr, constant(6), cvar(3), "cvar,none,2:7,R-1"},
      {"a boolean keeps its kind", bitAnd, folded(VAR_TYPE_CVAR, 1), constant(3), "cvar,bool,2:1,R-1"},
      {"0.5 && 1 truncates 0.5 to 0", logicalAnd, constant(0.5), constant(1), "const,none,2:0,R-1"},
      {"2 && -3", logicalAnd, constant(2), constant(-3), "const,none,2:1,R-1"},
      {"0 || 0", logicalOr, constant(0), cvar(0), "cvar,none,2:0,R-1"},
      {"a text || 0", logicalOr, text("abc"), constant(0), "const,none,2:1,R-1"},
      {"an empty text && 1", logicalAnd, text(""), constant(1), "const,none,2:0,R-1"},
      {"(1 == 1) && 5", logicalAnd, folded(VAR_TYPE_CONST, 1), constant(5), "const,bool,2:1,R-1"},
  };
  for (const FoldCase& c : cases) {
    SCOPED_TRACE(c.name);
    OperatorBench bench;
    const ResultPtr result = c.op(bench, c.left, c.right);
    EXPECT_EQ(entryOf(result), c.entry);
    // A fold emits no records at all.
    EXPECT_TRUE(result->code.empty());
    EXPECT_TRUE(bench.messages().empty());
  }
}

TEST(CompilerLogic, FoldOutOfRangeWarnsAndUsesTheLowestWord) {
  OperatorBench bench;
  bench.compiler.setCurrentLine(3);
  EXPECT_EQ(entryOf(bitOr(bench, constant(1e10), constant(1))), "const,none,2:2147483649,R-1");
  EXPECT_EQ(bench.messages(), (std::vector<std::string>{"1@3:undefined value, out of range"}));
}

struct BooleanCase {
  const char* name;
  ResultPtr operand;
  std::string entry;
};

TEST(CompilerLogic, ToBooleanMakesZeroOrOne) {
  // 3000000000 is true because its word is nonzero; a var becomes a bool var in the first fresh
  // register, R9.
  const std::vector<BooleanCase> cases = {
      {"const 0.5 truncates", constant(0.5), "const,none,1:0,R-1"},
      {"const -3", constant(-3), "const,none,1:1,R-1"},
      {"const 3000000000 as its word", constant(3000000000.0), "const,none,1:1,R-1"},
      {"cvar 0", cvar(0), "cvar,none,1:0,R-1"},
      {"an empty text", text(""), "const,none,1:0,R-1"},
      {"a text", text("0"), "const,none,1:1,R-1"},
      {"a var", var(5), "var,bool,-,R9"},
  };
  for (const BooleanCase& c : cases) {
    SCOPED_TRACE(c.name);
    OperatorBench bench;
    const ResultPtr converted = bench.compiler.toBoolean(c.operand, bench.scope);
    // Conversion returns a new result and not the operand itself; only an operand that is already
    // a boolean comes back unchanged, as checked below.
    EXPECT_NE(converted.get(), c.operand.get());
    EXPECT_EQ(entryOf(converted), c.entry);
    EXPECT_TRUE(bench.messages().empty());
  }
  OperatorBench bench;
  // A boolean, of any type, is its own conversion.
  for (const ResultPtr& flag :
       {boolVar(5), folded(VAR_TYPE_CONST, 1), operand(VAR_TYPE_STRING, VALUE_TYPE_BOOL, Value("s"), -1)})
    EXPECT_EQ(bench.compiler.toBoolean(flag, bench.scope).get(), flag.get());
  // A null operand yields an empty, non-null result and no message.
  const ResultPtr nothing = bench.compiler.toBoolean(ResultPtr(), bench.scope);
  ASSERT_TRUE(nothing);
  EXPECT_EQ(entryOf(nothing), "no entry");
  EXPECT_TRUE(bench.messages().empty());
}

TEST(CompilerLogic, ToBooleanRefusesWhatHasNoTruthValueAndKeepsTheRecords) {
  ResultPtr list = var(5);
  list->values.push_back(list->values.front());
  const std::vector<std::pair<ResultPtr, std::string>> cases = {
      {operand(VAR_TYPE_VOID, VALUE_TYPE_NONE, Value(), -1, {optimizer_test::parseEntry("ld R3, 3")}), "void"},
      {wave(), "wave"},
      {none(), "notype"},
      {list, "notype"},
      {operand(VAR_TYPE_NONE, VALUE_TYPE_NONE, Value(), -1), "notype"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second);
    OperatorBench bench;
    const ResultPtr converted = bench.compiler.toBoolean(c.first, bench.scope);
    EXPECT_EQ(bench.messages(),
              (std::vector<std::string>{"0@0:can't interpret " + c.second + " as boolean expression"}));
    EXPECT_EQ(entryOf(converted), "no entry");
    EXPECT_EQ(listing(converted), listing(c.first));
  }
}

struct TypeErrorCase {
  const char* name;
  Binary op;
  ResultPtr left, right;
  std::vector<std::string> messages;
};

// && and || go through toBoolean and then the bitwise operator, so a failed conversion adds a
// second message in which that side is notype. Every failure drops all records, including x's
// load.
TEST(CompilerLogic, TypeErrorsAreReportedAndYieldNothing) {
  const std::vector<TypeErrorCase> cases = {
      {"string & 1", bitAnd, text("s"), constant(1), {"0@5:can't apply bitwise AND on a string and a const variable"}},
      {"x | wave", bitOr, var(5), wave(), {"0@5:can't apply bitwise OR on a var and a wave variable"}},
      {"nothing & x", bitAnd, none(), var(5), {"0@5:can't apply bitwise AND on a notype and a var variable"}},
      {"wave && 1",
       logicalAnd,
       wave(),
       constant(1),
       {"0@5:can't interpret wave as boolean expression",
        "0@5:can't apply bitwise AND on a notype and a const variable"}},
      {"x || void",
       logicalOr,
       var(5),
       operand(VAR_TYPE_VOID, VALUE_TYPE_NONE, Value(), -1),
       {"0@5:can't interpret void as boolean expression", "0@5:can't apply bitwise OR on a var and a notype variable"}},
  };
  for (const TypeErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    OperatorBench bench;
    bench.compiler.setCurrentLine(5);
    const ResultPtr result = c.op(bench, c.left, c.right);
    EXPECT_EQ(bench.messages(), c.messages);
    EXPECT_TRUE(bench.compiler.errorOccurred());
    EXPECT_EQ(entryOf(result), "no entry");
    EXPECT_TRUE(result->code.empty());
  }
}

// Inputs with edge bit patterns: zero, one, all ones, alternating nibbles, the sign bit alone, and
// an ordinary number.
const std::vector<int32_t> kInputs = {0, 1, -1, 2, 0x0F0F0F0F, INT32_MIN, 12345};

/// The word the device holds for a constant: rounded down, two's complement.
uint32_t wordOf(double c) { return static_cast<uint32_t>(static_cast<int64_t>(std::floor(c))); }

TEST(CompilerLogic, BitwiseRecordsRunAsWordOperations) {
  // The constants include negative values, a word above INT32_MAX given as a positive number,
  // 2^31, and a fraction that floors to 2.
  const std::vector<double> constants = {0,  3, 255, -1, 524287, -524288, 4042322160.0 /* 0xF0F0F0F0 */, 2147483648.0,
                                         2.5};
  // One bench serves all cases, so the counters keep running; the programs differ in registers and
  // labels but must compute the same words.
  OperatorBench bench;
  for (bool isAnd : {true, false}) {
    const Binary op = isAnd ? Binary(bitAnd) : Binary(bitOr);
    auto expected = [isAnd](uint32_t a, uint32_t b) { return isAnd ? (a & b) : (a | b); };
    for (double c : constants) {
      // Each program is prepared once, with the constant in either operand position, and then run
      // on every input; the var operand loads x from address 5.
      const Runnable varFirst = prepare(op(bench, var(5), constant(c)));
      const Runnable constantFirst = prepare(op(bench, cvar(c), var(5)));
      for (int32_t x : kInputs) {
        SCOPED_TRACE(std::string(isAnd ? "&" : "|") + " " + std::to_string(c) + " with x = " + std::to_string(x));
        const MachineRun first = execute(varFirst, {{5, word(x)}});
        ASSERT_EQ(first.fault, "");
        EXPECT_EQ(first.word, expected(word(x), wordOf(c)));
        const MachineRun second = execute(constantFirst, {{5, word(x)}});
        ASSERT_EQ(second.fault, "");
        EXPECT_EQ(second.word, expected(word(x), wordOf(c)));
      }
    }
    // The two-register form is checked on all 49 pairs of inputs.
    const Runnable twoRegisters = prepare(op(bench, var(5), var(6)));
    for (int32_t x : kInputs) {
      for (int32_t y : kInputs) {
        const MachineRun outcome = execute(twoRegisters, {{5, word(x)}, {6, word(y)}});
        ASSERT_EQ(outcome.fault, "");
        EXPECT_EQ(outcome.word, expected(word(x), word(y))) << x << (isAnd ? " & " : " | ") << y;
      }
    }
  }
  EXPECT_TRUE(bench.messages().empty());
}

struct LogicalForm {
  const char* name;
  std::function<ResultPtr(OperatorBench&)> make;
  std::function<bool(int32_t x, int32_t y)> holds;
};

// x and y are any words; p and q are comparison results (0 or 1) in R7 and R8.
TEST(CompilerLogic, LogicalRecordsRunAsTruthOperations) {
  // holds gives the truth each form must store as 0 or 1. 0.5 || y depends only on y, since 0.5
  // truncates to 0, and -4 || y is always 1. A folded true under & or false under | leaves just
  // the var's truth.
  const std::vector<LogicalForm> forms = {
      {"toBoolean(x)", [](OperatorBench& b) { return b.compiler.toBoolean(var(5), b.scope); },
       [](int32_t x, int32_t) { return x != 0; }},
      {"x && y", [](OperatorBench& b) { return logicalAnd(b, var(5), var(6)); },
       [](int32_t x, int32_t y) { return x != 0 && y != 0; }},
      {"x || y", [](OperatorBench& b) { return logicalOr(b, var(5), var(6)); },
       [](int32_t x, int32_t y) { return x != 0 || y != 0; }},
      {"x && 2", [](OperatorBench& b) { return logicalAnd(b, var(5), constant(2)); },
       [](int32_t x, int32_t) { return x != 0; }},
      {"x && 0", [](OperatorBench& b) { return logicalAnd(b, var(5), constant(0)); },
       [](int32_t, int32_t) { return false; }},
      {"0.5 || y", [](OperatorBench& b) { return logicalOr(b, constant(0.5), var(6)); },
       [](int32_t, int32_t y) { return y != 0; }},
      {"-4 || y", [](OperatorBench& b) { return logicalOr(b, cvar(-4), var(6)); },
       [](int32_t, int32_t) { return true; }},
      {"x & (1 == 1)", [](OperatorBench& b) { return bitAnd(b, var(5), folded(VAR_TYPE_CVAR, 1)); },
       [](int32_t x, int32_t) { return x != 0; }},
      {"(1 == 0) | y", [](OperatorBench& b) { return bitOr(b, folded(VAR_TYPE_CONST, 0), var(6)); },
       [](int32_t, int32_t y) { return y != 0; }},
  };
  OperatorBench bench;
  for (const LogicalForm& form : forms) {
    // make runs once per form on the shared bench; x and y come from addresses 5 and 6, where the
    // var operands load them.
    const Runnable runnable = prepare(form.make(bench));
    for (int32_t x : kInputs) {
      for (int32_t y : kInputs) {
        SCOPED_TRACE(std::string(form.name) + " with x = " + std::to_string(x) + ", y = " + std::to_string(y));
        const MachineRun outcome = execute(runnable, {{5, word(x)}, {6, word(y)}});
        ASSERT_EQ(outcome.fault, "");
        EXPECT_EQ(outcome.word, form.holds(x, y) ? 1u : 0u);
      }
    }
  }
  // Comparison results combine as they are.
  const Runnable both = prepare(logicalAnd(bench, boolVar(7), boolVar(8)));
  // Both operands are already 0 or 1, so && and || on the device must equal the bitwise p & q and
  // p | q.
  const Runnable either = prepare(logicalOr(bench, boolVar(7), boolVar(8)));
  for (uint32_t p : {0u, 1u}) {
    for (uint32_t q : {0u, 1u}) {
      EXPECT_EQ(execute(both, {{7, p}, {8, q}}).word, p & q);
      EXPECT_EQ(execute(either, {{7, p}, {8, q}}).word, p | q);
    }
  }
  EXPECT_TRUE(bench.messages().empty());
}

// The operator must work on copies. After x || 7, x keeps its register and its load record, and 7
// keeps its double value (tag 4) instead of becoming a boolean.
TEST(CompilerLogic, LogicalOperatorsLeaveTheCallersOperandsAlone) {
  OperatorBench bench;
  const ResultPtr x = var(5);
  const ResultPtr k = constant(7);
  logicalOr(bench, x, k);
  EXPECT_EQ(entryOf(x), "var,none,-,R5");
  EXPECT_EQ(listing(x), (std::vector<std::string>{"ld R5, 5"}));
  EXPECT_EQ(entryOf(k), "const,none,4:7.000000,R-1");
}

}  // namespace compiler_logic_test
}  // namespace quelmar

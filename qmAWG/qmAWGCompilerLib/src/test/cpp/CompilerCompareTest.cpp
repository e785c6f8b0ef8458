// Shifts, comparisons, equality and the negation that makes !=, <= and >=: the records
// they emit, checked as text against lists worked out by hand and by running them on the
// register machine against the arithmetic of the language; the folds and the type errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "CompilerLogicBench.h"

namespace quelmar {
namespace compiler_compare_test {

using namespace compiler_logic_bench;

using Binary = std::function<ResultPtr(OperatorBench&, const ResultPtr&, const ResultPtr&)>;

// Direction 0 asks evalShift for <<. A negative count turns the shift into a right shift, so x >>
// -2 emits the same two ssl records as x << 2.
ResultPtr shiftLeft(OperatorBench& b, const ResultPtr& l, const ResultPtr& r) {
  return b.compiler.evalShift(l, r, b.scope, 0);
}
// Direction 1 is >>. The same builder handles both directions, and only this flag differs between
// them.
ResultPtr shiftRight(OperatorBench& b, const ResultPtr& l, const ResultPtr& r) {
  return b.compiler.evalShift(l, r, b.scope, 1);
}
ResultPtr greater(OperatorBench& b, const ResultPtr& l, const ResultPtr& r) {
  return b.compiler.evalGreater(l, r, b.scope);
}
// x < 3 is expected to emit exactly the records of 3 > x. Its fold follows the same pattern, so
// const < cvar gives cvar where const > cvar keeps const.
ResultPtr less(OperatorBench& b, const ResultPtr& l, const ResultPtr& r) { return b.compiler.evalLess(l, r, b.scope); }
ResultPtr equal(OperatorBench& b, const ResultPtr& l, const ResultPtr& r) {
  return b.compiler.evalEqual(l, r, b.scope);
}
// The compositions of the operator dispatch.
ResultPtr lessEqual(OperatorBench& b, const ResultPtr& l, const ResultPtr& r) {
  // <= is the negation of >, not an operator of its own. Its result therefore loses the bool value
  // type (the fold of 2 <= 1 reads none) and adds one xnori record, as != does in the golden list.
  return b.compiler.evalNot(b.compiler.evalGreater(l, r, b.scope), b.scope);
}
ResultPtr greaterEqual(OperatorBench& b, const ResultPtr& l, const ResultPtr& r) {
  return b.compiler.evalNot(b.compiler.evalLess(l, r, b.scope), b.scope);
}
ResultPtr notEqual(OperatorBench& b, const ResultPtr& l, const ResultPtr& r) {
  return b.compiler.evalNot(b.compiler.evalEqual(l, r, b.scope), b.scope);
}

// One hand-worked case: the operator, its two operands, the exact records expected in order, and
// the entry string of the result.
struct GoldenCase {
  const char* name;
  Binary op;
  ResultPtr left, right;
  std::vector<std::string> records;
  // For a register result this is the kind, the value type, a dash and the register, e.g.
  // var,bool,-,R10 for a comparison's 0/1 flag.
  std::string entry;
};

// x in R5 and y in R6, each loaded by its own record; the register counter at 9, the label
// counter at 0.
TEST(CompilerCompare, RecordsMatchTheListsWorkedOutByHand) {
  // A comparison against a constant loads x into R5, puts the difference into R9 and builds the
  // 0/1 flag in R10.
  const std::string tail10 = "var,bool,-,R10";
  // Worked trace for 3 > x: R9 = x - 2 and R10 starts at 0. A branch on R9 > 0 skips setting 1, so
  // R10 is 1 exactly when x <= 2, which for a whole x means 3 > x. 3000000000 needs addi and addiu
  // to build in R10, which pushes the flag to R11. A register count branches to shift0 when
  // positive and to end when zero; otherwise it is negated and masked with 31 before the
  // right-shift loop.
  const std::vector<GoldenCase> cases = {
      {"x << 2",
       shiftLeft,
       var(5),
       constant(2),
       {"ld R5, 5", "addi R9, R5, 0", "ssl R9, R9", "ssl R9, R9"},
       "var,none,-,R9"},
      {"x >> -2 shifts left",
       shiftRight,
       var(5),
       constant(-2),
       {"ld R5, 5", "addi R9, R5, 0", "ssl R9, R9", "ssl R9, R9"},
       "var,none,-,R9"},
      {"x >> 3",
       shiftRight,
       var(5),
       constant(3),
       {"ld R5, 5", "addi R9, R5, 0", "ssr R9, R9", "ssr R9, R9", "ssr R9, R9"},
       "var,none,-,R9"},
      {"x << 0", shiftLeft, var(5), constant(0), {"ld R5, 5", "addi R9, R5, 0"}, "var,none,-,R9"},
      {"x << 64 shifts by nothing", shiftLeft, var(5), constant(64), {"ld R5, 5", "addi R9, R5, 0"}, "var,none,-,R9"},
      {"x << y",
       shiftLeft,
       var(5),
       var(6),
       {"ld R5, 5",     "ld R6, 6",          "addi R9, R5, 0",    "brgz R6, shift0",
        "brz R6, end1", "addi R10, R0, 0",   "subr R10, R6",      "andi R10, R10, 31",
        "iloop2:",      "ssr R9, R9",        "addi R10, R10, -1", "brgz R10, iloop2",
        "brz R0, end1", "shift0:",           "andi R10, R6, 31",  "loop3:",
        "ssl R9, R9",   "addi R10, R10, -1", "brgz R10, loop3",   "end1:"},
       "var,none,-,R9"},
      {"3 >> y loads 3 first",
       shiftRight,
       constant(3),
       var(6),
       {"ld R6, 6",     "addi R10, R0, 3",   "addi R9, R10, 0",   "brgz R6, shift0",
        "brz R6, end1", "addi R11, R0, 0",   "subr R11, R6",      "andi R11, R11, 31",
        "iloop2:",      "ssl R9, R9",        "addi R11, R11, -1", "brgz R11, iloop2",
        "brz R0, end1", "shift0:",           "andi R11, R6, 31",  "loop3:",
        "ssr R9, R9",   "addi R11, R11, -1", "brgz R11, loop3",   "end1:"},
       "var,none,-,R9"},
      {"x > 3",
       greater,
       var(5),
       constant(3),
       {"ld R5, 5", "addi R9, R5, -3", "addi R10, R0, 1", "brgz R9, true0", "addi R10, R0, 0", "true0:"},
       tail10},
      {"3 > x",
       greater,
       constant(3),
       var(5),
       {"ld R5, 5", "addi R9, R5, -2", "addi R10, R0, 0", "brgz R9, false0", "addi R10, R0, 1", "false0:"},
       tail10},
      {"x < 3",
       less,
       var(5),
       constant(3),
       {"ld R5, 5", "addi R9, R5, -2", "addi R10, R0, 0", "brgz R9, false0", "addi R10, R0, 1", "false0:"},
       tail10},
      {"3 < x",
       less,
       constant(3),
       var(5),
       {"ld R5, 5", "addi R9, R5, -3", "addi R10, R0, 1", "brgz R9, true0", "addi R10, R0, 0", "true0:"},
       tail10},
      {"x > y",
       greater,
       var(5),
       var(6),
       {"ld R5, 5", "ld R6, 6", "addi R9, R5, 0", "subr R9, R6", "addi R10, R0, 1", "brgz R9, true0", "addi R10, R0, 0",
        "true0:"},
       tail10},
      {"x < y",
       less,
       var(5),
       var(6),
       {"ld R5, 5", "ld R6, 6", "addi R9, R6, 0", "subr R9, R5", "addi R10, R0, 1", "brgz R9, true0", "addi R10, R0, 0",
        "true0:"},
       tail10},
      {"x == 3",
       equal,
       var(5),
       constant(3),
       {"ld R5, 5", "addi R9, R5, -3", "addi R10, R0, 1", "brz R9, true0", "addi R10, R0, 0", "true0:"},
       tail10},
      {"3 == x",
       equal,
       constant(3),
       var(5),
       {"ld R5, 5", "addi R9, R5, -3", "addi R10, R0, 1", "brz R9, true0", "addi R10, R0, 0", "true0:"},
       tail10},
      {"x == 3000000000",
       equal,
       var(5),
       constant(3000000000.0),
       {"ld R5, 5", "addi R9, R5, 0", "addi R10, R0, 3584", "addiu R10, R10, 732421", "subr R9, R10", "addi R11, R0, 1",
        "brz R9, true0", "addi R11, R0, 0", "true0:"},
       "var,bool,-,R11"},
      {"3000000000 == x takes the same path",
       equal,
       constant(3000000000.0),
       var(5),
       {"ld R5, 5", "addi R9, R5, 0", "addi R10, R0, 3584", "addiu R10, R10, 732421", "subr R9, R10", "addi R11, R0, 1",
        "brz R9, true0", "addi R11, R0, 0", "true0:"},
       "var,bool,-,R11"},
      {"x != 3",
       notEqual,
       var(5),
       constant(3),
       {"ld R5, 5", "addi R9, R5, -3", "addi R10, R0, 1", "brz R9, true0", "addi R10, R0, 0",
        "true0:", "xnori R11, R10, -2"},
       "var,none,-,R11"},
  };
  for (const GoldenCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh bench per case is what gives every list the same starting counters. A shared bench
    // would shift all register and label numbers.
    OperatorBench bench;
    const ResultPtr result = c.op(bench, c.left, c.right);
    EXPECT_EQ(listing(result), c.records);
    EXPECT_EQ(entryOf(result), c.entry);
    // Valid operands must leave no message at all, not even a warning.
    EXPECT_TRUE(bench.messages().empty());
  }
}

// Arithmetic of the language on signed 32-bit registers, written without the handlers'
// helpers.
int64_t shifted(int32_t x, uint32_t n, bool left) {
  // The value is widened to 64 bits as unsigned, shifted and cut back to 32 bits, so bits pushed
  // past bit 31 are dropped without undefined behaviour. For example, x = 1 with n = 31 gives
  // 2147483648, the word 0x80000000.
  if (left) return static_cast<int64_t>(static_cast<uint32_t>(static_cast<uint64_t>(static_cast<uint32_t>(x)) << n));
  // Right shift is floor division by 2^n, which keeps the sign: -8 with n = 1 gives -4, and -1
  // stays -1 for every n.
  return static_cast<int64_t>(std::floor(static_cast<double>(x) / std::ldexp(1.0, static_cast<int>(n))));
}

// Zero, ±1, small values, large patterns of both signs and both ends of the signed range, so sign
// bits and dropped top bits are both exercised.
const std::vector<int32_t> kShiftInputs = {0, 1, -1, 5, -8, 0x12345678, -0x12345678, INT32_MIN, INT32_MAX};

TEST(CompilerCompare, ShiftsByAConstantCountRunAsTheLanguageShifts) {
  OperatorBench bench;
  for (int direction = 0; direction < 2; ++direction) {
    for (int32_t count = -40; count <= 40; ++count) {
      const Runnable shift = prepare(bench.compiler.evalShift(var(5), constant(count), bench.scope, direction));
      // The direction turns when the count is negative. Direction 1 with count -2 gives left =
      // (false == false), a left shift.
      const bool left = (direction == 0) == (count >= 0);
      // A constant count shifts by its magnitude modulo 32, so 40 shifts by 8, and 32 or -32 shift
      // by nothing.
      const uint32_t n = static_cast<uint32_t>(std::abs(count)) % 32u;
      for (int32_t x : kShiftInputs) {
        SCOPED_TRACE("direction " + std::to_string(direction) + " count " + std::to_string(count) + " x " +
                     std::to_string(x));
        // Only R5 is set, since the constant count is already inside the records.
        const MachineRun outcome = execute(shift, {{5, word(x)}});
        ASSERT_EQ(outcome.fault, "");
        EXPECT_EQ(outcome.word, word(shifted(x, n, left)));
      }
    }
  }
}

// The run-time loop shifts once before it tests its counter, so a nonzero count whose
// magnitude is a multiple of 32 shifts by one bit in the count's direction, where a
// constant count of that size shifts by nothing.
TEST(CompilerCompare, ShiftsByARegisterCountRunAsTheLoopShifts) {
  OperatorBench bench;
  for (int direction = 0; direction < 2; ++direction) {
    // One program per direction serves all counts, because the count is read from R6 at run time.
    const Runnable byRegister = prepare(bench.compiler.evalShift(var(5), var(6), bench.scope, direction));
    // A constant left operand is first loaded into a register. This checks that path of the loop,
    // with -20 as the value.
    const Runnable constantByRegister =
        prepare(bench.compiler.evalShift(constant(-20), var(6), bench.scope, direction));
    for (int32_t count = -40; count <= 40; ++count) {
      const bool left = (direction == 0) == (count >= 0);
      uint32_t n = static_cast<uint32_t>(std::abs(count)) % 32u;
      // Example: count -32 in direction 0 would give n = 0, but the loop still shifts once. The
      // expectation therefore becomes a right shift by 1.
      if (n == 0 && count != 0) n = 1;
      for (int32_t x : kShiftInputs) {
        SCOPED_TRACE("direction " + std::to_string(direction) + " count " + std::to_string(count) + " x " +
                     std::to_string(x));
        const MachineRun outcome = execute(byRegister, {{5, word(x)}, {6, word(count)}});
        ASSERT_EQ(outcome.fault, "");
        EXPECT_EQ(outcome.word, word(shifted(x, n, left)));
      }
      // Only R6 is set here, since the left operand comes from the records.
      const MachineRun outcome = execute(constantByRegister, {{6, word(count)}});
      ASSERT_EQ(outcome.fault, "");
      EXPECT_EQ(outcome.word, word(shifted(-20, n, left))) << "count " << count;
    }
  }
}

// Pairs an operator builder with the same comparison done on doubles. That double result is the
// reference the machine's flag must match.
struct ComparisonOp {
  const char* name;
  Binary op;
  std::function<bool(double, double)> holds;
};

// Built once and shared by both comparison tests; the order of the entries only sets the order of
// the runs.
const std::vector<ComparisonOp>& comparisonOps() {
  static const std::vector<ComparisonOp> ops = {
      {">", greater, [](double a, double b) { return a > b; }},
      {"<", less, [](double a, double b) { return a < b; }},
      {"<=", lessEqual, [](double a, double b) { return a <= b; }},
      {">=", greaterEqual, [](double a, double b) { return a >= b; }},
      {"==", equal, [](double a, double b) { return a == b; }},
      {"!=", notEqual, [](double a, double b) { return a != b; }},
  };
  return ops;
}

// The machine compares by the sign of a 32-bit difference, which is exact while the
// difference stays inside the signed range: the inputs and constants here keep it so.
TEST(CompilerCompare, ComparisonsWithAConstantRunAsTheLanguageCompares) {
  // Whole and fractional constants, positive and negative, small and large. This checks the
  // rounding of a fractional constant as well as the sign of the difference.
  const std::vector<double> constants = {0, 3, -3, 0.5, 2.5, -2.5, 524286, 524287, -524287, -524288, 1000000, -1000000};
  std::vector<int32_t> inputs = {0, 1, -1, 123456789, -123456789, 1 << 30, -(1 << 30)};
  for (double c : constants) {
    // The inputs straddle each constant. For c = 2.5 the floor is 2, and the inputs 1, 2, 3 and 4
    // cover the point where x > 2.5 turns true.
    const auto whole = static_cast<int32_t>(std::floor(c));
    for (int32_t around : {whole - 1, whole, whole + 1, whole + 2}) inputs.push_back(around);
  }
  OperatorBench bench;
  for (const ComparisonOp& op : comparisonOps()) {
    for (double c : constants) {
      const Runnable varFirst = prepare(op.op(bench, var(5), constant(c)));
      // The constant-first form takes a cvar rather than a const, so both kinds of compile-time
      // operand reach the builders.
      const Runnable constantFirst = prepare(op.op(bench, cvar(c), var(5)));
      for (int32_t x : inputs) {
        SCOPED_TRACE(std::string("x ") + op.name + " " + std::to_string(c) + " with x = " + std::to_string(x));
        const MachineRun first = execute(varFirst, {{5, word(x)}});
        ASSERT_EQ(first.fault, "");
        // The expected flag is the predicate on x and c as doubles. The machine must give exactly
        // 1 or 0, not merely some nonzero word.
        EXPECT_EQ(first.word, op.holds(x, c) ? 1u : 0u);
        const MachineRun second = execute(constantFirst, {{5, word(x)}});
        ASSERT_EQ(second.fault, "");
        EXPECT_EQ(second.word, op.holds(c, x) ? 1u : 0u) << "constant first";
      }
    }
  }
  EXPECT_TRUE(bench.messages().empty());
}

TEST(CompilerCompare, ComparisonsOfTwoRegistersRunAsTheLanguageCompares) {
  // Every value lies within ±2^29, so any difference is at most 2^30 in size and the sign test
  // stays exact.
  const std::vector<int32_t> values = {0, 1, -1, 2, 7, -7, 1000000, -1000000, 1 << 29, -(1 << 29)};
  OperatorBench bench;
  for (const ComparisonOp& op : comparisonOps()) {
    const Runnable comparison = prepare(op.op(bench, var(5), var(6)));
    for (int32_t x : values) {
      for (int32_t y : values) {
        SCOPED_TRACE(std::to_string(x) + " " + op.name + " " + std::to_string(y));
        const MachineRun outcome = execute(comparison, {{5, word(x)}, {6, word(y)}});
        ASSERT_EQ(outcome.fault, "");
        EXPECT_EQ(outcome.word, op.holds(x, y) ? 1u : 0u);
      }
    }
  }
}

// Equality compares the 32-bit words: a constant from 2^31 to 2^32 - 1 stands for its
// word on either side (0xB2D05E00 is 3000000000).
TEST(CompilerCompare, EqualityWithAConstantAboveTheSignedRangeComparesTheWord) {
  // The exact word of 3000000000, its two neighbours, zero, the same word without its top bit, and
  // all ones.
  const std::vector<uint32_t> inputs = {0xB2D05E00u, 0xB2D05E01u, 0xB2D05DFFu, 0u, 0x32D05E00u, 0xFFFFFFFFu};
  // 2^31 and 2^32 - 1 are the two ends of the range above the signed words, and 3000000000 lies
  // between them.
  const std::vector<double> constants = {3000000000.0, 4294967295.0, 2147483648.0};
  OperatorBench bench;
  for (double c : constants) {
    // Equality takes the constant as a const and inequality takes it as a cvar, each placed on
    // both sides.
    const std::vector<std::pair<std::string, ResultPtr>> forms = {
        {"x == c", equal(bench, var(5), constant(c))},
        {"c == x", equal(bench, constant(c), var(5))},
        {"x != c", notEqual(bench, var(5), cvar(c))},
        {"c != x", notEqual(bench, cvar(c), var(5))},
    };
    for (const auto& form : forms) {
      for (uint32_t x : inputs) {
        SCOPED_TRACE(form.first + " with c = " + std::to_string(c) + ", x = " + std::to_string(x));
        // Compares the unsigned word to the constant, so 0xFFFFFFFF matches only 4294967295.
        const bool same = static_cast<double>(x) == c;
        const bool negated = form.first.find("!=") != std::string::npos;
        const MachineRun outcome = runResult(form.second, {{5, x}});
        ASSERT_EQ(outcome.fault, "");
        // The flag is the match, inverted for the != forms. For example, x = 0xB2D05E00 with c =
        // 3000000000 gives 1 for == and 0 for !=.
        EXPECT_EQ(outcome.word, same != negated ? 1u : 0u);
      }
    }
  }
  // The words 0x80000000 and 0xFFFFFFFF from the signed side need no register of their own.
  const MachineRun lowest = runResult(equal(bench, var(5), constant(-2147483648.0)), {{5, 0x80000000u}});
  EXPECT_EQ(lowest.word, 1u);
  EXPECT_TRUE(bench.messages().empty());
}

// A relational constant outside the signed range has no negation the builder can take: it
// warns and uses -2^31, so the comparison is undefined and said to be.
TEST(CompilerCompare, RelationalConstantAboveTheSignedRangeIsFlagged) {
  // Both relational builders, each with the constant on either side: four fresh benches in all.
  for (const Binary& op : {Binary(greater), Binary(less)}) {
    for (bool constantFirst : {false, true}) {
      OperatorBench bench;
      // Sets the line that the warning must carry.
      bench.compiler.setCurrentLine(4);
      const ResultPtr result =
          constantFirst ? op(bench, constant(3000000000.0), var(5)) : op(bench, var(5), constant(3000000000.0));
      EXPECT_EQ(bench.messages(), (std::vector<std::string>{"1@4:undefined value, out of range"}));
      // Only the kind and value type are checked; the register is left open.
      EXPECT_EQ(entryOf(result).substr(0, 9), "var,bool,");
    }
  }
}

// A case whose operands are all known at compile time. Only the expected entry is listed, because
// no records may be emitted.
struct FoldCase {
  const char* name;
  Binary op;
  ResultPtr left, right;
  std::string entry;
};

TEST(CompilerCompare, CompileTimeOperandsFold) {
  // 1 << 33 shifts by 33 mod 32 = 1 and gives 2. 8 >> -1.5 rounds the count down to -2, turns to a
  // left shift by 2 and gives 32. -8 >> -2147483648 takes 2^31 mod 32 = 0 and keeps -8. 4294967295
  // is the word of all ones, so >> 1 keeps -1. In these cases equality folds to cvar even for two
  // consts.
  const std::vector<FoldCase> cases = {
      {"1 << 3", shiftLeft, constant(1), constant(3), "const,none,1:8,R-1"},
      {"1 << -3 shifts right", shiftLeft, constant(1), constant(-3), "const,none,1:0,R-1"},
      {"-8 >> 1 keeps the sign", shiftRight, constant(-8), constant(1), "const,none,1:-4,R-1"},
      {"4294967295 >> 1 is the word of all ones", shiftRight, constant(4294967295.0), constant(1),
       "const,none,1:-1,R-1"},
      {"1 << 33", shiftLeft, constant(1), constant(33), "const,none,1:2,R-1"},
      {"5 << 32", shiftLeft, constant(5), constant(32), "const,none,1:5,R-1"},
      {"1 << 31", shiftLeft, constant(1), constant(31), "const,none,1:-2147483648,R-1"},
      {"-1 << 31", shiftLeft, constant(-1), constant(31), "const,none,1:-2147483648,R-1"},
      {"1 << 2.7 rounds the count down", shiftLeft, constant(1), constant(2.7), "const,none,1:4,R-1"},
      {"5.9 << 1 rounds the value down", shiftLeft, constant(5.9), constant(1), "const,none,1:10,R-1"},
      {"8 >> -1.5 rounds to -2 and turns", shiftRight, constant(8), constant(-1.5), "const,none,1:32,R-1"},
      {"-8 >> -2147483648 counts 0", shiftRight, constant(-8), constant(-2147483648.0), "const,none,1:-8,R-1"},
      {"cvar on the right", shiftLeft, constant(1), cvar(1), "cvar,none,1:2,R-1"},
      {"cvar on the left", shiftRight, cvar(4), constant(1), "cvar,none,1:2,R-1"},
      {"bool operand keeps its kind", shiftLeft, folded(VAR_TYPE_CONST, 1), constant(1), "const,bool,1:2,R-1"},
      {"2 > 1", greater, constant(2), constant(1), "const,bool,1:1,R-1"},
      {"1 > 2", greater, constant(1), constant(2), "const,bool,1:0,R-1"},
      {"const > cvar keeps const", greater, constant(2), cvar(1), "const,bool,1:1,R-1"},
      {"const < cvar is cvar", less, constant(1), cvar(2), "cvar,bool,1:1,R-1"},
      {"cvar > const", greater, cvar(1), constant(2), "cvar,bool,1:0,R-1"},
      {"NaN > 1", greater, constant(std::nan("")), constant(1), "const,bool,1:0,R-1"},
      {"NaN < 1", less, constant(std::nan("")), constant(1), "const,bool,1:0,R-1"},
      {"2 <= 1", lessEqual, constant(2), constant(1), "const,none,1:0,R-1"},
      {"1 >= 1", greaterEqual, constant(1), constant(1), "const,none,1:1,R-1"},
      {"1 == 1 is cvar", equal, constant(1), constant(1), "cvar,bool,1:1,R-1"},
      {"1 == 2", equal, constant(1), constant(2), "cvar,bool,1:0,R-1"},
      {"(2 > 1) == 1 compares numbers", equal, folded(VAR_TYPE_CONST, 1), constant(1), "cvar,bool,1:1,R-1"},
      {"UINT 7 == 7.0", equal, operand(VAR_TYPE_CONST, VALUE_TYPE_NONE, Value(uint32_t{7}), -1), constant(7),
       "cvar,bool,1:1,R-1"},
      {"0.5 == 0", equal, constant(0.5), cvar(0), "cvar,bool,1:0,R-1"},
      {"NaN == NaN", equal, constant(std::nan("")), constant(std::nan("")), "cvar,bool,1:0,R-1"},
      {"1 != 1", notEqual, constant(1), constant(1), "cvar,none,1:0,R-1"},
      {"1 != 2", notEqual, constant(1), constant(2), "cvar,none,1:1,R-1"},
  };
  for (const FoldCase& c : cases) {
    SCOPED_TRACE(c.name);
    OperatorBench bench;
    const ResultPtr result = c.op(bench, c.left, c.right);
    EXPECT_EQ(entryOf(result), c.entry);
    // A fold must emit no records, since its value lives in the entry alone.
    EXPECT_TRUE(result->code.empty());
    EXPECT_TRUE(bench.messages().empty());
  }
}

TEST(CompilerCompare, FoldedShiftOutOfRangeWarnsAndUsesTheLowestWord) {
  OperatorBench bench;
  const ResultPtr result = shiftRight(bench, constant(1e12), constant(31));
  EXPECT_EQ(entryOf(result), "const,none,1:-1,R-1");
  EXPECT_EQ(bench.messages(), (std::vector<std::string>{"1@0:undefined value, out of range"}));
}

// A failing case: the expected messages in order, plus the entry and the records the result keeps
// despite the error.
struct TypeErrorCase {
  const char* name;
  Binary op;
  ResultPtr left, right;
  std::vector<std::string> messages;
  std::string entry;
  std::vector<std::string> records;
};

TEST(CompilerCompare, TypeErrorsAreReportedAtTheCurrentLineAndEvaluationGoesOn) {
  // The prefixes of the two message kinds. Each case appends the type names of the left operand,
  // then the right.
  const std::string compare = "0@7:can't compare data type ";
  const std::string shift = "0@7:can't shift a ";
  const std::vector<TypeErrorCase> cases = {
      {"string << 1",
       shiftLeft,
       text("s"),
       constant(1),
       {shift + "string variable depending on a const"},
       "no entry",
       {}},
      {"x << string keeps x in a fresh register",
       shiftLeft,
       var(5),
       text("s"),
       {shift + "var variable depending on a string"},
       "var,none,-,R9",
       {"ld R5, 5"}},
      {"wave >> y",
       shiftRight,
       wave(),
       var(6),
       {shift + "wave variable depending on a var"},
       "var,none,-,R9",
       {"ld R6, 6"}},
      {"nothing << x",
       shiftLeft,
       none(),
       var(6),
       {shift + "notype variable depending on a var"},
       "var,none,-,R9",
       {"ld R6, 6"}},
      {"string > 1", greater, text("s"), constant(1), {compare + "string with const"}, "no entry", {}},
      {"x < wave keeps x's records", less, var(5), wave(), {compare + "var with wave"}, "no entry", {"ld R5, 5"}},
      {"string == string", equal, text("a"), text("a"), {compare + "string with string"}, "no entry", {}},
      {"list == x",
       equal,
       [] {
         // A constant given a second value becomes a list, which the compare reports as notype.
         auto two = constant(1);
         two->values.push_back(two->values.front());
         return two;
       }(),
       var(5),
       {compare + "notype with var"},
       "no entry",
       {"ld R5, 5"}},
      {"string != string",
       notEqual,
       text("a"),
       text("b"),
       {compare + "string with string", "0@7:can't interpret notype as boolean expression",
        "0@7:can't logically invert a variable of type notype"},
       "no entry",
       {}},
      {"wave <= 1",
       lessEqual,
       wave(),
       constant(1),
       {compare + "wave with const", "0@7:can't interpret notype as boolean expression",
        "0@7:can't logically invert a variable of type notype"},
       "no entry",
       {}},
  };
  for (const TypeErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    OperatorBench bench;
    // Every message must then carry @7.
    bench.compiler.setCurrentLine(7);
    const ResultPtr result = c.op(bench, c.left, c.right);
    EXPECT_EQ(bench.messages(), c.messages);
    // Each failure must raise the compiler's error flag, not merely add a message.
    EXPECT_TRUE(bench.compiler.errorOccurred());
    EXPECT_EQ(entryOf(result), c.entry);
    // Records of an operand that did load stay in the result, such as ld R5, 5 for x < wave; a
    // string operand contributes none.
    EXPECT_EQ(listing(result), c.records);
  }
}

TEST(CompilerCompare, NegationInvertsItsOperandInPlace) {
  OperatorBench bench;
  // A compile-time boolean flips and loses its kind; its records stay.
  ResultPtr zero = folded(VAR_TYPE_CONST, 0);
  // An extra record shows that negation keeps whatever the operand already emitted.
  zero->code.push_back(optimizer_test::parseEntry("ld R3, 3"));
  EvalResults* const zeroObject = zero.get();
  ResultPtr inverted = bench.compiler.evalNot(std::move(zero), bench.scope);
  // The same object comes back: evalNot changes the operand it is given instead of making a new
  // result.
  EXPECT_EQ(inverted.get(), zeroObject);
  EXPECT_EQ(entryOf(inverted), "const,none,1:1,R-1");
  EXPECT_EQ(listing(inverted), (std::vector<std::string>{"ld R3, 3"}));
  // A second negation converts the no longer boolean result first.
  EXPECT_EQ(entryOf(bench.compiler.evalNot(inverted, bench.scope)), "const,none,1:0,R-1");
  // A boolean var is inverted by the XNORI alone.
  ResultPtr flag = boolVar(5);
  EvalResults* const flagObject = flag.get();
  const ResultPtr notFlag = bench.compiler.evalNot(std::move(flag), bench.scope);
  EXPECT_EQ(notFlag.get(), flagObject);
  EXPECT_EQ(listing(notFlag), (std::vector<std::string>{"ld R5, 5", "xnori R9, R5, -2"}));
  EXPECT_EQ(entryOf(notFlag), "var,none,-,R9");
  // Any other var is made a boolean first.
  const ResultPtr notX = bench.compiler.evalNot(var(6), bench.scope);
  // For a non-bool x, R10 is set to 0 and kept when R6 is zero, otherwise set to 1. Only then does
  // xnori flip it, so x = 5 gives 0.
  EXPECT_EQ(listing(notX), (std::vector<std::string>{"ld R6, 6", "addi R10, R0, 0", "brz R6, bool0", "addi R10, R0, 1",
                                                     "bool0:", "xnori R11, R10, -2"}));
  // Nothing to negate gives a fresh empty result and no message.
  const ResultPtr nothing = bench.compiler.evalNot(ResultPtr(), bench.scope);
  ASSERT_TRUE(nothing);
  EXPECT_EQ(entryOf(nothing), "no entry");
  EXPECT_TRUE(bench.messages().empty());
}

TEST(CompilerCompare, NegationRunsAsLogicalNot) {
  OperatorBench bench;
  const ResultPtr notX = bench.compiler.evalNot(var(5), bench.scope);
  // Double negation maps any nonzero word to 1, INT32_MIN included, and zero to 0.
  const ResultPtr notNotX = bench.compiler.evalNot(bench.compiler.evalNot(var(6), bench.scope), bench.scope);
  for (int32_t x : {0, 1, -1, 2, 0x7FFFFFFF, INT32_MIN}) {
    SCOPED_TRACE(x);
    EXPECT_EQ(runResult(notX, {{5, word(x)}}).word, x == 0 ? 1u : 0u);
    EXPECT_EQ(runResult(notNotX, {{6, word(x)}}).word, x == 0 ? 0u : 1u);
  }
}

TEST(CompilerCompare, NegationOfWhatCannotBeABooleanIsReported) {
  OperatorBench bench;
  const ResultPtr w = wave();
  // A wave cannot become a boolean. The conversion fails and yields notype, and the inversion then
  // fails on that notype.
  const ResultPtr result = bench.compiler.evalNot(w, bench.scope);
  EXPECT_EQ(bench.messages(), (std::vector<std::string>{"0@0:can't interpret wave as boolean expression",
                                                        "0@0:can't logically invert a variable of type notype"}));
  EXPECT_EQ(entryOf(result), "no entry");
  EXPECT_EQ(entryOf(w), "wave,none,5:w,R-1");  // the caller's operand is left as it was
}

}  // namespace compiler_compare_test
}  // namespace quelmar

// The arithmetic operators on hand-made operands: the records they emit (as listings and
// run on the register machine), the compile-time folds, the type errors and the waveforms
// they have the waveform functions make.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "CompilerOperatorBench.h"
#include "WaveformGenerator.h"

namespace quelmar {
namespace compiler_arithmetic_test {

using compiler_operator_bench::describe;
using compiler_operator_bench::listing;
using compiler_operator_bench::machineProgram;
using compiler_operator_bench::OperatorBench;
using compiler_operator_bench::ResultPtr;
using compiler_operator_bench::runOn;
using Factory = std::function<ResultPtr(OperatorBench&)>;

// Routes one operator character to the compiler's evaluator for it; addition, subtraction and
// multiplication pass the bench's scope, while division and modulo take only the two operands. An
// operator outside these five records a non-fatal test failure and returns nullptr, so the calling
// case fails without aborting the rest.
ResultPtr apply(OperatorBench& bench, char op, const ResultPtr& left, const ResultPtr& right) {
  Compiler& c = bench.compiler;
  switch (op) {
    case '+':
      return c.evalAdd(left, right, bench.scope);
    case '-':
      return c.evalSubtract(left, right, bench.scope);
    case '*':
      return c.evalMultiply(left, right, bench.scope);
    case '/':
      return c.evalDivide(left, right);
    case '%':
      return c.evalModulo(left, right);
  }
  // Reached only when no case returned, so each caller gets either an evaluator's result or this
  // null.
  ADD_FAILURE() << "no operator " << op;
  return nullptr;
}

/// x in R5 and y in R6, each behind a record that computed it.
ResultPtr x() {
  // The var entry alone carries no code, so the pushed record stands in for whatever computed x.
  // The listings in the tests expect this text where x's record appears.
  ResultPtr result = OperatorBench::var(5, "x");
  result->code.push_back(optimizer_test::parseEntry("addi R5, R0, 7"));
  return result;
}
ResultPtr y() {
  // Same shape as x, with register 6, so x and y differ in both their register and their record.
  ResultPtr result = OperatorBench::var(6, "y");
  result->code.push_back(optimizer_test::parseEntry("addi R6, R0, 3"));
  return result;
}
/// A compile-time number behind a record of its own (as a call of a function returning a
/// constant is): the operator carries it where the operand stands.
ResultPtr constant(double value, VarType type = VAR_TYPE_CONST, ValueType kind = VALUE_TYPE_NONE) {
  // A folded number still carries code, here one "nop", so the tests can check where an operator
  // places a constant operand's records in its output.
  ResultPtr result = OperatorBench::number(value, type, kind);
  result->code.push_back(optimizer_test::parseEntry("nop"));
  return result;
}

TEST(CompilerArithmetic, VarOperandsComputeIntoFreshRegisters) {
  struct Case {
    const char* name;
    char op;
    Factory left, right;
    std::vector<std::string> records;
    std::string result;
  };
  // These factories ignore the bench and build a new operand on each call, so "x + x" lists x's
  // record twice. The order in which the two operands of one call are built cannot change a case.
  const Factory X = [](OperatorBench&) { return x(); };
  const Factory Y = [](OperatorBench&) { return y(); };
  // k(v) wraps constant(v) so that each case builds its constant afresh.
  auto k = [](double v) { return Factory([v](OperatorBench&) { return constant(v); }); };
  const std::string xRecord = "addi R5, R0, 7";
  const std::string yRecord = "addi R6, R0, 3";
  const std::string kRecord = "nop";
  // Each expected listing is the left operand's records, the right one's, then the operator's own.
  // The products are shift-and-add over the multiplier's bits. For x * 6 (binary 110), R10 starts
  // at 0 because bit 0 is clear. R9 = x is doubled to 2x and added (bit 1), then doubled to 4x and
  // added (bit 2), so R10 = 6x. The last doubling is not used. x * 3 starts R10 at x instead,
  // because bit 0 is set.
  const std::vector<Case> cases = {
      {"x + 2", '+', X, k(2), {xRecord, kRecord, "addi R9, R5, 2"}, "var none NONE R9"},
      {"2 + x", '+', k(2), X, {kRecord, xRecord, "addi R9, R5, 2"}, "var none NONE R9"},
      {"x + x", '+', X, X, {xRecord, xRecord, "addi R9, R5, 0", "addr R9, R5"}, "var none NONE R9"},
      {"x + y", '+', X, Y, {xRecord, yRecord, "addi R9, R5, 0", "addr R9, R6"}, "var none NONE R9"},
      {"x - 2", '-', X, k(2), {xRecord, kRecord, "addi R9, R5, -2"}, "var none NONE R9"},
      {"2 - x", '-', k(2), X, {kRecord, xRecord, "addi R9, R0, 2", "subr R9, R5"}, "var none NONE R9"},
      {"x - y", '-', X, Y, {xRecord, yRecord, "addi R9, R5, 0", "subr R9, R6"}, "var none NONE R9"},
      {"x * 1", '*', X, k(1), {xRecord, kRecord, "addi R9, R5, 0"}, "var none NONE R9"},
      {"x * 2", '*', X, k(2), {xRecord, kRecord, "addi R9, R5, 0", "ssl R9, R9"}, "var none NONE R9"},
      {"x * 3",
       '*',
       X,
       k(3),
       {xRecord, kRecord, "addi R10, R5, 0", "addi R9, R5, 0", "ssl R9, R9", "addr R10, R9", "ssl R9, R9"},
       "var none NONE R10"},
      {"3 * x",
       '*',
       k(3),
       X,
       {kRecord, xRecord, "addi R10, R5, 0", "addi R9, R5, 0", "ssl R9, R9", "addr R10, R9", "ssl R9, R9"},
       "var none NONE R10"},
      {"x * 6",
       '*',
       X,
       k(6),
       {xRecord, kRecord, "addi R10, R0, 0", "addi R9, R5, 0", "ssl R9, R9", "addr R10, R9", "ssl R9, R9",
        "addr R10, R9", "ssl R9, R9"},
       "var none NONE R10"},
      {"x * 0", '*', X, k(0), {xRecord, kRecord, "addi R10, R0, 0", "addi R9, R5, 0", "ssl R9, R9"},
       "var none NONE R10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OperatorBench bench;
    // Fresh registers start at 9 here, which fixes the R9 and R10 in the expected listings.
    bench.nextRegisterIs(9);
    const ResultPtr result = apply(bench, c.op, c.left(bench), c.right(bench));
    EXPECT_EQ(listing(result->code), c.records);
    EXPECT_EQ(describe(result), c.result);
    EXPECT_TRUE(bench.messages().empty());
  }
}

TEST(CompilerArithmetic, VarSumsAndDifferencesRunAsTheirValuesModulo2To32) {
  // Constants across the immediate field's edges and the whole 32-bit range, as far as
  // their negation stays a 32-bit number too.
  const int64_t constants[] = {
      0,       1,       -1,        2,          1000,       -1000,       524287,       524288,       -524288,
      -524289, 1048576, 123456789, -123456789, 2147483647, -2147483647, 2147483648LL, -2147483648LL};
  std::mt19937 random(3);
  // The fixed inputs are zero, one, both sides of the sign bit and all ones; one value comes from
  // a seeded generator, so every run uses the same inputs.
  const std::vector<uint32_t> inputs = {0u, 1u, 0x7fffffffu, 0x80000000u, 0xffffffffu, static_cast<uint32_t>(random())};
  for (const int64_t c : constants) {
    SCOPED_TRACE(std::to_string(c));
    OperatorBench bench;
    bench.nextRegisterIs(6);
    const ResultPtr k = constant(static_cast<double>(c));
    // The conversion wraps mod 2^32, e.g. -1 becomes 0xffffffff and 2147483648 becomes 0x80000000.
    // The expected lambdas then use unsigned arithmetic, which wraps the same way.
    const auto u = static_cast<uint32_t>(c);
    struct Form {
      const char* name;
      ResultPtr result;
      std::function<uint32_t(uint32_t)> expected;
    };
    // var(5) here has no record of its own, so the constant's "nop" and the operator's records
    // make up the whole program. All four forms share one bench and take registers from R6 upward.
    const std::vector<Form> forms = {
        {"x + c", apply(bench, '+', OperatorBench::var(5), k), [u](uint32_t x) { return x + u; }},
        {"c + x", apply(bench, '+', k, OperatorBench::var(5)), [u](uint32_t x) { return u + x; }},
        {"x - c", apply(bench, '-', OperatorBench::var(5), k), [u](uint32_t x) { return x - u; }},
        {"c - x", apply(bench, '-', k, OperatorBench::var(5)), [u](uint32_t x) { return u - x; }},
    };
    for (const Form& form : forms) {
      SCOPED_TRACE(form.name);
      // The last list names the registers runOn reports, in order: the result first, then R5, to
      // show the source stays unchanged.
      const std::vector<AsmEntry> program =
          machineProgram({5}, form.result->code, {form.result->values.front().reg, 5});
      for (const uint32_t x : inputs) EXPECT_EQ(runOn(program, {x}, 2), (std::vector<uint32_t>{form.expected(x), x}));
    }
    // An out-of-range constant would appear as a message, so an empty message list shows every
    // constant fitted.
    EXPECT_TRUE(bench.messages().empty()) << "no constant may leave the immediate range";
  }
  {
    SCOPED_TRACE("x + y, x - y, x + x, x - x");
    OperatorBench bench;
    // Starting at 7 keeps every result register above both inputs, R5 and R6.
    bench.nextRegisterIs(7);
    const ResultPtr sum = apply(bench, '+', OperatorBench::var(5), OperatorBench::var(6));
    const ResultPtr difference = apply(bench, '-', OperatorBench::var(5), OperatorBench::var(6));
    const ResultPtr twice = apply(bench, '+', OperatorBench::var(5), OperatorBench::var(5));
    const ResultPtr zero = apply(bench, '-', OperatorBench::var(5), OperatorBench::var(5));
    std::vector<AsmEntry> code;
    std::vector<int32_t> stored;
    // The four results' records run one after another in a single program, so a later result must
    // not disturb an earlier result's register or the inputs.
    for (const ResultPtr& r : {sum, difference, twice, zero}) {
      code.insert(code.end(), r->code.begin(), r->code.end());
      stored.push_back(r->values.front().reg);
    }
    stored.push_back(5);
    stored.push_back(6);
    const std::vector<AsmEntry> program = machineProgram({5, 6}, code, stored);
    for (const uint32_t x : inputs) {
      for (const uint32_t y : inputs) {
        // For every pair, x - x must come out 0 and both inputs must stay as loaded.
        EXPECT_EQ(runOn(program, {x, y}, 6), (std::vector<uint32_t>{x + y, x - y, x + x, 0u, x, y})) << x << ", " << y;
      }
    }
  }
}

TEST(CompilerArithmetic, CompileTimeOperandsFoldKeepingTheirRecords) {
  struct Case {
    const char* name;
    char op;
    ResultPtr left, right;
    std::string result;
  };
  const auto cvar = VAR_TYPE_CVAR;
  // A cvar on either side makes the result cvar. The result keeps the first non-none kind of its
  // operands, but vect with vect yields none. Modulo keeps the dividend's sign and allows
  // fractions: -7 % 3 = -1, 7 % -3 = 1, 7.5 % 2 = 1.5. Two strings concatenate, taking the arg
  // kind from the right operand. R-1 shows that no register was used.
  const std::vector<Case> cases = {
      {"1 + 2", '+', constant(1), constant(2), "const none DOUBLE 3.000000 R-1"},
      {"const + cvar", '+', constant(1), constant(2, cvar), "cvar none DOUBLE 3.000000 R-1"},
      {"cvar - const", '-', constant(5, cvar), constant(7), "cvar none DOUBLE -2.000000 R-1"},
      {"2 * 3", '*', constant(2), constant(3), "const none DOUBLE 6.000000 R-1"},
      {"7 / 2", '/', constant(7), constant(2), "const none DOUBLE 3.500000 R-1"},
      {"7 % 3", '%', constant(7), constant(3), "const none DOUBLE 1.000000 R-1"},
      {"-7 % 3", '%', constant(-7), constant(3), "const none DOUBLE -1.000000 R-1"},
      {"7 % -3", '%', constant(7), constant(-3), "const none DOUBLE 1.000000 R-1"},
      {"7.5 % 2", '%', constant(7.5), constant(2, cvar), "cvar none DOUBLE 1.500000 R-1"},
      {"bool + none", '+', constant(1, VAR_TYPE_CONST, VALUE_TYPE_BOOL), constant(2), "const bool DOUBLE 3.000000 R-1"},
      {"arg * bool", '*', constant(2, VAR_TYPE_CONST, VALUE_TYPE_ARG), constant(1, cvar, VALUE_TYPE_BOOL),
       "cvar arg DOUBLE 2.000000 R-1"},
      {"vect + vect", '+', constant(1, VAR_TYPE_CONST, VALUE_TYPE_VECT), constant(1, VAR_TYPE_CONST, VALUE_TYPE_VECT),
       "const none DOUBLE 2.000000 R-1"},
      {"\"ab\" + \"cd\"", '+', OperatorBench::string("ab"), OperatorBench::string("cd", VALUE_TYPE_ARG),
       "string arg STRING abcd R-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OperatorBench bench;
    // The left operand's records first, then the right one's.
    std::vector<std::string> records = listing(c.left->code);
    for (const std::string& record : listing(c.right->code)) records.push_back(record);
    const ResultPtr result = apply(bench, c.op, c.left, c.right);
    EXPECT_EQ(describe(result), c.result);
    EXPECT_EQ(listing(result->code), records);
    EXPECT_TRUE(bench.messages().empty());
  }
}

TEST(CompilerArithmetic, RefusedOperandsReportAtTheCurrentLineAndYieldNothing) {
  struct Case {
    const char* name;
    char op;
    Factory left, right;
    std::string message;
  };
  const Factory X = [](OperatorBench&) { return x(); };
  // Each call of W adds a waveform to the bench's table, which is why the count check below allows
  // room for two.
  const Factory W = [](OperatorBench& b) { return b.wave({0.5, 0.25}); };
  const Factory S = [](OperatorBench&) { return OperatorBench::string("s"); };
  const Factory list = [](OperatorBench&) { return OperatorBench::pair(); };
  const Factory none = [](OperatorBench&) { return OperatorBench::empty(); };
  auto k = [](double v) { return Factory([v](OperatorBench&) { return constant(v); }); };
  const std::string natural = "a var variable can just be multiplied with a natural number";
  const std::string noVar = "division is not supported for var, only for const";
  const std::string byZero = "division by zero";
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The multiplier refusals show that a var may be multiplied only by a whole number from 0 up to
  // 2^31 - 1. Fractions, negatives, NaN, 2^31 and 2^32 are all refused with the same text. A
  // divisor of -0.0 counts as zero, like 0.
  const std::vector<Case> cases = {
      {"string + const", '+', S, k(1), "can't add variables of type string and const"},
      {"const + string", '+', k(1), S, "can't add variables of type const and string"},
      {"list + const", '+', list, k(1), "can't add variables of type notype and const"},
      {"empty + var", '+', none, X, "can't add variables of type notype and var"},
      {"var + wave", '+', X, W, "can't add variables of type var and wave"},
      {"wave + string", '+', W, S, "can't add variables of type wave and string"},
      {"string - string", '-', S, S, "can't subtract variables of type string and string"},
      {"wave - var", '-', W, X, "can't subtract variables of type wave and var"},
      {"var * var", '*', X, X, "can't multiply a var and a var variable"},
      {"string * const", '*', S, k(2), "can't multiply a string and a const variable"},
      {"x * 2.5", '*', X, k(2.5), natural},
      {"2.5 * x", '*', k(2.5), X, natural},
      {"x * -2", '*', X, k(-2), natural},
      {"x * NaN", '*', X, k(nan), natural},
      {"x * 2^31", '*', X, k(2147483648.0), natural},
      {"x * 2^32", '*', X, k(4294967296.0), natural},
      {"x / 2", '/', X, k(2), noVar},
      {"2 / x", '/', k(2), X, noVar},
      {"x / w", '/', X, W, noVar},
      {"string / x", '/', S, X, noVar},
      {"4 / w", '/', k(4), W, "can't divide a const by a wave"},
      {"1 / 0", '/', k(1), k(0), byZero},
      {"1 / -0", '/', k(1), k(-0.0), byZero},
      {"w / 0", '/', W, k(0), byZero},
      {"string / const", '/', S, k(2), "can't divide a string and a const variable"},
      {"wave / wave", '/', W, W, "can't divide a wave and a wave variable"},
      {"7 % 0", '%', k(7), k(0), byZero},
      {"7 % -0", '%', k(7), k(-0.0), byZero},
      {"string % const", '%', S, k(2), "can't apply modulo on a string with a const variable"},
      {"x % 2", '%', X, k(2), "can't apply modulo on a var with a const variable"},
      {"w % 2", '%', W, k(2), "can't apply modulo on a wave with a const variable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OperatorBench bench;
    bench.compiler.setCurrentLine(7);
    // The bound is taken before the operands exist, so the check further down allows for W's own
    // waveforms but for nothing the operator would generate.
    const std::size_t waveforms = bench.wavetable->waveforms().size() + 2;  // W may add two
    const ResultPtr result = apply(bench, c.op, c.left(bench), c.right(bench));
    // A refusal yields a result with no values and no code, while the compiler's error flag is
    // set.
    EXPECT_EQ(describe(result), "0 entries");
    EXPECT_TRUE(result->code.empty());
    EXPECT_TRUE(bench.compiler.errorOccurred());
    EXPECT_EQ(bench.messages(), std::vector<std::string>{"0@7:" + c.message});
    EXPECT_LE(bench.wavetable->waveforms().size(), waveforms) << "no waveform function may run";
  }
}

TEST(CompilerArithmetic, TheSameTypeErrorOnOneLineIsListedOnce) {
  OperatorBench bench;
  bench.compiler.setCurrentLine(3);
  bench.compiler.evalAdd(OperatorBench::string("a"), constant(1), bench.scope);
  bench.compiler.evalAdd(OperatorBench::string("b"), constant(2), bench.scope);
  bench.compiler.setCurrentLine(4);
  bench.compiler.evalAdd(OperatorBench::string("a"), constant(1), bench.scope);
  const std::string text = "can't add variables of type string and const";
  EXPECT_EQ(bench.messages(), (std::vector<std::string>{"0@3:" + text, "0@4:" + text}));
}

TEST(CompilerArithmetic, NotANumberDivisorIsNoZero) {
  OperatorBench bench;
  // NaN is not equal to zero, so the division goes ahead and folds to NaN, whereas 1 / 0 and 1 /
  // -0 are refused.
  const ResultPtr result = bench.compiler.evalDivide(constant(1), constant(std::numeric_limits<double>::quiet_NaN()));
  ASSERT_EQ(result->values.size(), 1u);
  EXPECT_TRUE(std::isnan(result->values.front().value.toDouble()));
  EXPECT_TRUE(bench.messages().empty());
}

/// Every multiplier the run covers: all up to 16384 and every fifth up to 65536 (which
/// keeps the run short under the sanitizers), the powers of two with their neighbours up
/// to 2^31 - 1, where the step count changes, and random ones below 2^31.
std::vector<uint32_t> multipliers() {
  std::vector<uint32_t> out;
  for (uint32_t n = 0; n <= 16384; ++n) out.push_back(n);
  for (uint32_t n = 16385; n <= 65536; n += 5) out.push_back(n);
  // For each power from 2^14 up, the two numbers below and above it are added. For bit 31 the cap
  // stops at 2147483647, so 2^31, which the compiler refuses, is never tried. Numbers from the
  // earlier loops may appear twice, which only repeats a check.
  for (int bit = 14; bit <= 31; ++bit) {
    const int64_t power = int64_t{1} << bit;
    for (int64_t n = power - 2; n <= power + 2 && n < (int64_t{1} << 31); ++n) out.push_back(static_cast<uint32_t>(n));
  }
  std::mt19937 random(20261215);
  std::uniform_int_distribution<uint32_t> below2to31(0, 2147483647u);
  // The fixed seed gives the same 3000 multipliers on every run.
  for (int k = 0; k < 3000; ++k) out.push_back(below2to31(random));
  return out;
}

TEST(CompilerArithmetic, VarTimesNaturalNumberRunsAsTheProductModulo2To32) {
  OperatorBench bench;
  // Every register the products take lies above x's.
  bench.nextRegisterIs(6);
  std::mt19937 random(77);
  std::uniform_int_distribution<uint32_t> anyWord;
  // One var and one bench serve every multiplier, so each product must leave R5 as it found it.
  const ResultPtr variable = OperatorBench::var(5);
  for (const uint32_t n : multipliers()) {
    const ResultPtr product =
        bench.compiler.multiplyVarByConstant(variable, constant(static_cast<double>(n)), bench.scope);
    ASSERT_EQ(product->values.size(), 1u) << n;
    const int32_t reg = product->values.front().reg;
    // A result register at or below 5 could overwrite x, so this checks that the product got a
    // fresh register.
    ASSERT_GT(reg, 5) << n;
    // The source register must come out unchanged. Large multipliers also meet an input
    // whose every bit is set.
    const std::vector<AsmEntry> program = machineProgram({5}, product->code, {reg, 5});
    std::vector<uint32_t> inputs = {anyWord(random)};
    if (n > 65536) inputs.push_back(0xffffffffu);
    for (const uint32_t input : inputs) {
      // Unsigned multiplication wraps mod 2^32, which is the value the machine code must leave,
      // e.g. 0xffffffff * 3 gives 0xfffffffd.
      const std::vector<uint32_t> expected = {input * n, input};
      ASSERT_EQ(runOn(program, {input}, 2), expected) << input << " * " << n;
    }
  }
  EXPECT_TRUE(bench.messages().empty());
}

TEST(CompilerArithmetic, PlaceholderWaveOperandsPassMultiplicationUnchanged) {
  OperatorBench bench;
  const ResultPtr argVar = OperatorBench::entry(VAR_TYPE_VAR, VALUE_TYPE_ARG, Value(), 5);
  // A var whose kind is arg comes back as the same object, not a product. The factor's "nop" is
  // appended to that operand's own code, as the listing checks below show.
  EXPECT_EQ(bench.compiler.evalMultiply(argVar, constant(3), bench.scope), argVar);
  const ResultPtr plain = OperatorBench::var(5);
  EXPECT_EQ(bench.compiler.evalMultiply(constant(3, VAR_TYPE_CONST, VALUE_TYPE_ARG), plain, bench.scope), plain);
  // Each passed through with the factor's record ("nop") where the factor stands.
  EXPECT_EQ(listing(argVar->code), std::vector<std::string>{"nop"});
  EXPECT_EQ(listing(plain->code), std::vector<std::string>{"nop"});
  // The multiplier is checked first all the same.
  EXPECT_EQ(describe(bench.compiler.evalMultiply(argVar, constant(0.5), bench.scope)), "0 entries");
  EXPECT_TRUE(bench.compiler.errorOccurred());
}

/// "function(TAG value, ...)" of the waveform function that made a waveform.
std::string callOf(const std::shared_ptr<Waveform>& waveform) {
  if (!waveform) return "no waveform";
  // Indexed by the value's tag, so the names must follow the tag order from NONE to STRING, and
  // only these six tags can be printed.
  static const char* const kTags[] = {"NONE", "INT", "UINT", "BOOL", "DOUBLE", "STRING"};
  std::string text = waveform->generator + "(";
  for (std::size_t k = 0; k < waveform->arguments.size(); ++k) {
    const Value& v = waveform->arguments[k];
    // Arguments are joined with ", " and no separator before the first, giving e.g. "rect(UINT 4,
    // DOUBLE 0.500000)".
    text += (k ? ", " : "") + std::string(kTags[v.tag()]) + " " + v.toString();
  }
  return text + ")";
}

/// The waveform an argument of the generating call names.
std::shared_ptr<Waveform> argumentWave(OperatorBench& bench, const ResultPtr& result, std::size_t index) {
  // Returns null, not an error, when the result has no waveform or its call has too few arguments.
  // A test then fails on the comparison instead of crashing.
  if (!result->waveform || result->waveform->arguments.size() <= index) return nullptr;
  // The argument's text is used as a waveform name and looked up in the bench's table.
  return bench.wavetable->getWaveform(result->waveform->arguments[index].toString());
}

void expectSamples(const ResultPtr& result, const std::vector<double>& samples) {
  ASSERT_TRUE(result->waveform);
  // Samples are compared to 1e-12, which absorbs the rounding of results such as 0.1 + 0.5.
  ASSERT_EQ(result->waveform->signal.samples.size(), samples.size());
  for (std::size_t k = 0; k < samples.size(); ++k) EXPECT_NEAR(result->waveform->signal.samples[k], samples[k], 1e-12);
  ASSERT_EQ(result->values.size(), 1u);
  // A wave result carries its waveform's name as a string value and no register.
  EXPECT_EQ(describe(result), "wave none STRING " + result->waveform->name + " R-1");
}

TEST(CompilerArithmetic, WaveOperandsGoThroughTheWaveformFunctions) {
  const std::vector<double> a = {0.1, 0.2, -0.3, 0.4};
  const std::vector<double> b = {0.5, -0.5, 0.25, 0.0};
  {
    // The constant becomes rect(4, 0.5), matching w's four samples, and is added with w as the
    // first argument: 0.1 + 0.5 = 0.6, ..., 0.4 + 0.5 = 0.9.
    SCOPED_TRACE("w + 0.5: a constant waveform of w's length, then add with w first");
    OperatorBench bench;
    const ResultPtr w = bench.wave(a);
    const ResultPtr sum = bench.compiler.evalAdd(w, constant(0.5), bench.scope);
    expectSamples(sum, {0.6, 0.7, 0.2, 0.9});
    const auto rect = argumentWave(bench, sum, 1);
    // If the argument lookup fails, an empty name goes into the expected text so that the
    // comparison fails instead of dereferencing null.
    EXPECT_EQ(callOf(sum->waveform), "add(STRING " + w->waveform->name + ", STRING " + (rect ? rect->name : "") + ")");
    EXPECT_EQ(callOf(rect), "rect(UINT 4, DOUBLE 0.500000)");
  }
  {
    SCOPED_TRACE("0.5 + w: the constant waveform first");
    OperatorBench bench;
    const ResultPtr w = bench.wave(a);
    const ResultPtr sum = bench.compiler.evalAdd(constant(0.5, VAR_TYPE_CVAR), w, bench.scope);
    expectSamples(sum, {0.6, 0.7, 0.2, 0.9});
    const auto rect = argumentWave(bench, sum, 0);
    EXPECT_EQ(callOf(sum->waveform), "add(STRING " + (rect ? rect->name : "") + ", STRING " + w->waveform->name + ")");
    EXPECT_EQ(callOf(rect), "rect(UINT 4, DOUBLE 0.500000)");
  }
  {
    // Subtracting a constant adds rect of its negation, so 0.1 - 0.25 = -0.15.
    SCOPED_TRACE("w - 0.25: the negated constant");
    OperatorBench bench;
    const ResultPtr w = bench.wave(a);
    const ResultPtr difference = bench.compiler.evalSubtract(w, constant(0.25), bench.scope);
    expectSamples(difference, {-0.15, -0.05, -0.55, 0.15});
    EXPECT_EQ(callOf(argumentWave(bench, difference, 1)), "rect(UINT 4, DOUBLE -0.250000)");
  }
  {
    // 1 - w becomes add(rect(4, 1), scale(w, -1)), e.g. 1 - (-0.3) = 1.3.
    SCOPED_TRACE("1 - w: the constant plus w scaled by -1");
    OperatorBench bench;
    const ResultPtr w = bench.wave(a);
    const ResultPtr difference = bench.compiler.evalSubtract(constant(1), w, bench.scope);
    expectSamples(difference, {0.9, 0.8, 1.3, 0.6});
    EXPECT_EQ(callOf(argumentWave(bench, difference, 0)), "rect(UINT 4, DOUBLE 1.000000)");
    EXPECT_EQ(callOf(argumentWave(bench, difference, 1)), "scale(STRING " + w->waveform->name + ", DOUBLE -1.000000)");
  }
  {
    SCOPED_TRACE("w1 - w2: w1 plus w2 scaled by -1");
    OperatorBench bench;
    const ResultPtr w1 = bench.wave(a);
    const ResultPtr w2 = bench.wave(b);
    const ResultPtr difference = bench.compiler.evalSubtract(w1, w2, bench.scope);
    // 0.1 - 0.5 = -0.4 and -0.3 - 0.25 = -0.55, built as w1 plus w2 scaled by -1.
    expectSamples(difference, {-0.4, 0.7, -0.55, 0.4});
    const auto scaled = argumentWave(bench, difference, 1);
    EXPECT_EQ(callOf(scaled), "scale(STRING " + w2->waveform->name + ", DOUBLE -1.000000)");
    EXPECT_EQ(callOf(difference->waveform),
              "add(STRING " + w1->waveform->name + ", STRING " + (scaled ? scaled->name : "") + ")");
  }
  {
    SCOPED_TRACE("w1 + w2 and w1 * w2: the two-waveform functions, w1 first");
    OperatorBench bench;
    const ResultPtr w1 = bench.wave(a);
    const ResultPtr w2 = bench.wave(b);
    const ResultPtr sum = bench.compiler.evalAdd(w1, w2, bench.scope);
    expectSamples(sum, {0.6, -0.3, -0.05, 0.4});
    EXPECT_EQ(callOf(sum->waveform), "add(STRING " + w1->waveform->name + ", STRING " + w2->waveform->name + ")");
    const ResultPtr product = bench.compiler.evalMultiply(w1, w2, bench.scope);
    // Products sample by sample: 0.1 * 0.5 = 0.05, -0.3 * 0.25 = -0.075.
    expectSamples(product, {0.05, -0.1, -0.075, 0.0});
    EXPECT_EQ(callOf(product->waveform),
              "multiply(STRING " + w1->waveform->name + ", STRING " + w2->waveform->name + ")");
  }
  {
    SCOPED_TRACE("w * 2, 2 * w, w / 4 and the negation: scale with the wave first");
    OperatorBench bench;
    const ResultPtr w = bench.wave(a);
    const std::string name = w->waveform->name;
    const ResultPtr twice = bench.compiler.evalMultiply(w, constant(2), bench.scope);
    expectSamples(twice, {0.2, 0.4, -0.6, 0.8});
    EXPECT_EQ(callOf(twice->waveform), "scale(STRING " + name + ", DOUBLE 2.000000)");
    // A constant on the left still gives scale with the wave as its first argument, not a
    // different call.
    const ResultPtr twiceLeft = bench.compiler.evalMultiply(constant(2, VAR_TYPE_CVAR), w, bench.scope);
    expectSamples(twiceLeft, {0.2, 0.4, -0.6, 0.8});
    EXPECT_EQ(callOf(twiceLeft->waveform), "scale(STRING " + name + ", DOUBLE 2.000000)");
    // Division by 4 becomes scale by 0.25, e.g. 0.4 / 4 = 0.1.
    const ResultPtr quarter = bench.compiler.evalDivide(w, constant(4));
    expectSamples(quarter, {0.025, 0.05, -0.075, 0.1});
    EXPECT_EQ(callOf(quarter->waveform), "scale(STRING " + name + ", DOUBLE 0.250000)");
    const ResultPtr negated = bench.compiler.scaleWaveByInt(-1, w);
    expectSamples(negated, {-0.1, -0.2, 0.3, -0.4});
    EXPECT_EQ(callOf(negated->waveform), "scale(STRING " + name + ", DOUBLE -1.000000)");
    EXPECT_TRUE(bench.messages().empty());
  }
}

TEST(CompilerArithmetic, WaveOperationsKeepTheOperandsRecordsInOrder) {
  // A wave behind a record of its own, as the call of a function returning a wave is.
  auto behindRecord = [](ResultPtr operand, const std::string& record) {
    operand->code.push_back(optimizer_test::parseEntry(record));
    return operand;
  };
  const std::vector<double> a = {0.1, 0.2, -0.3, 0.4};
  const std::vector<double> b = {0.5, -0.5, 0.25, 0.0};
  struct Case {
    const char* name;
    char op;
    bool waveLeft;
    bool waveRight;
  };
  const std::vector<Case> cases = {
      {"w + k", '+', true, false}, {"k + w", '+', false, true}, {"w + v", '+', true, true},
      {"w - k", '-', true, false}, {"k - w", '-', false, true}, {"w - v", '-', true, true},
      {"w * k", '*', true, false}, {"k * w", '*', false, true}, {"w * v", '*', true, true},
      {"w / k", '/', true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OperatorBench bench;
    // Factors and summands that keep every sample within full scale.
    const ResultPtr left = c.waveLeft ? behindRecord(bench.wave(a), "ld R1, 1") : constant(0.5);
    // Division takes 4 as its divisor, where the other operators take 0.5.
    const ResultPtr right = c.waveRight ? behindRecord(bench.wave(b), "ld R2, 2") : constant(c.op == '/' ? 4 : 0.5);
    std::vector<std::string> records = listing(left->code);
    for (const std::string& record : listing(right->code)) records.push_back(record);
    const ResultPtr result = apply(bench, c.op, left, right);
    ASSERT_EQ(result->values.size(), 1u);
    EXPECT_EQ(result->values.front().varType, VAR_TYPE_WAVE);
    // Wave operators emit no records of their own, so the result's code is exactly the left
    // operand's records followed by the right one's.
    EXPECT_EQ(listing(result->code), records);
    EXPECT_TRUE(bench.messages().empty());
  }
  {
    SCOPED_TRACE("a placeholder passed through takes the other operand's records behind its own");
    OperatorBench bench;
    const ResultPtr placeholder = behindRecord(bench.wave({0.0, 0.0}, 1, VALUE_TYPE_ARG), "ld R1, 1");
    const ResultPtr result = bench.compiler.evalAdd(constant(0.5), placeholder, bench.scope);
    // The constant's "nop" comes before the placeholder's own "ld R1, 1", following
    // left-then-right order, and it lands in the returned placeholder's own code.
    EXPECT_EQ(result, placeholder);
    EXPECT_EQ(listing(result->code), (std::vector<std::string>{"nop", "ld R1, 1"}));
  }
}

TEST(CompilerArithmetic, PlaceholderWavesPassTheWaveOperatorsUnchanged) {
  OperatorBench bench;
  const ResultPtr placeholder = bench.wave({0.0, 0.0}, 1, VALUE_TYPE_ARG);
  const ResultPtr w = bench.wave({0.5, 0.5});
  // Counted after both operands exist, so any growth below comes from the operators alone.
  const std::size_t before = bench.wavetable->waveforms().size();
  struct Case {
    const char* name;
    ResultPtr result;
  };
  const std::vector<Case> cases = {
      {"p + 0.5", bench.compiler.evalAdd(placeholder, constant(0.5), bench.scope)},
      {"0.5 + p", bench.compiler.evalAdd(constant(0.5), placeholder, bench.scope)},
      {"p + w", bench.compiler.evalAdd(placeholder, w, bench.scope)},
      {"w + p", bench.compiler.evalAdd(w, placeholder, bench.scope)},
      {"w * p", bench.compiler.evalMultiply(w, placeholder, bench.scope)},
      {"p * 2", bench.compiler.evalMultiply(placeholder, constant(2), bench.scope)},
      {"2 * p", bench.compiler.evalMultiply(constant(2), placeholder, bench.scope)},
      {"p / 4", bench.compiler.evalDivide(placeholder, constant(4))},
      {"-p", bench.compiler.scaleWaveByInt(-1, placeholder)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each operator returns the placeholder object itself, not a copy or a new wave.
    EXPECT_EQ(c.result, placeholder);
  }
  EXPECT_EQ(bench.wavetable->waveforms().size(), before);
  // - looks the length up and makes the constant waveform before add lets p through.
  EXPECT_EQ(bench.compiler.evalSubtract(placeholder, constant(0.5), bench.scope), placeholder);
  EXPECT_EQ(bench.wavetable->waveforms().size(), before + 1);
  EXPECT_TRUE(bench.messages().empty());
}

TEST(CompilerArithmetic, RefusedWaveformFunctionIsOneCompileErrorAndAnEmptyResult) {
  OperatorBench bench;
  bench.compiler.setCurrentLine(12);
  const ResultPtr stereo = bench.wave({0.1, 0.2, 0.3, 0.4}, 2);
  const ResultPtr mono = bench.wave({0.1, 0.2});
  std::string refusal;
  // add is called directly with the stereo and mono values to capture the exact refusal text the
  // compiler must pass on.
  try {
    waveformResults(bench.compiler.waveformGenerator(), "add",
                                                         {stereo->values.front().value, mono->values.front().value});
  } catch (const std::exception& e) {
    refusal = e.what();
  }
  ASSERT_FALSE(refusal.empty()) << "add must refuse waveforms of different channel counts";
  const ResultPtr sum = bench.compiler.evalAdd(stereo, mono, bench.scope);
  EXPECT_EQ(describe(sum), "0 entries");
  EXPECT_EQ(bench.messages(), std::vector<std::string>{"0@12:" + refusal});
  EXPECT_TRUE(bench.compiler.errorOccurred());
}

TEST(CompilerArithmetic, UnknownWaveformNamePassesTheTableError) {
  OperatorBench bench;
  // A wave entry naming no waveform in the table, with no register.
  const ResultPtr ghost = OperatorBench::entry(VAR_TYPE_WAVE, VALUE_TYPE_NONE, Value("nosuch"), -1);
  // Unlike a type refusal, the table's lookup error leaves both operators as a WavetableException.
  // The constant-first subtraction hits it as well, on the wave in the right-hand position.
  EXPECT_THROW(bench.compiler.evalAdd(ghost, constant(0.5), bench.scope), WavetableException);
  EXPECT_THROW(bench.compiler.evalSubtract(constant(0.5), ghost, bench.scope), WavetableException);
}

}  // namespace compiler_arithmetic_test
}  // namespace quelmar

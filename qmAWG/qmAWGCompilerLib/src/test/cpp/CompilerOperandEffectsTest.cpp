// What an operand does at run time happens whenever the language evaluates that operand,
// even where the operator's value is known while compiling: whole programs run on the
// register machine against the writes worked out here.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AWGCompilerConfig.h"
#include "Compiler.h"
#include "CompilerLogicBench.h"
#include "CompilerTestBench.h"
#include "CompilerExceptions.h"
#include "Constants.h"
#include "Wavetable.h"

namespace quelmar {
namespace compiler_operand_effects_test {

using compiler_test_bench::messageTexts;
using compiler_test_bench::runnable;

/// g writes 7 to the port and returns 1 at run time; k writes 7 and returns the
/// compile-time 5; x holds the port's input.
const char* const kPrelude =
    "var g() {\n  setDIO(7);\n  return 1;\n}\n"
    "const k() {\n  setDIO(7);\n  return 5;\n}\n"
    "var x = getDIO();\n";

struct ProgramCase {
  std::string program;
  std::vector<uint32_t> (*reference)(uint32_t input);
};

std::vector<uint32_t> writes(std::initializer_list<uint32_t> values) { return values; }

void expectWrites(const std::vector<ProgramCase>& cases) {
  const std::vector<uint32_t> inputs = {0u, 1u, 6u, 0x80000000u, 0xFFFFFFFFu};
  for (const ProgramCase& c : cases) {
    for (DeviceType type : {DeviceType::VRZ, DeviceType::TORVA}) {
      for (uint64_t passes : {uint64_t{0}, uint64_t{0xFF}}) {
        SCOPED_TRACE(c.program + (passes ? ", optimized" : ", plain") + ", generation " +
                     std::to_string(static_cast<int>(type)));
        AWGCompilerConfig config;
        config.deviceType = type;
        config.coreCount = 1;
        config.optimizerPasses = passes;
        config.sizeLimit = 131072;
        DeviceConstants constants = getDeviceConstants(type);
        Compiler compiler(&config, &constants, std::make_shared<Wavetable>(&constants, 0, 0, ""));
        // The machine has no shift instructions; the bench's stand-ins take their place.
        const std::vector<AsmEntry> program =
            compiler_logic_bench::lowerShifts(runnable(compiler.compile(std::string(kPrelude) + c.program).records));
        EXPECT_FALSE(compiler.errorOccurred()) << testing::PrintToString(messageTexts(compiler));
        for (uint32_t input : inputs) {
          SCOPED_TRACE(input);
          EXPECT_EQ(compiler_test_bench::dioWrites(program, input), c.reference(input));
        }
      }
    }
  }
}

TEST(CompilerOperandEffects, BitwiseOperatorsEvaluateBothOperands) {
  expectWrites({
      {"setDIO(g() & (1 == 0));", [](uint32_t) { return writes({7u, 0u}); }},
      {"setDIO((1 == 0) & g());", [](uint32_t) { return writes({7u, 0u}); }},
      {"setDIO(g() | (1 == 1));", [](uint32_t) { return writes({7u, 1u}); }},
      {"setDIO((1 == 1) | g());", [](uint32_t) { return writes({7u, 1u}); }},
      {"setDIO(x++ & (1 == 0));\nsetDIO(x);", [](uint32_t d) { return writes({0u, d + 1u}); }},
      {"setDIO(k() & x);", [](uint32_t d) { return writes({7u, 5u & d}); }},
      {"setDIO(x | k());", [](uint32_t d) { return writes({7u, 5u | d}); }},
      {"setDIO(k() & 6);", [](uint32_t) { return writes({7u, 4u}); }},
  });
}

TEST(CompilerOperandEffects, LogicalOperatorsSkipOnlyWhatALeftConstantDecides) {
  expectWrites({
      // A boolean constant on the right decides the value, but the left operand runs first.
      {"setDIO(g() && (1 == 0));", [](uint32_t) { return writes({7u, 0u}); }},
      {"setDIO(g() || (1 == 1));", [](uint32_t) { return writes({7u, 1u}); }},
      {"setDIO(x++ && (1 == 0));\nsetDIO(x);", [](uint32_t d) { return writes({0u, d + 1u}); }},
      {"setDIO(k() && 0);", [](uint32_t) { return writes({7u, 0u}); }},
      {"setDIO(k() || (1 == 1));", [](uint32_t) { return writes({7u, 1u}); }},
      // One on the left that decides the value skips the right operand.
      {"setDIO((1 == 0) && g());", [](uint32_t) { return writes({0u}); }},
      {"setDIO((1 == 1) || g());", [](uint32_t) { return writes({1u}); }},
      {"setDIO((1 == 0) && x++);\nsetDIO(x);", [](uint32_t d) { return writes({0u, d}); }},
      {"setDIO(0 && k());", [](uint32_t) { return writes({0u}); }},
      {"setDIO(1 || k());", [](uint32_t) { return writes({1u}); }},
      // A number is no boolean: with a var beside it the value is computed at run time,
      // after both operands.
      {"setDIO(0 && g());", [](uint32_t) { return writes({7u, 0u}); }},
      {"setDIO(g() && 0);", [](uint32_t) { return writes({7u, 0u}); }},
      // A left constant that does not decide lets the right operand run.
      {"setDIO((1 == 1) && g());", [](uint32_t) { return writes({7u, 1u}); }},
      {"setDIO((1 == 0) || g());", [](uint32_t) { return writes({7u, 1u}); }},
      {"setDIO(1 && k());", [](uint32_t) { return writes({7u, 1u}); }},
      {"setDIO(x && k());", [](uint32_t d) { return writes({7u, d != 0 ? 1u : 0u}); }},
      {"setDIO(k() || x);", [](uint32_t) { return writes({7u, 1u}); }},
  });
}

TEST(CompilerOperandEffects, AssignmentsOfCompileTimeValuesKeepTheirRecords) {
  expectWrites({
      {"var y = k();\nsetDIO(y);", [](uint32_t) { return writes({7u, 5u}); }},
      {"var y = 1;\ny = k();\nsetDIO(y);", [](uint32_t) { return writes({7u, 5u}); }},
      {"cvar c = k();\nsetDIO(c);", [](uint32_t) { return writes({7u, 5u}); }},
      {"const c = k();\nsetDIO(c);", [](uint32_t) { return writes({7u, 5u}); }},
      {"var y = x++ & (1 == 0);\nsetDIO(y);\nsetDIO(x);", [](uint32_t d) { return writes({0u, d + 1u}); }},
      {"cvar c = g() && (1 == 0);\nsetDIO(c);", [](uint32_t) { return writes({7u, 0u}); }},
  });
}

TEST(CompilerOperandEffects, ArithmeticAndShiftsCarryCompileTimeOperandsRecords) {
  expectWrites({
      {"setDIO(k() + 1);", [](uint32_t) { return writes({7u, 6u}); }},
      {"setDIO(1 - k());", [](uint32_t) { return writes({7u, static_cast<uint32_t>(-4)}); }},
      {"setDIO(k() * 2);", [](uint32_t) { return writes({7u, 10u}); }},
      {"setDIO(k() / 5);", [](uint32_t) { return writes({7u, 1u}); }},
      {"setDIO(k() % 3);", [](uint32_t) { return writes({7u, 2u}); }},
      {"setDIO(x + k());", [](uint32_t d) { return writes({7u, d + 5u}); }},
      {"setDIO(k() - x);", [](uint32_t d) { return writes({7u, 5u - d}); }},
      {"setDIO(x * k());", [](uint32_t d) { return writes({7u, d * 5u}); }},
      {"setDIO(k() * x);", [](uint32_t d) { return writes({7u, d * 5u}); }},
      {"setDIO((x++ & (1 == 0)) + 3);\nsetDIO(x);", [](uint32_t d) { return writes({3u, d + 1u}); }},
      {"setDIO(k() << 1);", [](uint32_t) { return writes({7u, 10u}); }},
      {"setDIO(x << k());", [](uint32_t d) { return writes({7u, d << 5}); }},
      {"setDIO(k() > 1);", [](uint32_t) { return writes({7u, 1u}); }},
      {"setDIO(x == k());", [](uint32_t d) { return writes({7u, d == 5u ? 1u : 0u}); }},
  });
}

TEST(CompilerOperandEffects, ConditionsDecidedWhileCompilingKeepTheirRecords) {
  expectWrites({
      {"if (k() > 1) setDIO(1);", [](uint32_t) { return writes({7u, 1u}); }},
      {"if (k() < 1) setDIO(1);", [](uint32_t) { return writes({7u}); }},
      {"if (k() > 1) setDIO(1);\nelse setDIO(2);", [](uint32_t) { return writes({7u, 1u}); }},
      {"if (k() < 1) setDIO(1);\nelse setDIO(2);", [](uint32_t) { return writes({7u, 2u}); }},
      {"switch (k()) {\ncase 5: setDIO(1);\ndefault: setDIO(2);\n}", [](uint32_t) { return writes({7u, 1u}); }},
      {"switch (k()) {\ncase 1: setDIO(1);\n}\nsetDIO(3);", [](uint32_t) { return writes({7u, 3u}); }},
      // An unrolled loop checks its condition before every iteration and once at the end.
      {"cvar i = 0;\nwhile (i < k() - 3) {\n  setDIO(i);\n  i += 1;\n}",
       [](uint32_t) { return writes({7u, 0u, 7u, 1u, 7u}); }},
      {"for (cvar i = 0; i < k() - 3; i++) setDIO(i);", [](uint32_t) { return writes({7u, 0u, 7u, 1u, 7u}); }},
      {"cvar i = 0;\ndo {\n  setDIO(i);\n  i += 1;\n} while (i < k() - 3);",
       [](uint32_t) { return writes({0u, 7u, 1u, 7u}); }},
      // The initialisation runs once, the increment after every iteration.
      {"for (cvar i = k() - 5; i < 1; i++) setDIO(9);", [](uint32_t) { return writes({7u, 9u}); }},
      {"for (cvar i = 0; i < 2; i = i + k() - 4) setDIO(i);", [](uint32_t) { return writes({0u, 7u, 1u, 7u}); }},
      {"repeat (k() - 3) setDIO(x);", [](uint32_t d) { return writes({7u, d, d}); }},
  });
}

TEST(CompilerOperandEffects, AFunctionTakesEffectOnlyWhereItIsCalled) {
  const std::string c7 = "cvar c = 0;\ncvar h() {\n  c = 7;\n  return 1;\n}\n";
  const std::string nested = "cvar c = 0;\nvoid h() {\n  c = c + 7;\n}\nvoid j() {\n  h();\n}\n";
  // A loop on a compile-time variable of the program unrolls when the body is checked
  // as well as when it is called.
  const std::string counting = "cvar n = 0;\nvoid count() {\n  while (n < 3) {\n    setDIO(n);\n    n += 1;\n  }\n}\n";
  expectWrites({
      {c7 + "setDIO(c);", [](uint32_t) { return writes({0u}); }},
      {c7 + "setDIO(h());\nsetDIO(c);", [](uint32_t) { return writes({1u, 7u}); }},
      {nested + "setDIO(c);", [](uint32_t) { return writes({0u}); }},
      {nested + "j();\nsetDIO(c);\nj();\nsetDIO(c);", [](uint32_t) { return writes({7u, 14u}); }},
      {counting + "setDIO(n);", [](uint32_t) { return writes({0u}); }},
      {counting + "count();\nsetDIO(n);", [](uint32_t) { return writes({0u, 1u, 2u, 3u}); }},
      // What the check assigns counts as defined, as in code that does not run.
      {"cvar d;\nvoid setsD() {\n  d = 4;\n}\nsetDIO(d + 1);", [](uint32_t) { return writes({1u}); }},
  });
}

TEST(CompilerOperandEffects, AnOperandSkippedWhileCompilingChangesNothing) {
  const std::string c = "cvar c = 0;\n";
  const std::string h = c + "cvar h() {\n  c = 7;\n  return 1;\n}\n";
  // Runs on the device: a var result.
  const std::string r = c + "var r() {\n  c = 7;\n  setDIO(c);\n  return 1;\n}\n";
  expectWrites({
      {c + "setDIO((1 == 0) && (c = 7));\nsetDIO(c);", [](uint32_t) { return writes({0u, 0u}); }},
      {c + "setDIO((1 == 1) || (c = 7));\nsetDIO(c);", [](uint32_t) { return writes({1u, 0u}); }},
      {c + "setDIO(0 && (c = 7));\nsetDIO(c);", [](uint32_t) { return writes({0u, 0u}); }},
      {c + "setDIO(1 || c++);\nsetDIO(c);", [](uint32_t) { return writes({1u, 0u}); }},
      {h + "setDIO((1 == 0) && h());\nsetDIO(c);", [](uint32_t) { return writes({0u, 0u}); }},
      // Decided on the left but not skipped.
      {c + "setDIO((1 == 1) && (c = 7));\nsetDIO(c);", [](uint32_t) { return writes({1u, 7u}); }},
      {c + "setDIO((1 == 0) || (c = 7));\nsetDIO(c);", [](uint32_t) { return writes({1u, 7u}); }},
      // A number (no boolean) beside a var leaves the value to the device, after both.
      {r + "setDIO(0 && r());\nsetDIO(c);", [](uint32_t) { return writes({7u, 0u, 7u}); }},
  });
}

TEST(CompilerOperandEffects, CodeThatDoesNotRunChangesNothingThroughTheFunctionsItCalls) {
  // count loops on a variable of the program, h steps another one.
  const std::string functions = "cvar n = 0;\ncvar c = 0;\n"
                                "cvar count() {\n  while (n < 3) {\n    n += 1;\n  }\n  return n;\n}\n"
                                "cvar h() {\n  c += 1;\n  return 0;\n}\n";
  expectWrites({
      {functions + "setDIO((1 == 0) ? count() : 9);\nsetDIO(n);", [](uint32_t) { return writes({9u, 0u}); }},
      {functions + "setDIO((1 == 1) ? 9 : h());\nsetDIO(c);", [](uint32_t) { return writes({9u, 0u}); }},
      {functions + "setDIO((1 == 0) && (count() == 3));\nsetDIO(n);", [](uint32_t) { return writes({0u, 0u}); }},
      {functions + "if (1 == 0) {\n  h();\n  count();\n} else {\n  setDIO(1);\n}\nsetDIO(c);\nsetDIO(n);",
       [](uint32_t) { return writes({1u, 0u, 0u}); }},
      {functions + "if (1 == 0) {\n  while (n < 2) {\n    n += 1;\n  }\n} else {\n  setDIO(n);\n}\nsetDIO(n);",
       [](uint32_t) { return writes({0u, 0u}); }},
      {functions + "switch (2) {\ncase 1: h();\ncase 2: setDIO(2);\n}\nsetDIO(c);",
       [](uint32_t) { return writes({2u, 0u}); }},
      // Trials that find out how a loop is compiled. The call's records make the repeat a
      // loop on the device, compiled once.
      {functions + "repeat (3) {\n  h();\n}\nsetDIO(c);", [](uint32_t) { return writes({1u}); }},
      {functions + "do {\n  setDIO(c);\n} while (h() > 0);\nsetDIO(c);", [](uint32_t) { return writes({0u, 1u}); }},
      {functions + "for (cvar i = 0; i < 2; i = i + h() + 1) {\n}\nsetDIO(c);", [](uint32_t) { return writes({2u}); }},
  });
}

TEST(CompilerOperandEffects, ASkippedOperandStillReports) {
  compiler_test_bench::EvalBench bench;
  ASSERT_TRUE(bench.run("cvar c = 0;\n(1 == 0) && (c = 7 + u);"));
  // The skipped operand's own complaint comes first, at its line.
  const std::vector<std::string> texts = bench.texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.front(), "0@2:tried to access unknown variable 'u'");
  EXPECT_EQ(bench.root->getCvarValue("c", true).value.toInt(), 0);
}

/// The plays and DIO writes of program, compiled for one core of two channels.
std::vector<std::string> playEvents(const std::string& program, DeviceType type, uint64_t passes) {
  AWGCompilerConfig config;
  config.deviceType = type;
  config.coreCount = 1;
  config.optimizerPasses = passes;
  config.sizeLimit = 131072;
  config.configWord = 2;
  DeviceConstants constants = getDeviceConstants(type);
  Compiler compiler(&config, &constants, std::make_shared<Wavetable>(&constants, 0, 0, ""));
  std::vector<Assembler> output;
  try {
    output = compiler.compile(program).records;
  } catch (const CompilerException& e) {
    ADD_FAILURE() << e.what() << testing::PrintToString(messageTexts(compiler));
  }
  EXPECT_FALSE(compiler.errorOccurred()) << testing::PrintToString(messageTexts(compiler));
  return compiler_test_bench::dioAndPlayEvents(output);
}

TEST(CompilerOperandEffects, PlaysInsideExpressionsRunWhereTheExpressionStands) {
  // f plays a and returns a var, p plays b and returns a const.
  const std::string functions = "wave a = zeros(64);\nwave b = ones(128);\n"
                                "var f() {\n  playWave(a);\n  return 1;\n}\n"
                                "const p() {\n  playWave(b);\n  return 2;\n}\n";
  struct Case {
    const char* program;
    // The same plays and writes with the plays as statements of their own.
    const char* inlined;
    std::vector<std::string> kinds;
  };
  const std::vector<Case> cases = {
      {"var x = f() + 1;\nsetDIO(x);", "playWave(a);\nsetDIO(2);", {"play", "dio 2"}},
      {"var y = getDIO();\nvar x = y + f();\nsetDIO(x);", "playWave(a);\nsetDIO(1);", {"play", "dio 1"}},
      {"setDIO(p() * 2);", "playWave(b);\nsetDIO(4);", {"play", "dio 4"}},
      {"var x = 3;\nx = p() - f();\nsetDIO(x);", "playWave(b);\nplayWave(a);\nsetDIO(1);",
       {"play", "play", "dio 1"}},
      {"setDIO(!f());", "playWave(a);\nsetDIO(0);", {"play", "dio 0"}},
      {"setDIO(f());", "playWave(a);\nsetDIO(1);", {"play", "dio 1"}},
      {"var r() {\n  return f() + 1;\n}\nsetDIO(r());", "playWave(a);\nsetDIO(2);", {"play", "dio 2"}},
      {"var x = (p() == 2) ? f() : 0;\nsetDIO(x);", "playWave(b);\nplayWave(a);\nsetDIO(1);",
       {"play", "play", "dio 1"}},
      {"var y = getDIO();\nvar x = (y == 0) ? f() : 5;\nsetDIO(x);", "playWave(a);\nsetDIO(1);",
       {"play", "dio 1"}},
      {"if (p() > 1) setDIO(1);", "playWave(b);\nsetDIO(1);", {"play", "dio 1"}},
      {"if (p() < 1) setDIO(1);\nelse setDIO(2);", "playWave(b);\nsetDIO(2);", {"play", "dio 2"}},
      {"switch (p()) {\ncase 2: setDIO(2);\n}", "playWave(b);\nsetDIO(2);", {"play", "dio 2"}},
      {"var y = getDIO();\nif (y == f()) setDIO(5);\nsetDIO(6);", "playWave(a);\nsetDIO(6);", {"play", "dio 6"}},
      // The head of an unrolled loop plays each time it runs.
      {"cvar i = 0;\nwhile (i < p() - 1) {\n  setDIO(i);\n  i += 1;\n}",
       "playWave(b);\nsetDIO(0);\nplayWave(b);", {"play", "dio 0", "play"}},
      {"for (cvar i = p() - 2; i < p() - 1; i++) setDIO(i);", "playWave(b);\nplayWave(b);\nsetDIO(0);\nplayWave(b);",
       {"play", "play", "dio 0", "play"}},
      {"for (cvar i = 0; i < 2; i = i + p() - 1) setDIO(i);", "setDIO(0);\nplayWave(b);\nsetDIO(1);\nplayWave(b);",
       {"dio 0", "play", "dio 1", "play"}},
      {"cvar i = 0;\ndo {\n  setDIO(i);\n  i += 1;\n} while (i < p());",
       "setDIO(0);\nplayWave(b);\nsetDIO(1);\nplayWave(b);", {"dio 0", "play", "dio 1", "play"}},
      {"cvar s = 0;\nrepeat (p()) {\n  s += 1;\n}\nsetDIO(s);", "playWave(b);\nsetDIO(2);", {"play", "dio 2"}},
      // A skipped operand does not play.
      {"setDIO((1 == 0) && (f() == 1));", "setDIO(0);", {"dio 0"}},
      // Lists of several declarations or arguments play what each element plays, in order.
      {"var x = f() + 1, y = p();\nsetDIO(x + y);", "playWave(a);\nplayWave(b);\nsetDIO(4);",
       {"play", "play", "dio 4"}},
      {"void u(var k, var m) {\n  setDIO(k + m);\n}\nu(1, f());", "playWave(a);\nsetDIO(2);", {"play", "dio 2"}},
      {"void u(var k, var m) {\n  setDIO(k + m);\n}\nu(p(), f());", "playWave(b);\nplayWave(a);\nsetDIO(3);",
       {"play", "play", "dio 3"}},
  };
  for (DeviceType type : {DeviceType::VRZ, DeviceType::TORVA}) {
    for (uint64_t passes : {uint64_t{0}, uint64_t{0xFF}}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + (passes ? ", optimized" : ", plain") + ", generation " +
                     std::to_string(static_cast<int>(type)));
        const std::vector<std::string> events = playEvents(functions + c.program, type, passes);
        std::vector<std::string> kinds;
        for (const std::string& event : events) kinds.push_back(event.rfind("play", 0) == 0 ? "play" : event);
        EXPECT_EQ(kinds, c.kinds);
        EXPECT_EQ(events, playEvents(functions + c.inlined, type, passes));
      }
    }
  }
}

}  // namespace compiler_operand_effects_test
}  // namespace quelmar

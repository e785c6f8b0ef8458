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
  const char* program;
  std::vector<uint32_t> (*reference)(uint32_t input);
};

std::vector<uint32_t> writes(std::initializer_list<uint32_t> values) { return values; }

void expectWrites(const std::vector<ProgramCase>& cases) {
  const std::vector<uint32_t> inputs = {0u, 1u, 6u, 0x80000000u, 0xFFFFFFFFu};
  for (const ProgramCase& c : cases) {
    for (DeviceType type : {DeviceType::VRZ, DeviceType::TORVA}) {
      for (uint64_t passes : {uint64_t{0}, uint64_t{0xFF}}) {
        SCOPED_TRACE(std::string(c.program) + (passes ? ", optimized" : ", plain") + ", generation " +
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
            compiler_logic_bench::lowerShifts(runnable(compiler.compile(std::string(kPrelude) + c.program)));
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

}  // namespace compiler_operand_effects_test
}  // namespace quelmar

/*
 * Tests "generate", which evaluates a named waveform function into a new wavetable entry, and
 * "randomSeed", which reseeds the compile context's engine. Calls go through Bench.call, and the
 * tests inspect the returned values, code records, waveform, and the wavetable and context that
 * the bench shares with its commands.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "CustomFunctions.h"
#include "CustomFunctionsTestBench.h"
#include "CompileContext.h"
#include "Wavetable.h"

namespace quelmar {
namespace custom_functions_generate_test {

using namespace custom_functions_test_bench;

// Generation yields a wave value named after the new waveform and emits no code.
TEST(CustomFunctionsGenerate, EvaluatesTheNamedWaveformFunction) {
  Bench bench;
  const auto generated = bench.call("generate", {stringArg("ones"), cvarArg(16)});
  ASSERT_TRUE(generated->waveform);
  EXPECT_EQ(generated->waveform->signal.values(), std::vector<double>(16, 1.0));
  ASSERT_EQ(generated->values.size(), 1u);
  EXPECT_EQ(generated->values[0].varType, VAR_TYPE_WAVE);
  EXPECT_EQ(generated->values[0].value.toString(), generated->waveform->name);
  EXPECT_TRUE(generated->code.empty());
}

// An unbound parameter leaves the name empty, gives the value type VALUE_TYPE_ARG and register -1,
// and registers nothing.
TEST(CustomFunctionsGenerate, AnUnboundParameterMakesAnUnnamedWave) {
  Bench bench;
  // Counted before the call so the test can show nothing was added to the table.
  const std::size_t before = bench.wavetable->waveforms().size();
  const auto results = bench.call("generate", {stringArg("ones"), constArg(16, VALUE_TYPE_ARG)});
  ASSERT_EQ(results->values.size(), 1u);
  const EvalResultValue& value = results->values[0];
  EXPECT_EQ(value.varType, VAR_TYPE_WAVE);
  EXPECT_EQ(value.valueType, VALUE_TYPE_ARG);
  EXPECT_EQ(value.value.tag(), Value::STRING);
  EXPECT_EQ(value.value.toString(), "");
  EXPECT_EQ(value.reg, -1);
  EXPECT_FALSE(results->waveform);
  EXPECT_EQ(bench.wavetable->waveforms().size(), before);
}

// A non-string or missing first argument is refused with the signature text; a function name with
// nothing after it is refused as well.
TEST(CustomFunctionsGenerate, Refusals) {
  Bench bench;
  const std::string firstArgument = "generate(string, const...) expects a string as first argument";
  expectRefusal([&] { bench.call("generate", {}); }, refused(firstArgument));
  expectRefusal([&] { bench.call("generate", {constArg(3), constArg(4)}); }, refused(firstArgument));
  expectRefusal([&] { bench.call("generate", {stringArg("sine")}); },
                refused("called function 'sine' without arguments; string or const arguments expected"));
  expectRefusal(
      [&] {
        bench.call("generate", {stringArg("sine"), constArg(64), varArg(2)});
      },
      refused("sine can't be called with var arguments"));
  // The walk stops at the first unbound parameter, so a var behind it is never looked at.
  const auto stopped = bench.call("generate", {stringArg("sine"), constArg(64, VALUE_TYPE_ARG), varArg(2)});
  EXPECT_EQ(stopped->values.at(0).valueType, VALUE_TYPE_ARG);
}

TEST(CustomFunctionsGenerate, RandomSeedDrawsAFreshSeed) {
  Bench bench;
  expectRefusal([&] { bench.call("randomSeed", {constArg(1)}); },
                refused("function 'randomSeed' expects 0 arguments, 1 given"));

  // From the start state the engine's first number is fixed; a seed from the system's
  // random source gives another one (and two such seeds differ), except with odds of
  // 2^-64.
  std::mt19937_64 startState(5489);
  const uint64_t fixedFirst = startState();
  // randomSeed reseeds this context's engine, so draws are read from it directly.
  CompileContext& context = bench.commands->context();
  // randomSeed produces no value.
  EXPECT_TRUE(bench.call("randomSeed", {})->values.empty());
  const uint64_t firstAfterSeed = context.randomEngine()();
  bench.call("randomSeed", {});
  const uint64_t firstAfterSecondSeed = context.randomEngine()();
  EXPECT_NE(firstAfterSeed, fixedFirst);
  EXPECT_NE(firstAfterSeed, firstAfterSecondSeed);
}

}  // namespace custom_functions_generate_test
}  // namespace quelmar

/*
 * Checks the waveform-combining functions of WaveformGenerator: vect, join, add, multiply and
 * interleave. They are called both through their gen methods and through call, which registers the
 * result in the wavetable. Each test builds a Bench that holds a wavetable, a generator and the
 * warnings it collected; bench.wave registers sample lists as named waveforms, and the combining
 * functions take those names as Values. The tests fix the results' samples, markers, per-channel
 * marker usage and channel counts. They also fix the warnings raised, the errors with their
 * argument indices, and when a compact signal held as levels is turned into doubles.
 */
#include "WaveformGenerator.h"

#include "WaveformTestBench.h"

#include "Constants.h"
#include "TestSupport.h"
#include "Value.h"
#include "Wavetable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quelmar {
namespace waveformCombineTest {

using namespace waveform_test_bench;

using test::expectThrowWith;

// The warning texts the generator is expected to add to the bench's warning list.
const std::string kOverflowAdd = "add has a higher amplitude than 1.0, waveform amplitude will be limited to 1.0";
const std::string kOverflowMultiply =
    "multiply has a higher amplitude than 1.0, waveform amplitude will be limited to 1.0";
const std::string kPadded =
    "the given waveforms are not of same length, shorter waveforms will be filled with zeros to match the length of "
    "the longest waveform";

// Gives count DOUBLE Values 0, 1/128, 2/128 and so on. 128 is a power of two, so every value is
// exact in a double and the last one can be compared with ==.
std::vector<Value> numbers(std::size_t count) {
  std::vector<Value> args;
  for (std::size_t i = 0; i < count; ++i) args.emplace_back(static_cast<double>(i) / 128.0);
  return args;
}

TEST(WaveformCombine, VectTakesNumbersAsOneChannelAndAdvisesFilesAboveHundred) {
  Bench bench;
  // An empty vect still yields one channel with marker usage 0.
  expectSignal(bench.generator.genVect({}), {}, {}, {0}, 1);
  // Any kind of number, beyond -1..1 without a warning.
  expectSignal(bench.generator.genVect({Value(0.5), Value(int32_t{2}), Value(true), Value(-3.5)}),
               {0.5, 2.0, 1.0, -3.5}, {0, 0, 0, 0}, {0}, 1);
  EXPECT_TRUE(bench.warnings.empty());

  // 100 arguments are accepted silently. With 101 arguments the single advisory warning is added,
  // and all samples are still produced.
  EXPECT_EQ(bench.generator.genVect(numbers(100)).samples.size(), 100u);
  EXPECT_TRUE(bench.warnings.empty());
  const Signal many = bench.generator.genVect(numbers(101));
  EXPECT_EQ(many.samples.size(), 101u);
  EXPECT_EQ(many.samples.back(), 100.0 / 128.0);
  EXPECT_EQ(bench.warnings, std::vector<std::string>{"using vect with more that 100 arguments is discouraged, use "
                                                     "CSV files to define your waveforms instead"});

  // The index in the message is 1-based: the string is the second argument.
  expectGeneratorError([&] { bench.generator.genVect({Value(0.5), Value("w")}); },
                       "argument 2 (amplitude) of vect must be a const");
}

TEST(WaveformCombine, JoinAppendsPartsWithLinearTransitions) {
  Bench bench;
  // Marker bytes are given one per sample: a ends on 0.0 with marker 2, and b starts on 1.0 with
  // marker 1.
  const Value a = bench.wave({0.1, 0.2, 0.0}, 1, {0, 0, 2});
  const Value b = bench.wave({1.0, 0.5}, 1, {1, 0});
  const Value c = bench.wave({-1.0});
  const Value empty = bench.wave({});
  struct Case {
    const char* name;
    std::vector<Value> args;
    std::vector<double> samples;
    std::vector<uint8_t> markers;
  };
  // The first number after the waveforms is the transition length, and it ends the list of parts.
  // A double is truncated (2.9 gives 2), 0 means no transition, and anything after the number is
  // ignored. Step k of n runs from the last value of one part to the first value of the next, as
  // last + (first − last)·k/n: from 0.0 to 1.0 with n = 4 this gives 0.25, 0.5, 0.75, 1.0. Each
  // transition sample carries the OR of the bordering markers, 2 | 1 = 3.
  const Case cases[] = {
      {"parts only", {a, b}, {0.1, 0.2, 0.0, 1.0, 0.5}, {0, 0, 2, 1, 0}},
      // Ends on the next part's first value, which then follows again.
      {"four steps", {a, b, Value(4u)}, {0.1, 0.2, 0.0, 0.25, 0.5, 0.75, 1.0, 1.0, 0.5}, {0, 0, 2, 3, 3, 3, 3, 1, 0}},
      {"length 0 ends the list", {a, b, Value(0u), c}, {0.1, 0.2, 0.0, 1.0, 0.5}, {0, 0, 2, 1, 0}},
      {"later arguments ignored", {a, b, Value(2.9), c}, {0.1, 0.2, 0.0, 0.5, 1.0, 1.0, 0.5}, {0, 0, 2, 3, 3, 1, 0}},
      {"three parts", {b, c, b, Value(1u)}, {1.0, 0.5, -1.0, -1.0, 1.0, 1.0, 0.5}, {1, 0, 0, 0, 1, 1, 0}},
      // No frame to lead from or to: the transition is left out, nothing is read outside.
      {"empty first part", {empty, b, Value(3u)}, {1.0, 0.5}, {1, 0}},
      {"empty middle part", {c, empty, c, Value(1u)}, {-1.0, -1.0, -1.0}, {0, 0, 0}},
  };
  // In the empty-middle case the three samples are c, one transition sample and c, so the
  // transition bridges the empty part between the two c parts.
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const Signal result = bench.generator.genJoin(test.args);
    EXPECT_EQ(result.samples, test.samples);
    EXPECT_EQ(result.markers, test.markers);
    EXPECT_EQ(result.channels, 1);
  }
  EXPECT_TRUE(bench.warnings.empty());
}

TEST(WaveformCombine, JoinKeepsFramesAndChannelUsageOfSeveralChannels) {
  Bench bench;
  const Value a = bench.wave({0.0, 1.0, 0.5, -0.5}, 2, {1, 0, 0, 0});
  const Value b = bench.wave({1.0, 0.5}, 2, {0, 2});
  // The two channels are interpolated separately. Channel 0 runs from 0.5 to 1.0 in two steps
  // (0.75, 1.0), and channel 1 from -0.5 to 0.5 (0.0, 0.5). Channel 1's markers are 0 | 2 = 2 on
  // both steps, and the usage {1, 2} is the OR of each channel's markers.
  const Signal result = bench.generator.genJoin({a, b, Value(2u)});
  expectSignal(result, {0.0, 1.0, 0.5, -0.5, 0.75, 0.0, 1.0, 0.5, 1.0, 0.5}, {1, 0, 0, 0, 0, 2, 0, 2, 0, 2}, {1, 2},
               2);

  // A part without channels (an empty cut) lets the next part set the channel count.
  const Value none = Value(bench.table->newGeneratedWaveform(Signal(), "bench", {})->name);
  EXPECT_EQ(bench.generator.genJoin({none, a}).channels, 2);
  // Two leading empty parts add no samples, so only the four values of a remain.
  EXPECT_EQ(bench.generator.genJoin({none, none, a}).samples.size(), 4u);
}

TEST(WaveformCombine, JoinRefusesWrongArguments) {
  Bench bench;
  const Value one = bench.wave({0.5, 0.5});
  const Value two = bench.wave({0.5, 0.5}, 2);
  const std::string twoName = two.toString();
  const std::string oneName = one.toString();
  // A single argument fails the count check before any waveform is looked up.
  expectGeneratorError([&] { bench.generator.genJoin({one}); },
                       "function 'join' expects at least 2 argument(s), 1 arguments given");
  // The first number ends the list, so {one, 4, one} has only one waveform before the number, and
  // a number in first place has none.
  expectGeneratorError([&] { bench.generator.genJoin({one, Value(4u), one}); }, "join expects at least 2 waveforms");
  expectGeneratorError([&] { bench.generator.genJoin({Value(4u), one}); }, "join expects at least 2 waveforms");
  // The first part fixes the channel count. The value error points, 1-based, at the first later
  // part that differs (index 2 here, 3 below) and quotes the expected count taken from the first
  // part.
  expectValueError([&] { bench.generator.genJoin({two, one}); },
                   "inconsistent number of channels in waveform join command (waveform " + oneName +
                       " has 1, expected 2)",
                   2);
  expectValueError([&] { bench.generator.genJoin({one, one, two}); },
                   "inconsistent number of channels in waveform join command (waveform " + twoName +
                       " has 2, expected 1)",
                   3);
  expectValueError([&] { bench.generator.genJoin({one, Value("nowhere")}); },
                   "tried to 'join' the unknown waveform 'nowhere'", 2);
  // A negative INT length is refused as not positive rather than converted.
  expectValueError([&] { bench.generator.genJoin({one, one, Value(int32_t{-1})}); },
                   "argument 3 (interpolation length) of join must be positive", 3);
  // The result is bounded (2^28 samples), not memory: the transitions counted over all
  // channels and transitions, the parts one by one.
  expectValueError([&] { bench.generator.genJoin({one, one, Value(4294967295u)}); },
                   "argument 3 (interpolation length) of join out of range, positive overflow"
       ": 268435461 samples exceed the limit of 268435456 samples of one waveform", 3);
  // 6 samples of parts and 2 transitions of 2^26 - 1 steps of 2 channels: 2^28 + 2.
  expectValueError([&] { bench.generator.genJoin({two, two, two, Value(67108863u)}); },
                   "argument 4 (interpolation length) of join out of range, positive overflow"
       ": 268435458 samples exceed the limit of 268435456 samples of one waveform", 4);
  const Value quarterMebi = bench.wave(std::vector<double>(uint64_t{1} << 18, 0.0));
  // 1024 × 2^18 = 2^28 = 268435456 samples, exactly the limit. The 2 samples of one make
  // 268435458, and the error blames argument 1025.
  std::vector<Value> many(1024, quarterMebi);
  many.push_back(one);
  // 1024 parts of 2^18 samples reach the limit; the next part passes it.
  expectValueError([&] { bench.generator.genJoin(many); },
                   "argument 1025 (wave) of join out of range, positive overflow"
       ": 268435458 samples exceed the limit of 268435456 samples of one waveform", 1025);
}

TEST(WaveformCombine, AddSumsSampleWiseAndWarnsOnTheRunningSum) {
  Bench bench;
  struct Case {
    const char* name;
    std::vector<std::vector<double>> inputs;
    std::vector<double> samples;
    bool warns;
  };
  // Warnings follow the running sum: 0.8 + 0.8 = 1.6 passes 1.0 before -0.8 brings it back to 0.8,
  // and that still warns. A shorter input adds nothing past its end, and add gives no padding
  // warning.
  const Case cases[] = {
      {"beyond 1.0", {{0.8}, {0.5}}, {0.8 + 0.5}, true},
      {"passes 1.0 on the way", {{0.8}, {0.8}, {-0.8}}, {0.8 + 0.8 - 0.8}, true},
      {"longer one alone at the end", {{0.25, 0.5, 0.75, -1.0}, {0.25, -0.5}}, {0.5, 0.0, 0.75, -1.0}, false},
      {"shorter first", {{0.5}, {0.25, 0.25}}, {0.75, 0.25}, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Warnings are cleared for each case because the bench collects them across calls.
    bench.warnings.clear();
    std::vector<Value> args;
    for (const auto& input : test.inputs) args.push_back(bench.wave(input));
    const Signal result = bench.generator.genAdd(args);
    EXPECT_EQ(result.samples, test.samples);
    EXPECT_EQ(result.channels, 1);
    EXPECT_EQ(bench.warnings, test.warns ? std::vector<std::string>{kOverflowAdd} : std::vector<std::string>{});
  }

  // Markers are ORed; the usage follows the result's own channels.
  const Value a = bench.wave({0.1, 0.1, 0.1, 0.1}, 2, {1, 0, 0, 0});
  const Value b = bench.wave({0.1, 0.1, 0.1, 0.1, 0.1, 0.1}, 2, {2, 0, 0, 0, 0, 1});
  expectSignal(bench.generator.genAdd({a, b}), {0.2, 0.2, 0.2, 0.2, 0.1, 0.1}, {3, 0, 0, 0, 0, 1}, {3, 1}, 2);
}

TEST(WaveformCombine, MultiplyMultipliesSamplesAndMarkersAndSilencesPastTheShorter) {
  Bench bench;
  // Samples and markers are multiplied frame by frame, and frames past the shorter input give
  // sample 0 and marker 0. Here 0.5 × 0.5 = 0.25, the marker 2 × 2 = 4, and the usage is 1 | 4 =
  // 5.
  const Value a = bench.wave({0.5, -0.5, 0.25}, 1, {1, 2, 3});
  const Value b = bench.wave({0.5, 0.5}, 1, {1, 2});
  expectSignal(bench.generator.genMultiply({a, b}), {0.25, -0.25, 0.0}, {1, 4, 0}, {5}, 1);
  // The silence past b stays: a later longer waveform multiplies into 0.
  expectSignal(bench.generator.genMultiply({b, a, a}), {0.125, 0.125, 0.0}, {1, 8, 0}, {9}, 1);
  EXPECT_TRUE(bench.warnings.empty());

  // The low 8 bits of the marker product.
  const Value big = bench.wave({1.0}, 1, {16});
  // 16 × 16 × 16 = 4096 = 16 × 256, so the low byte is 0.
  EXPECT_EQ(bench.generator.genMultiply({big, big, big}).markers, std::vector<uint8_t>{0});

  const Value loud = bench.wave({2.0, 0.1});
  const Value soft = bench.wave({0.25, 0.1});
  EXPECT_EQ(bench.generator.genMultiply({loud, soft}).samples, (std::vector<double>{0.5, 0.1 * 0.1}));
  EXPECT_EQ(bench.warnings, std::vector<std::string>{kOverflowMultiply}) << "2.0 passes 1.0 on the way";
}

TEST(WaveformCombine, AddAndMultiplyRefuseWrongArguments) {
  Bench bench;
  const Value one = bench.wave({0.5});
  const Value two = bench.wave({0.5, 0.5}, 2);
  const std::string oneName = one.toString();
  // The same checks run for add and multiply. run picks the method, and the expected messages
  // differ only in the function name.
  for (const std::string function : {"add", "multiply"}) {
    SCOPED_TRACE(function);
    const auto run = [&](const std::vector<Value>& args) {
      return function == "add" ? bench.generator.genAdd(args) : bench.generator.genMultiply(args);
    };
    expectGeneratorError([&] { run({one}); },
                         "function '" + function + "' expects at least 2 argument(s), 1 arguments given");
    // A DOUBLE among the waveforms refuses the whole call, and the error carries no argument
    // index.
    expectGeneratorError([&] { run({one, Value(0.5)}); },
                         "function '" + function + "' expects just waveforms (string or wave) as arguments");
    expectValueError([&] { run({one, one, Value("gone")}); },
                     "tried to '" + function + "' the unknown waveform 'gone'", 3);
    expectValueError([&] { run({two, one}); },
                     "inconsistent number of channels in waveform " + function + " command (waveform " + oneName +
                         " has 1, expected 2)",
                     2);
  }
  EXPECT_TRUE(bench.warnings.empty());
}

TEST(WaveformCombine, InterleaveAlternatesSamplesAsOneChannel) {
  Bench bench;
  const Value a = bench.wave({0.1, 0.2, 0.3});
  const Value b = bench.wave({-0.1, -0.2}, 1, {0, 2});
  // b's markers belong to the one channel too: its usage holds them, so they are packed.
  expectSignal(bench.generator.genInterleave({a, b}), {0.1, -0.1, 0.2, -0.2, 0.3, 0.0}, {0, 0, 0, 2, 0, 0}, {2}, 1);
  // The padding warning appears once, for the third sample that b lacks, which is filled with 0.0.
  EXPECT_EQ(bench.warnings, std::vector<std::string>{kPadded});

  bench.warnings.clear();
  const Value single = bench.wave({1, 2, 3, 4});
  const Value pair = bench.wave({5, 6, 7, 8, 9, 10}, 2);
  // Whole frames are interleaved: each step takes one sample from single and the two-channel frame
  // from pair. Pair's missing fourth frame becomes zeros, and the result is still one channel.
  expectSignal(bench.generator.genInterleave({single, pair}), {1, 5, 6, 2, 7, 8, 3, 9, 10, 4, 0, 0},
               std::vector<uint8_t>(12, 0), {0}, 1);
  EXPECT_EQ(bench.warnings, std::vector<std::string>{kPadded});

  expectGeneratorError([&] { bench.generator.genInterleave({a}); },
                       "function 'interleave' expects at least 2 argument(s), 1 arguments given");
  // The number is checked before the unknown name after it, so the error is about the kind of
  // argument.
  expectGeneratorError([&] { bench.generator.genInterleave({a, Value(1u), Value("gone")}); },
                       "function 'interleave' expects just waveforms (string or wave) as arguments");
  expectValueError([&] { bench.generator.genInterleave({a, Value("gone")}); },
                   "tried to 'interleave' the unknown waveform 'gone'", 2);
}

TEST(WaveformCombine, TableCallsRegisterAndReuseCombinedWaveforms) {
  Bench bench;
  const Value a = bench.wave({0.1, 0.2});
  const Value b = bench.wave({0.3});
  // call registers the join result under a generated name and records join as its generator.
  const auto first = bench.generator.call("join", {a, b});
  EXPECT_EQ(first->signal.samples, (std::vector<double>{0.1, 0.2, 0.3}));
  EXPECT_EQ(first->generator, "join");
  // An identical second call returns the same table entry and raises useCount instead of computing
  // again.
  EXPECT_EQ(bench.generator.call("join", {a, b}), first);
  EXPECT_EQ(first->useCount, 2u);
  // A combined waveform is a waveform like any other.
  EXPECT_EQ(bench.generator.call("add", {Value(first->name), Value(first->name)})->signal.samples,
            (std::vector<double>{0.2, 0.4, 0.6}));
}

// zeros, ones and joins of them hold two bytes a sample until a function computes with
// their values; a transition, an arithmetic function or a written sample makes doubles of
// them, of the same values.
TEST(WaveformCombine, UntouchedWaveformsStayCompactUntilAFunctionComputes) {
  Bench bench;
  // ones fills with level 32767, the level that reads back as 1.0. While compact it keeps samples
  // and markers empty, yet sampleCount and length still give 4.
  const auto ones = bench.generator.call("ones", {Value(4)});
  const auto zeros = bench.generator.call("zeros", {Value(2)});
  EXPECT_TRUE(ones->signal.compact());
  EXPECT_EQ(ones->signal.levels, (std::vector<int16_t>(4, 32767)));
  EXPECT_TRUE(ones->signal.samples.empty());
  EXPECT_TRUE(ones->signal.markers.empty());
  EXPECT_EQ(ones->signal.markerUsage, std::vector<uint8_t>{0});
  EXPECT_EQ(ones->signal.sampleCount(), 4u);
  EXPECT_EQ(ones->signal.length(), 4u);

  // Joining compact parts without a transition puts their levels one after another, so the result
  // and its parts stay compact, and values() converts when read.
  const auto joined = bench.generator.call("join", {Value(ones->name), Value(zeros->name), Value(ones->name)});
  EXPECT_TRUE(joined->signal.compact());
  EXPECT_EQ(joined->signal.values(), (std::vector<double>{1, 1, 1, 1, 0, 0, 1, 1, 1, 1}));
  EXPECT_TRUE(joined->signal.markers.empty());
  EXPECT_TRUE(ones->signal.compact());

  // A join with a marked part holds its markers beside the levels.
  Signal marked = Signal::compactFill(2, 0, 1);
  marked.markers = {1, 2};
  marked.markerUsage = {3};
  const Value markedWave = bench.waveOf(marked);
  const Signal withMarkers = bench.generator.genJoin({Value(zeros->name), markedWave});
  EXPECT_TRUE(withMarkers.compact());
  EXPECT_EQ(withMarkers.markers, (std::vector<uint8_t>{0, 0, 1, 2}));
  EXPECT_EQ(withMarkers.markerUsage, std::vector<uint8_t>{3});

  // A transition computes values: the result and the parts are doubles.
  const Signal interpolated = bench.generator.genJoin({Value(zeros->name), Value(ones->name), Value(2u)});
  EXPECT_FALSE(interpolated.compact());
  const Signal fromDoubles = bench.generator.genJoin({bench.wave({0, 0}), bench.wave({1, 1, 1, 1}), Value(2u)});
  EXPECT_EQ(interpolated.samples, fromDoubles.samples);
  EXPECT_EQ(interpolated.markers, fromDoubles.markers);
  // Interpolating turned the shared ones entry itself into doubles and filled its markers with
  // zeros; its values are unchanged.
  EXPECT_FALSE(ones->signal.compact());
  EXPECT_EQ(ones->signal.samples, (std::vector<double>(4, 1.0)));
  EXPECT_EQ(ones->signal.markers, (std::vector<uint8_t>(4, 0)));

  // Adding reads the compact join as doubles and leaves it non-compact, with one marker per
  // sample.
  const Signal sum = bench.generator.genAdd({Value(joined->name), Value(joined->name)});
  EXPECT_EQ(sum.samples, (std::vector<double>{2, 2, 2, 2, 0, 0, 2, 2, 2, 2}));
  EXPECT_FALSE(joined->signal.compact());
  EXPECT_EQ(joined->signal.markers.size(), 10u);
}

TEST(WaveformCombine, ALevelHoldsOnlyTheValuesItGivesBackBitForBit) {
  struct Case {
    double value;
    bool exact;
    int16_t level;
  };
  // A level is the value × 32767 as an integer, so only 0, 1 and -1 are exact. 0.5 would need
  // 16383.5, and 1.5 is out of range. -0.0 fails because level 0 gives back +0.0, a different bit
  // pattern.
  const Case cases[] = {{0.0, true, 0},     {1.0, true, 32767},  {-1.0, true, -32767}, {-0.0, false, 0},
                        {0.5, false, 0},    {1.5, false, 0},     {-1.0000001, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    int16_t level = 0;
    EXPECT_EQ(Signal::exactLevel(c.value, level), c.exact);
    if (c.exact) {
      EXPECT_EQ(level, c.level);
    }
  }
}

}  // namespace waveformCombineTest
}  // namespace quelmar

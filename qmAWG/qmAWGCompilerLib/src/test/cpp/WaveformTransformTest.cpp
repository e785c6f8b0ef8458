/*
 * Tests the functions that transform already registered waveforms: scale, cut, flip, filter and
 * circshift. Each test registers its inputs in the bench's table with wave or waveOf, passes their
 * names as string arguments and calls the generator member directly. It then compares samples,
 * markers, marker usage and channels. Samples are grouped in frames of one sample per channel, so
 * cut, flip and circshift move whole frames and carry each sample's marker byte with it. filter is
 * also checked against its cost bound and its questions to a cancel callback.
 */
#include "WaveformGenerator.h"

#include "WaveformTestBench.h"

#include "CompileCancelCallback.h"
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
namespace waveformTransformTest {

using namespace waveform_test_bench;

// Samples 0, 1, ..., count - 1, so each output value names the input index it came from; ramp(5)
// is {0, 1, 2, 3, 4}.
std::vector<double> ramp(std::size_t count) {
  std::vector<double> samples;
  for (std::size_t k = 0; k < count; ++k) samples.push_back(static_cast<double>(k));
  return samples;
}

// The argument count is checked before anything else. Next, argument 1 must be a string naming a
// registered waveform. The remaining arguments are the string "w", which a numeric argument would
// refuse, so an error naming argument 1 shows the wave is resolved first.
TEST(WaveformTransform, EveryFunctionTakesExactlyItsArgumentsAndResolvesTheWaveFirst) {
  Bench bench;
  // Only fills the too-many-arguments call, where every argument would otherwise be acceptable.
  const Value w = bench.wave({0.5});
  using Member = Signal (WaveformGenerator::*)(const std::vector<Value>&);
  struct Case {
    const char* function;
    Member member;
    std::size_t count;
    const char* waveDescription;
  };
  const Case cases[] = {
      {"scale", &WaveformGenerator::genScale, 2, "1 (wave)"},
      {"cut", &WaveformGenerator::genCut, 3, "1 (wave)"},
      {"flip", &WaveformGenerator::genFlip, 1, "1 (waveform)"},
      {"filter", &WaveformGenerator::genFilter, 3, "1 (b)"},
      {"circshift", &WaveformGenerator::genCircshift, 2, "1 (wave)"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.function);
    const std::string function = test.function;
    const auto run = [&](const std::vector<Value>& args) { return (bench.generator.*test.member)(args); };
    const std::string count = std::to_string(test.count);
    // count + 1 valid waves: the count alone is refused, before any argument is looked at.
    expectGeneratorError([&] { run(std::vector<Value>(test.count + 1, w)); },
                         "function '" + function + "' expects " + count + " argument(s), " +
                             std::to_string(test.count + 1) + " argument(s) given");
    expectGeneratorError([&] { run({}); },
                         "function '" + function + "' expects " + count + " argument(s), 0 argument(s) given");
    // The waveform is resolved before later arguments are looked at.
    std::vector<Value> args(test.count, Value("w"));
    // A number where a name is expected is a generator error, so no index is reported.
    args[0] = Value(1.0);
    expectGeneratorError([&] { run(args); },
                         std::string("argument ") + test.waveDescription + " of " + function + " must be a string");
    args[0] = Value("gone");
    // A string naming no registered waveform is a value error that points at argument 1.
    expectValueError([&] { run(args); }, "tried to '" + function + "' the unknown waveform 'gone'", 1);
  }
  EXPECT_TRUE(bench.warnings.empty());
}

// 0.75 * 2 = 1.5 triggers the amplitude warning, yet 1.5 is returned unclipped. Markers pass
// through unchanged; the usage {3} is the OR of markers 2 and 1.
TEST(WaveformTransform, ScaleMultipliesEverySampleAndKeepsMarkers) {
  Bench bench;
  const Value w = bench.wave({0.25, 0.75}, 1, {2, 1});
  expectSignal(bench.generator.genScale({w, Value(2.0)}), {0.5, 1.5}, {2, 1}, {3}, 1);
  EXPECT_EQ(bench.warnings, std::vector<std::string>{
                                "scale has a higher amplitude than 1.0, waveform amplitude will be limited to 1.0"});

  // Cleared so the next check sees only its own warnings.
  bench.warnings.clear();
  const Value pair = bench.wave({0.5, -0.25, 0.125, 1.0}, 2, {0, 2, 1, 0});
  // An int32 factor is accepted as a const. The usage {1, 2} is the per-channel OR of the input
  // markers {0, 2, 1, 0}.
  expectSignal(bench.generator.genScale({pair, Value(int32_t{-1})}), {-0.5, 0.25, -0.125, -1.0}, {0, 2, 1, 0},
               {1, 2}, 2);
  EXPECT_TRUE(bench.warnings.empty()) << "-1.0 itself is in range";

  expectGeneratorError([&] { bench.generator.genScale({w, Value("2")}); },
                       "argument 2 (factor) of scale must be a const");
}

// from and to are frame indices, both inclusive: 2 to 4 gives three frames, and from above to
// walks backwards. Two channels of 8 samples form 4 frames, so 3 to 1 gives frames 3, 2, 1 = {6,
// 7, 4, 5, 2, 3}. The ragged wave's frame 2 holds only sample 4, so cutting 1 to 2 yields three
// samples. Equal bounds give an empty, zero-channel result.
TEST(WaveformTransform, CutTakesFramesForwardsOrBackwards) {
  Bench bench;
  const Value ten = bench.wave(ramp(10), 1, {0, 0, 1, 2, 0, 0, 0, 0, 0, 0});
  const Value pairs = bench.wave(ramp(8), 2, {1, 0, 0, 0, 0, 2, 0, 0});
  // Two channels and a frame begun but not finished at the end.
  const Value ragged = bench.wave(ramp(5), 2);
  struct Case {
    const char* name;
    Value wave;
    uint32_t from;
    uint32_t to;
    std::vector<double> samples;
    std::vector<uint8_t> markers;
    uint16_t channels;
  };
  const Case cases[] = {
      {"forwards", ten, 2, 4, {2, 3, 4}, {1, 2, 0}, 1},
      {"backwards", ten, 4, 2, {4, 3, 2}, {0, 2, 1}, 1},
      {"to the last sample", ten, 7, 9, {7, 8, 9}, {0, 0, 0}, 1},
      {"equal bounds give nothing", ten, 3, 3, {}, {}, 0},
      {"frames of two channels", pairs, 1, 2, {2, 3, 4, 5}, {0, 0, 0, 2}, 2},
      {"frames of two channels backwards", pairs, 3, 1, {6, 7, 4, 5, 2, 3}, {0, 0, 0, 2, 0, 0}, 2},
      {"unfinished last frame cut short", ragged, 1, 2, {2, 3, 4}, {0, 0, 0}, 2},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const Signal result = bench.generator.genCut({test.wave, Value(test.from), Value(test.to)});
    EXPECT_EQ(result.samples, test.samples);
    EXPECT_EQ(result.markers, test.markers);
    EXPECT_EQ(result.channels, test.channels);
  }
  // The usage is the input's, also where the cut leaves the marked samples out.
  EXPECT_EQ(bench.generator.genCut({ten, Value(5u), Value(6u)}).markerUsage, std::vector<uint8_t>{3});
  EXPECT_TRUE(bench.generator.genCut({ten, Value(3u), Value(3u)}).markerUsage.empty());

  // The ten-sample wave has frames 0 to 9, so 10 is refused in either position, each error naming
  // its own argument.
  expectValueError([&] { bench.generator.genCut({ten, Value(10u), Value(2u)}); },
                   "argument 2 (from) of cut is greater than the waveform length", 2);
  expectValueError([&] { bench.generator.genCut({ten, Value(2u), Value(10u)}); },
                   "argument 3 (to) of cut is greater than the waveform length", 3);
  // The two-channel wave has 4 frames, so frame 4 is already past its end.
  expectValueError([&] { bench.generator.genCut({pairs, Value(4u), Value(0u)}); },
                   "argument 2 (from) of cut is greater than the waveform length", 2);
  // Regression: frame 2^31 + 1 of two channels is not sample 2 (a 32-bit product wraps there).
  expectValueError([&] { bench.generator.genCut({pairs, Value(2147483649u), Value(0u)}); },
                   "argument 2 (from) of cut is greater than the waveform length", 2);
  // A negative bound is refused as not positive, with its own text rather than the length text.
  expectValueError([&] { bench.generator.genCut({ten, Value(int32_t{-1}), Value(2u)}); },
                   "argument 2 (from) of cut must be positive", 2);
  expectGeneratorError([&] { bench.generator.genCut({ten, Value(1u), Value("2")}); },
                       "argument 3 (to) of cut must be a const");
}

// Frames are reversed whole. (1,2),(3,4),(5,6) becomes (5,6),(3,4),(1,2), and marker pairs
// (1,0),(0,0),(0,2) become (0,2),(0,0),(1,0). Usage {1, 2} is unchanged.
TEST(WaveformTransform, FlipReversesFramesAndEndsOnSignalsWithoutFrames) {
  Bench bench;
  expectSignal(bench.generator.genFlip({bench.wave({1, 2, 3, 4, 5, 6}, 2, {1, 0, 0, 0, 0, 2})}),
               {5, 6, 3, 4, 1, 2}, {0, 2, 0, 0, 1, 0}, {1, 2}, 2);
  expectSignal(bench.generator.genFlip({bench.wave({1, 2, 3}, 1, {1, 0, 2})}), {3, 2, 1}, {2, 0, 1}, {3}, 1);
  // What an empty cut leaves, and an odd record with samples but no channels: both end, empty.
  expectSignal(bench.generator.genFlip({bench.waveOf(Signal())}), {}, {}, {}, 0);
  // Two samples but zero channels, a record with no whole frame.
  const Value noChannels = bench.waveOf(Signal(std::vector<double>{1.0, 2.0}, uint16_t{0}));
  expectSignal(bench.generator.genFlip({noChannels}), {}, {}, {}, 0);
  // Unlike the two records above, an empty wave with two channels keeps its channels and its
  // zeroed usage.
  expectSignal(bench.generator.genFlip({bench.wave({}, 2)}), {}, {}, {0, 0}, 2);
}

// Arguments are b, a, x, and output n is (sum of b[k] x[n-k] minus sum over k >= 1 of a[k] y[n-k])
// / a[0]. b = {1}, a = {1, -0.5} gives y[n] = x[n] + 0.5 y[n-1], halving from the impulse. a = {2}
// alone divides by 2. Output markers are all zero and the usage is {0}, whatever the input's
// markers.
TEST(WaveformTransform, FilterRunsTheRecursionAndChecksItsCoefficients) {
  Bench bench;
  const Value one = bench.wave({1.0});
  const Value impulse = bench.wave({1, 0, 0, 0}, 1, {1, 1, 0, 2});
  expectSignal(bench.generator.genFilter({one, bench.wave({1.0, -0.5}), impulse}), {1, 0.5, 0.25, 0.125},
               {0, 0, 0, 0}, {0}, 1);
  EXPECT_EQ(bench.generator.genFilter({one, bench.wave({2.0}), bench.wave({0.5, -1.0, 3.0})}).samples,
            (std::vector<double>{0.25, -0.5, 1.5}));
  // Coefficients are samples whatever their channels; a longer b than x is cut by the start.
  EXPECT_EQ(bench.generator.genFilter({bench.wave({0.5, 0.5, 0.5, 0.5}, 2), one, bench.wave({1.0, 1.0})}).samples,
            (std::vector<double>{0.5, 1.0}));
  const Value emptyX = bench.wave({}, 1);
  expectSignal(bench.generator.genFilter({one, one, emptyX}), {}, {}, {0}, 1);

  const Value none = bench.wave({});
  const Value pair = bench.wave({1, 1}, 2);
  struct Case {
    std::vector<Value> args;
    const char* message;
  };
  // a is checked before b: with both empty the text names a. Every refusal here is a value error
  // without an argument index.
  const Case cases[] = {
      {{none, none, pair}, "wave a needs at least one argument"},
      {{none, bench.wave({0.0, 1.0}), pair}, "first element of wave a can't be zero"},
      {{none, bench.wave({-0.0}), pair}, "first element of wave a can't be zero"},
      {{none, one, pair}, "wave b needs at least one argument"},
      {{one, one, pair}, "the filter function just supports one channel waveforms"},
      {{one, one, bench.waveOf(Signal())}, "the filter function just supports one channel waveforms"},
  };
  for (const Case& test : cases) expectValueError([&] { bench.generator.genFilter(test.args); }, test.message, 0);
  // An unknown b is a value error at index 2.
  expectValueError([&] { bench.generator.genFilter({one, Value("gone"), Value(1.0)}); },
                   "tried to 'filter' the unknown waveform 'gone'", 2);
  expectGeneratorError([&] { bench.generator.genFilter({one, one, Value(1.0)}); },
                       "argument 3 (x) of filter must be a string");
}

/// Answers false until it has been asked `stopAt` times, then true.
struct CancelAt : CompileCancelCallback {
  // asked counts every question; cancel() answers true only on the call where the count equals
  // stopAt.
  explicit CancelAt(int stopAt) : stopAt(stopAt) {}
  // const override with a mutable counter, so the callback can count questions while answering.
  bool cancel() const override { return ++asked == stopAt; }
  int stopAt;
  mutable int asked = 0;
};

// The cost of a filter is its output samples times the coefficients of b and of a but the
// first: at the bound it runs (here cancelled after its second question, a few thousand
// samples in), one multiply-add past it, through b or through a, it is refused before any.
TEST(WaveformTransform, FilterIsBoundedByItsCostAndAsksWhetherToStop) {
  // samples is 2^21. Integer division makes samples * perSample at most the limit, and samples *
  // (perSample + 1) above it.
  Bench bench;
  const uint64_t samples = uint64_t{1} << 21;
  const uint64_t perSample = WaveformGenerator::kMaxFilterOperations / samples;
  const Value x = bench.waveOf(Signal(std::vector<double>(samples, 1.0), 1));
  const auto ones = [&](uint64_t count) { return bench.waveOf(Signal(std::vector<double>(count, 1.0), 1)); };
  const Value one = ones(1);

  const auto cancel = std::make_shared<CancelAt>(2);
  bench.generator.setCancelCallback(cancel);
  // b of perSample ones and a = {1} cost exactly samples * perSample, within the bound. Stopped on
  // the second question, the result is longer than perSample but shorter than samples / 64, and it
  // still has one marker byte per sample.
  const Signal atBound = bench.generator.genFilter({ones(perSample), one, x});
  EXPECT_EQ(cancel->asked, 2);
  ASSERT_GT(atBound.samples.size(), perSample);
  EXPECT_LT(atBound.samples.size(), samples / 64);
  EXPECT_EQ(atBound.markers.size(), atBound.samples.size());
  // A running sum of the last perSample inputs.
  EXPECT_EQ(atBound.samples[0], 1.0);
  // A running sum of ones grows to perSample at index perSample - 1, then stays there because b
  // covers only the last perSample inputs.
  EXPECT_EQ(atBound.samples[perSample - 1], static_cast<double>(perSample));
  EXPECT_EQ(atBound.samples[perSample], static_cast<double>(perSample));

  // Either one extra coefficient in b or in a costs the same samples * (perSample + 1).
  const std::string past = std::to_string(samples * (perSample + 1));
  const std::string limit = " multiply-adds, above the limit of " +
                            std::to_string(WaveformGenerator::kMaxFilterOperations) + " of one filter";
  struct Case {
    Value b;
    Value a;
    std::string message;
  };
  const Case cases[] = {
      {ones(perSample + 1), one,
       "argument 3 (x) of filter out of range, positive overflow: " + std::to_string(samples) +
           " samples through b of " + std::to_string(perSample + 1) + " and a of 1 coefficients take " + past + limit},
      {one, ones(perSample + 1),
       "argument 3 (x) of filter out of range, positive overflow: " + std::to_string(samples) +
           " samples through b of 1 and a of " + std::to_string(perSample + 1) + " coefficients take " + past + limit},
  };
  // The cancel count is unchanged after both refusals, so cost is checked before the filter runs
  // or asks anything. The index is 3, naming x.
  const int askedBefore = cancel->asked;
  for (const Case& c : cases) expectValueError([&] { bench.generator.genFilter({c.b, c.a, x}); }, c.message, 3);
  EXPECT_EQ(cancel->asked, askedBefore);
}

// Frames move n places toward the front, with n reduced modulo the frame count. 5 on four frames
// acts as 1. Three frames of two channels shifted by 1 give (3,4),(5,6),(1,2), markers following
// their samples.
TEST(WaveformTransform, CircshiftRotatesFramesTowardsTheFront) {
  Bench bench;
  const Value four = bench.wave({1, 2, 3, 4}, 1, {1, 0, 0, 2});
  const Value pairs = bench.wave({1, 2, 3, 4, 5, 6}, 2, {1, 0, 0, 0, 0, 2});
  struct Case {
    const char* name;
    Value wave;
    uint32_t n;
    std::vector<double> samples;
    std::vector<uint8_t> markers;
  };
  const Case cases[] = {
      {"one", four, 1, {2, 3, 4, 1}, {0, 0, 2, 1}},
      {"beyond the length", four, 5, {2, 3, 4, 1}, {0, 0, 2, 1}},
      {"none", four, 0, {1, 2, 3, 4}, {1, 0, 0, 2}},
      {"a frame of two channels", pairs, 1, {3, 4, 5, 6, 1, 2}, {0, 0, 0, 2, 1, 0}},
      // Regression: 2^31 + 1 frames of three is a whole number of turns (a 32-bit product would wrap to one frame).
      {"whole turns of a large count", pairs, 2147483649u, {1, 2, 3, 4, 5, 6}, {1, 0, 0, 0, 0, 2}},
      {"largest count", pairs, 4294967295u, {1, 2, 3, 4, 5, 6}, {1, 0, 0, 0, 0, 2}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const Signal result = bench.generator.genCircshift({test.wave, Value(test.n)});
    EXPECT_EQ(result.samples, test.samples);
    EXPECT_EQ(result.markers, test.markers);
  }
  // A rotation keeps the channel count and the input's usage {1, 2}.
  const Signal rotated = bench.generator.genCircshift({pairs, Value(2u)});
  EXPECT_EQ(rotated.markerUsage, (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(rotated.channels, 2);

  // Nothing to rotate by: an empty result, no remainder taken.
  expectSignal(bench.generator.genCircshift({bench.wave({}), Value(3u)}), {}, {}, {}, 0);
  // Zero channels with a sample present also ends empty, with zero channels and no usage.
  const Value noChannels = bench.waveOf(Signal(std::vector<double>{1.0}, uint16_t{0}));
  expectSignal(bench.generator.genCircshift({noChannels, Value(3u)}), {}, {}, {}, 0);
  // A negative count is refused as not positive, naming argument 2.
  expectValueError([&] { bench.generator.genCircshift({four, Value(-2.0)}); },
                   "argument 2 (n) of circshift must be positive", 2);
}

}  // namespace waveformTransformTest
}  // namespace quelmar

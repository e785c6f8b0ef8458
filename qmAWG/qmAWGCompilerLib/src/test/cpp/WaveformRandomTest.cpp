/*
 * Exercises the waveform generator's marker, mask, random and pulse functions through the Bench
 * harness, which runs one function with its arguments and collects the Signal and warnings. Checks
 * cover the samples, marker bytes and markerUsage, argument checks and their messages, and
 * warnings for values out of range. They also cover how functions drawing from the context's
 * shared random engine differ from rand, which depends only on its arguments, and how long signals
 * ask a cancel callback whether to stop. CountingCancel and ThrowingCancel drive the cancel cases,
 * and mean and deviation give the statistics for the Gaussian checks.
 */
#include "WaveformGenerator.h"

#include "WaveformTestBench.h"

#include "CompileCancelCallback.h"
#include "CompileContext.h"
#include "Value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quelmar {
namespace waveformRandomTest {

using namespace waveform_test_bench;

/// Answers false until it has been asked `stopAt` times, then true (0: never).
struct CountingCancel : CompileCancelCallback {
  // Unlike a counter that keeps stopping, this one answers true only on exactly the stopAt-th ask,
  // and false before and after it.
  explicit CountingCancel(int stopAt) : stopAt(stopAt) {}
  // With stopAt 0 the pre-incremented count starts at 1 and never equals 0, so it never stops.
  bool cancel() const override { return ++asked == stopAt; }
  int stopAt;
  mutable int asked = 0;
};

struct ThrowingCancel : CompileCancelCallback {
  // Throws on the first ask, so any function that asks at all stops with this exception.
  bool cancel() const override { throw std::runtime_error("Compiler interrupted."); }
};

double mean(const std::vector<double>& samples) {
  double sum = 0;
  for (double sample : samples) sum += sample;
  // An empty vector gives 0 / 0 here, so callers pass only non-empty samples.
  return sum / static_cast<double>(samples.size());
}

double deviation(const std::vector<double>& samples) {
  const double m = mean(samples);
  double sum = 0;
  for (double sample : samples) sum += (sample - m) * (sample - m);
  // Population deviation: the sum is divided by the count, not by the count less one.
  return std::sqrt(sum / static_cast<double>(samples.size()));
}


TEST(WaveformRandom, MarkerCarriesItsValueInTheMarkerBytes) {
  const struct {
    const char* function;
    std::vector<Value> arguments;
    std::size_t samples;
    uint8_t marker;
    std::vector<std::string> warnings;
  } cases[] = {
      {"marker", args(0, 1), 0, 1, {}},
      {"marker", args(4, 3), 4, 3, {}},
      {"marker", args(4, 0), 4, 0, {}},
      {"marker", args(4, 5), 4, 1, {"marker value 5 is larger than the maximum possible value 3, will be capped to 1"}},
      // Negative values are reported as the unsigned number they become.
      {"marker",
       args(4, -1),
       4,
       3,
       {"marker value 4294967295 is larger than the maximum possible value 3, will be capped to 3"}},
      {"mask", args(4, 2), 4, 2, {}},
      {"mask", args(2, 6.9), 2, 2, {"mask value 6 is larger than the maximum possible value 3, will be capped to 2"}},
  };
  for (const auto& c : cases) {
    // The second argument is the marker or mask value, which tells the cases apart.
    SCOPED_TRACE(c.function + std::string(" ") + c.arguments[1].toString());
    Bench bench;
    const Signal signal = bench.run(c.function, c.arguments);
    EXPECT_EQ(signal.samples, std::vector<double>(c.samples, 0.0));
    // The cases show capped values keep their two low bits: 5 gives 1, 6.9 truncates to 6 and
    // gives 2, and -1 becomes 4294967295 and gives 3.
    EXPECT_EQ(signal.markers, std::vector<uint8_t>(c.samples, c.marker));
    // Even zero samples report the value as used, as in the first case.
    EXPECT_EQ(signal.markerUsage, std::vector<uint8_t>{c.marker});
    EXPECT_EQ(signal.channels, 1);
    EXPECT_EQ(bench.warnings, c.warnings);
  }
}

TEST(WaveformRandom, RandDependsOnItsArgumentsAlone) {
  Bench bench;
  const Signal first = bench.run("rand", args(100, 0.0, 1.0));
  // Advancing the shared engine by 7 outputs would change any draw taken from it, so equal results
  // show rand does not use it.
  bench.generator.context().randomEngine().discard(7);
  const Signal second = bench.run("rand", args(100, 0.0, 1.0));
  ASSERT_EQ(first.samples.size(), 100u);
  EXPECT_EQ(first.samples, second.samples);
  EXPECT_EQ(first.markers, std::vector<uint8_t>(100, 0));
  // Mean, deviation and amplitude enter as (z * deviation + mean) * amplitude.
  const Signal scaled = bench.run("rand", args(100, 0.5, 3.0, 2.0));
  for (std::size_t i = 0; i < 100; ++i) EXPECT_EQ(scaled.samples[i], (first.samples[i] * 2.0 + 3.0) * 0.5) << i;
  EXPECT_TRUE(bench.warnings.empty());
}

TEST(WaveformRandom, GaussianSamplesHaveTheirMeanAndDeviation) {
  for (const char* function : {"rand", "randomGauss"}) {
    SCOPED_TRACE(function);
    Bench bench;
    const Signal signal = bench.run(function, args(20000, 0.5, 2.0));
    ASSERT_EQ(signal.samples.size(), 20000u);
    EXPECT_NEAR(mean(signal.samples), 0.5, 0.05);
    EXPECT_NEAR(deviation(signal.samples), 2.0, 0.05);
  }
}

TEST(WaveformRandom, RandomGaussDrawsFromTheSharedEngine) {
  Bench bench;
  bench.generator.context().randomEngine().seed(5489);
  const Signal first = bench.run("randomGauss", args(100, 0.0, 1.0));
  const Signal second = bench.run("randomGauss", args(100, 0.0, 1.0));
  // Two runs in a row differ because each continues from where the shared engine stopped.
  EXPECT_NE(first.samples, second.samples);
  // A compilation reseeds the engine: the same program draws the same samples again.
  bench.generator.context().randomEngine().seed(5489);
  EXPECT_EQ(bench.run("randomGauss", args(100, 0.0, 1.0)).samples, first.samples);

  // An odd length leaves a kept normal value unused; the next call makes fresh ones
  // from the engine's next numbers.
  bench.generator.context().randomEngine().seed(5489);
  const Signal single = bench.run("randomGauss", args(1, 0.0, 1.0));
  const Signal next = bench.run("randomGauss", args(1, 0.0, 1.0));
  EXPECT_EQ(single.samples[0], first.samples[0]);
  // The second normal value of the first pair is not carried over to the next call, so it differs
  // from first.samples[1].
  EXPECT_NE(next.samples[0], first.samples[1]);
  EXPECT_TRUE(bench.warnings.empty());
}

TEST(WaveformRandom, RandomUniformStaysInItsRange) {
  Bench bench;
  bench.generator.context().randomEngine().seed(5489);
  // From the engine's first outputs 14514284786278117030, 4620546740167642908 and
  // 13109570281517897720 as x * 2^-64 * 2 - 1.
  const Signal first = bench.run("randomUniform", args(3));
  ASSERT_EQ(first.samples.size(), 3u);
  EXPECT_EQ(first.samples[0], 0.573641909735604);
  EXPECT_EQ(first.samples[1], -0.4990393186239426);
  EXPECT_EQ(first.samples[2], 0.42134245795731107);

  // The amplitude is an optional second argument, and samples lie in the half-open range from
  // -amplitude up to amplitude.
  for (double amplitude : {1.0, 0.5}) {
    const Signal signal = bench.run("randomUniform", args(10000, amplitude));
    for (double sample : signal.samples) {
      ASSERT_GE(sample, -amplitude);
      ASSERT_LT(sample, amplitude);
    }
    EXPECT_NEAR(mean(signal.samples), 0.0, 0.05 * amplitude);
  }
  EXPECT_TRUE(bench.warnings.empty());
}

TEST(WaveformRandom, LongRandomSignalsAskWhetherToStop) {
  const struct {
    const char* function;
    int stopAt;
    std::size_t samples;
    int asked;
  } cases[] = {
      // Asked before samples 0, 65536, 131072 and 196608.
      {"randomUniform", 0, 200000, 4},
      {"randomGauss", 0, 200000, 4},
      {"randomUniform", 1, 0, 1},
      {"randomUniform", 2, 65536, 2},
      {"randomGauss", 4, 196608, 4},
      // rand's samples depend on its arguments alone: it never stops early.
      {"rand", 1, 200000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function + std::string(" ") + std::to_string(c.stopAt));
    Bench bench;
    const auto cancel = std::make_shared<CountingCancel>(c.stopAt);
    bench.generator.setCancelCallback(cancel);
    // randomUniform takes only a length; the others take length, mean and deviation.
    const std::vector<Value> arguments = c.function == std::string("randomUniform") ? args(200000) : args(200000, 0, 1);
    const Signal signal = bench.run(c.function, arguments);
    EXPECT_EQ(signal.samples.size(), c.samples);
    EXPECT_EQ(signal.markers.size(), c.samples);
    EXPECT_EQ(cancel->asked, c.asked);
  }

  Bench bench;
  auto expired = std::make_shared<CountingCancel>(1);
  bench.generator.setCancelCallback(expired);
  // The only owner is released after handing it over, and the run is not stopped: all 10 samples
  // come back.
  expired.reset();
  EXPECT_EQ(bench.run("randomUniform", args(10)).samples.size(), 10u);

  const auto throwing = std::make_shared<ThrowingCancel>();
  bench.generator.setCancelCallback(throwing);
  // The callback's exception leaves bench.run unchanged in type.
  EXPECT_THROW(bench.run("randomGauss", args(10, 0, 1)), std::runtime_error);
}

TEST(WaveformRandom, LfsrShiftsOutItsMarkers) {
  const struct {
    std::vector<Value> arguments;
    std::vector<uint8_t> markers;
    uint8_t usage;
  } cases[] = {
      {args(12, 1, 0xB8, 1), {1, 0, 0, 0, 1, 1, 1, 0, 0, 0, 1, 0}, 1},
      {args(12, 2, 0xB8, 1), {2, 0, 0, 0, 2, 2, 2, 0, 0, 0, 2, 0}, 2},
      {args(0, 1, 0xB8, 1), {}, 0},
      // Without feedback the register empties after its highest set bit.
      {args(6, 1, 0, 5), {1, 0, 1, 0, 0, 0}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[0].toString());
    Bench bench;
    const Signal signal = bench.run("lfsrGaloisMarker", c.arguments);
    EXPECT_EQ(signal.markers, c.markers);
    EXPECT_EQ(signal.samples, std::vector<double>(c.markers.size(), 0.0));
    EXPECT_EQ(signal.markerUsage, std::vector<uint8_t>{c.usage});
    EXPECT_EQ(signal.channels, 1);
  }
}

TEST(WaveformRandom, RrcPulse) {
  const double pi = 3.141592653589793;
  Bench bench;
  // Arguments are length, position and beta; the peak is 1 - beta + 4 beta / pi, here 1 - 0.5 + 2
  // / pi, about 1.13662.
  const Signal centred = bench.run("rrc", args(9, 4, 0.5));
  ASSERT_EQ(centred.samples.size(), 9u);
  EXPECT_NEAR(centred.samples[4], 1.0 - 0.5 + 2.0 / pi, 1e-15);
  EXPECT_NEAR(centred.samples[4], 1.13662, 1e-5);
  for (std::size_t k = 1; k <= 4; ++k) EXPECT_NEAR(centred.samples[4 - k], centred.samples[4 + k], 1e-15) << k;

  // t = -0.5 and +0.5 are the points 1 / (4 beta) where the formula is 0 / 0.
  const Signal special = bench.run("rrc", args(9, 3.5, 0.5));
  EXPECT_NEAR(special.samples[3], 0.578632, 1e-6);
  EXPECT_EQ(special.samples[3], special.samples[4]);
  EXPECT_TRUE(std::isfinite(special.samples[3]));

  // beta 0 is the plain sinc pulse sin(pi t) / (pi t).
  const Signal sinc = bench.run("rrc", args(8, 0.5, 2.0, 0.0, 0.25));
  ASSERT_EQ(sinc.samples.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) {
    const double t = (static_cast<double>(i) - 2.0) * 0.25;
    EXPECT_NEAR(sinc.samples[i], t == 0 ? 0.5 : 0.5 * std::sin(pi * t) / (pi * t), 1e-15) << i;
  }
  EXPECT_TRUE(bench.warnings.empty());
}

TEST(WaveformRandom, RrcWarnsAboutPositionsBeyondTheLength) {
  const std::string beyond2 = "argument 2 (position) of rrc is larger than the waveform length";
  const std::string beyond3 = "argument 3 (position) of rrc is larger than the waveform length";
  const std::string amplitude = "rrc has a higher amplitude than 1.0, waveform amplitude will be limited to 1.0";
  // The cases show a warning for a negative position and for one whose whole part exceeds the
  // length: 10.9 passes while 11 warns. With an amplitude argument the position becomes argument
  // 3, and the amplitude warning comes first.
  const struct {
    std::vector<Value> arguments;
    std::vector<std::string> warnings;
  } cases[] = {
      {args(10, 12.0, 0.3), {beyond2}},
      {args(10, 10.0, 0.3), {}},
      {args(10, 10.9, 0.3), {}},
      {args(10, 11.0, 0.3), {beyond2}},
      {args(10, -1.0, 0.3), {beyond2}},
      {args(10, 1e30, 0.3), {beyond2}},
      {args(10, 0.5, 12.0, 0.3), {beyond3}},
      {args(10, 2.0, 12.0, 0.3, 1.0), {amplitude, beyond3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[1].toString());
    Bench bench;
    const Signal signal = bench.run("rrc", c.arguments);
    EXPECT_EQ(bench.warnings, c.warnings);
    EXPECT_EQ(signal.samples.size(), 10u);
  }
}

TEST(WaveformRandom, RefuseBadArgumentsWithTheirDescriptions) {
  // Count errors name the fewest arguments allowed, even when too many are given, as with five for
  // randomGauss. The marker and mask value accepts -1 yet overflows at plus or minus 5e9, and one
  // waveform may hold at most 268435456 samples.
  const ErrorCase cases[] = {
      {"marker", args(4), Error::Generator, "function 'marker' expects 2 argument(s), 1 argument(s) given", 0},
      {"mask", args(4, 1, 1), Error::Generator, "function 'mask' expects 2 argument(s), 3 argument(s) given", 0},
      {"marker", args(-1, 1), Error::Value, "argument 1 (samples) of marker must be positive", 1},
      {"mask", args(-1, 1), Error::Value, "argument 1 (length) of mask must be positive", 1},
      {"marker", args(4, "m"), Error::Generator, "argument 2 (markerValue) of marker must be a const", 0},
      {"mask", args(4, 5e9), Error::Value, "argument 2 (mask) of mask out of range, positive overflow", 2},
      {"marker", args(4, -5e9), Error::Value, "argument 2 (markerValue) of marker out of range, negative overflow", 2},
      {"rand", args(8, 0), Error::Generator, "function 'rand' expects 3 argument(s), 2 argument(s) given", 0},
      {"randomGauss", args(8, 1, 0, 1, 0), Error::Generator,
       "function 'randomGauss' expects 3 argument(s), 5 argument(s) given", 0},
      {"randomUniform", args(), Error::Generator, "function 'randomUniform' expects 1 argument(s), 0 argument(s) given",
       0},
      {"randomUniform", args(8, 1, 1), Error::Generator,
       "function 'randomUniform' expects 1 argument(s), 3 argument(s) given", 0},
      {"lfsrGaloisMarker", args(12, 1, 0xB8), Error::Generator,
       "function 'lfsrGaloisMarker' expects 4 argument(s), 3 argument(s) given", 0},
      {"rrc", args(9, 4), Error::Generator, "function 'rrc' expects 3 argument(s), 2 argument(s) given", 0},
      {"rrc", args(9, 1, 4, 0.5, 1, 1), Error::Generator, "function 'rrc' expects 3 argument(s), 6 argument(s) given",
       0},
      {"randomGauss", args(-1, 0, 1), Error::Value, "argument 1 (length) of randomGauss must be positive", 1},
      {"rand", args(8, "m", 1), Error::Generator, "argument 2 (mean) of rand must be a const", 0},
      {"randomGauss", args(8, 0.5, 0, "s"), Error::Generator,
       "argument 4 (standard deviation) of randomGauss must be a const", 0},
      {"randomUniform", args(8, "a"), Error::Generator, "argument 2 (amplitude) of randomUniform must be a const", 0},
      {"randomUniform", args(268435457.0), Error::Value,
       "argument 1 (length) of randomUniform out of range, positive overflow"
       ": 268435457 samples exceed the limit of 268435456 samples of one waveform", 1},
      {"lfsrGaloisMarker", args(268435457.0, 1, 0xB8, 1), Error::Value,
       "argument 1 (samples) of lfsrGaloisMarker out of range, positive overflow"
       ": 268435457 samples exceed the limit of 268435456 samples of one waveform", 1},
      {"lfsrGaloisMarker", args(12, 3, 0xB8, 1), Error::Generator, "2 (markerBit) value 3 must be 1 or 2", 0},
      {"lfsrGaloisMarker", args(12, 0, 0xB8, 1), Error::Generator, "2 (markerBit) value 0 must be 1 or 2", 0},
      // The marker bit is checked before the polynomial is read.
      {"lfsrGaloisMarker", args(12, 3, "p", 1), Error::Generator, "2 (markerBit) value 3 must be 1 or 2", 0},
      {"lfsrGaloisMarker", args(12, 1, 0xB8, 0), Error::Generator,
       "argument 4 (initial), LFSR initial value, can't be 0", 0},
      {"lfsrGaloisMarker", args(12, 1, -1, 1), Error::Value,
       "argument 3 (polynomial) of lfsrGaloisMarker must be positive", 3},
      {"rrc", args(9, "p", 0.5), Error::Generator, "argument 2 (position) of rrc must be a const", 0},
      {"rrc", args(9, 1, 4, "b"), Error::Generator, "argument 4 (beta) of rrc must be a const", 0},
      {"rrc", args(9, 1, 4, 0.5, "w"), Error::Generator, "argument 5 (width) of rrc must be a const", 0},
  };
  // expectError from the bench runs each case and compares the error kind, message and trailing
  // number.
  for (const auto& c : cases) expectError(c);
}

TEST(WaveformRandom, AmplitudesBeyondOneWarnAndAreKept) {
  for (const char* function : {"rand", "randomGauss"}) {
    SCOPED_TRACE(function);
    Bench bench;
    bench.run(function, args(4, 1.5, 0, 1));
    EXPECT_EQ(bench.warnings, std::vector<std::string>{std::string(function) +
                                                       " has a higher amplitude than 1.0, waveform amplitude will be "
                                                       "limited to 1.0"});
  }
  Bench bench;
  // Despite the warning text, the samples are not limited to 1: some pass 3 while all stay within
  // the amplitude 4.
  const Signal uniform = bench.run("randomUniform", args(1000, 4.0));
  EXPECT_EQ(bench.warnings.size(), 1u);
  double largest = 0;
  for (double sample : uniform.samples) largest = std::max(largest, std::fabs(sample));
  EXPECT_GT(largest, 3.0);
  EXPECT_LE(largest, 4.0);
}

}  // namespace waveformRandomTest
}  // namespace quelmar

/*
 * Checks the window and chirp waveform functions by running each through the test bench and
 * comparing the resulting Signal sample by sample. Each known-sample case also checks the
 * single-channel shape, the all-zero markers and that no warning appears. Further tests pin the
 * exact Hamming end value, the zero padding of chirps to a multiple of 16 samples, the error kinds
 * and texts for bad counts, kinds and lengths of arguments, and the warning for amplitudes above
 * 1.0, which leaves the samples unclipped.
 */
#include "WaveformGenerator.h"

#include "WaveformTestBench.h"

#include "Value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace quelmar {
namespace waveformWindowsTest {

using namespace waveform_test_bench;

// Concatenates times copies of period, so repeated({0, 1, 0, -1}, 4) gives the 16 samples of a
// chirp at four samples per cycle; times 0 gives an empty vector.
std::vector<double> repeated(std::vector<double> period, std::size_t times) {
  std::vector<double> all;
  for (std::size_t k = 0; k < times; ++k) all.insert(all.end(), period.begin(), period.end());
  return all;
}


// The expected windows match cosine sums over n = 0..N-1: for hann with N = 5, sample 1 is 0.5 -
// 0.5 cos(2*pi*1/4) = 0.5; blackman with alpha 0.16 uses 0.42, 0.5 and 0.08, giving 0.42 - 0 -
// 0.08 = 0.34 there. A trailing amplitude scales every sample. Chirp frequencies of 0.25 give a
// quarter cycle per sample, so sin(2*pi*0.25*n) repeats 0, 1, 0, -1; with five arguments the
// second is the amplitude.
TEST(WaveformWindows, KnownSamples) {
  const struct {
    const char* function;
    std::vector<Value> arguments;
    std::vector<double> samples;
    double tolerance;
  } cases[] = {
      {"hann", args(5), {0, 0.5, 1, 0.5, 0}, 4e-16},
      {"hann", args(5, 0.5), {0, 0.25, 0.5, 0.25, 0}, 4e-16},
      {"hamming", args(5), {0.08, 0.54, 1.0, 0.54, 0.08}, 4e-16},
      {"blackman", args(5, 0.16), {0, 0.34, 1, 0.34, 0}, 4e-16},
      {"blackman", args(5, 0.5, 0.16), {0, 0.17, 0.5, 0.17, 0}, 4e-16},
      // alpha 0 leaves the two-term window 0.5 - 0.5 cos: the Hann window.
      {"blackman", args(5, 0.0), {0, 0.5, 1, 0.5, 0}, 4e-16},
      {"hann", args(0), {}, 0},
      {"blackman", args(0, 0.16), {}, 0},
      // A single sample divides 0 by 0 in the formulas: it gets the amplitude.
      {"hann", args(1), {1}, 0},
      {"hann", args(1, 0.5), {0.5}, 0},
      {"hamming", args(1, -0.25), {-0.25}, 0},
      {"blackman", args(1, 0.16), {1}, 0},
      {"blackman", args(1, 0.5, 0.16), {0.5}, 0},
      {"hann", args(2), {0, 0}, 4e-16},
      {"rect", args(3, 0.25), {0.25, 0.25, 0.25}, 0},
      {"rect", args(0, 0.25), {}, 0},
      {"chirp", args(16, 0, 0), std::vector<double>(16, 0.0), 0},
      {"chirp", args(16, 0.25, 0.25), repeated({0, 1, 0, -1}, 4), 1e-14},
      {"chirp", args(16, 0.5, 0.25, 0.25, 0), repeated({0, 0.5, 0, -0.5}, 4), 1e-14},
      {"chirp", args(16, 0.25, 0.25, 1.5707963267948966), repeated({1, 0, -1, 0}, 4), 1e-14},
      {"chirp", args(0, 0.1, 0.2), {}, 0},
  };
  // Each case gets a fresh Bench, so warnings of one case cannot reach the next case's
  // empty-warnings check.
  for (const auto& c : cases) {
    // Every case passes at least a length, so arguments[0] exists for the trace.
    SCOPED_TRACE(c.function + std::string(" ") + std::to_string(c.arguments.size()) + " " + c.arguments[0].toString());
    Bench bench;
    const Signal signal = bench.run(c.function, c.arguments);
    // ASSERT ends the whole test on a length mismatch, which keeps the index loop below inside
    // signal.samples.
    ASSERT_EQ(signal.samples.size(), c.samples.size());
    for (std::size_t i = 0; i < c.samples.size(); ++i) EXPECT_NEAR(signal.samples[i], c.samples[i], c.tolerance) << i;
    EXPECT_EQ(signal.channels, 1);
    // These functions set no markers: one zero per sample, and a single zero usage entry for the
    // one channel.
    EXPECT_EQ(signal.markers, std::vector<uint8_t>(c.samples.size(), 0));
    EXPECT_EQ(signal.markerUsage, std::vector<uint8_t>{0});
    EXPECT_TRUE(bench.warnings.empty());
  }
}

// The ends are 0.54 plus the stored coefficient, compared exactly rather than within a tolerance.
TEST(WaveformWindows, HammingEndsAtItsCoefficient) {
  Bench bench;
  const Signal hamming = bench.run("hamming", args(5));
  ASSERT_EQ(hamming.samples.size(), 5u);
  // -0.45999999999999996 rather than the double nearest to -0.46.
  EXPECT_EQ(hamming.samples.front(), 0.54 + -0.45999999999999996);
  EXPECT_EQ(hamming.samples.back(), 0.54 + -0.45999999999999996);
  // The two sums differ as doubles, so this check tells the two coefficients apart.
  EXPECT_NE(hamming.samples.front(), 0.54 + -0.46);
}

// Chirps are padded with zero samples up to the next multiple of 16: 17 becomes 32, 100 becomes
// 112 (7 times 16), and 16 stays 16.
TEST(WaveformWindows, ChirpPadsWithZerosToSixteenSamples) {
  const struct {
    uint32_t length;
    std::size_t padded;
  } cases[] = {{1, 16}, {15, 16}, {16, 16}, {17, 32}, {20, 32}, {100, 112}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    Bench bench;
    // With four arguments they are length, start frequency, stop frequency and initial phase, so
    // sample 0 is sin(0.3) at any length.
    const Signal chirp = bench.run("chirp", args(static_cast<int>(c.length), 0.1, 0.2, 0.3));
    ASSERT_EQ(chirp.samples.size(), c.padded);
    EXPECT_EQ(chirp.markers.size(), c.padded);
    EXPECT_NEAR(chirp.samples[0], std::sin(0.3), 1e-16);
    for (std::size_t i = c.length; i < c.padded; ++i) EXPECT_EQ(chirp.samples[i], 0.0) << i;
    // With one sample, sample 0 is already checked; otherwise the last requested sample must be
    // nonzero, showing that the padding begins after it.
    if (c.length > 1) {
      EXPECT_NE(chirp.samples[c.length - 1], 0.0);
    }
  }
}

// Wrong counts and strings where a constant is needed give Error::Generator, a negative or too
// large length gives Error::Value; the texts name the argument's position and role, and with five
// chirp arguments the positions shift by one.
TEST(WaveformWindows, RefuseBadArgumentsWithTheirDescriptions) {
  const ErrorCase cases[] = {
      {"hamming", args(8, 1, 2), Error::Generator, "function 'hamming' expects 1 argument(s), 3 argument(s) given", 0},
      {"hann", args(), Error::Generator, "function 'hann' expects 1 argument(s), 0 argument(s) given", 0},
      {"blackman", args(8), Error::Generator, "function 'blackman' expects 2 argument(s), 1 argument(s) given", 0},
      {"blackman", args(8, 1, 0.16, 0), Error::Generator,
       "function 'blackman' expects 2 argument(s), 4 argument(s) given", 0},
      {"rect", args(3, 0.5, 1), Error::Generator, "function 'rect' expects 2 argument(s), 3 argument(s) given", 0},
      // chirp's text names only the forms without amplitude, whatever the count.
      {"chirp", args(16, 0.1), Error::Generator, "function 'chirp' expects 3 or 4 arguments, 2 argument(s) given", 0},
      {"chirp", args(16, 1, 0.1, 0.2, 0, 0), Error::Generator,
       "function 'chirp' expects 3 or 4 arguments, 6 argument(s) given", 0},
      {"chirp", args(), Error::Generator, "function 'chirp' expects 3 or 4 arguments, 0 argument(s) given", 0},
      {"hamming", args(-2), Error::Value, "argument 1 (length) of hamming must be positive", 1},
      {"hann", args(1e10), Error::Value, "argument 1 (length) of hann out of range, positive overflow", 1},
      {"rect", args(268435457.0, 0.5), Error::Value, "argument 1 (length) of rect out of range, positive overflow"
       ": 268435457 samples exceed the limit of 268435456 samples of one waveform", 1},
      {"chirp", args(268435457.0, 0.1, 0.2), Error::Value,
       "argument 1 (length) of chirp out of range, positive overflow"
       ": 268435457 samples exceed the limit of 268435456 samples of one waveform", 1},
      {"blackman", args("8", 0.16), Error::Generator, "argument 1 (length) of blackman must be a const", 0},
      {"blackman", args(8, "a"), Error::Generator, "argument 2 (alpha) of blackman must be a const", 0},
      {"blackman", args(8, 0.5, "a"), Error::Generator, "argument 3 (alpha) of blackman must be a const", 0},
      {"hann", args(8, "a"), Error::Generator, "argument 2 (amplitude) of hann must be a const", 0},
      {"rect", args(8, "v"), Error::Generator, "argument 2 (value) of rect must be a const", 0},
      {"chirp", args(8, "f", 0.2), Error::Generator, "argument 2 (start frequency) of chirp must be a const", 0},
      {"chirp", args(8, 0.1, "f", 0), Error::Generator, "argument 3 (stop frequency) of chirp must be a const", 0},
      {"chirp", args(8, 0.1, 0.2, "p"), Error::Generator, "argument 4 (initial phase) of chirp must be a const", 0},
      {"chirp", args(8, 0.5, 0.1, "f", 0), Error::Generator, "argument 4 (stop frequency) of chirp must be a const", 0},
      {"chirp", args(8, 0.5, 0.1, 0.2, "p"), Error::Generator, "argument 5 (initial phase) of chirp must be a const",
       0},
  };
  for (const auto& c : cases) expectError(c);
}

// A magnitude above 1.0 of either sign warns once with the function's name, and the peak sample
// keeps the full value: the centre sample of each window, and sample 1 of the quarter-cycle chirp,
// 2 sin(pi/2) = 2.
TEST(WaveformWindows, AmplitudesBeyondOneWarnAndAreKept) {
  const struct {
    const char* function;
    std::vector<Value> arguments;
    std::size_t peakIndex;
    double peak;
  } cases[] = {
      {"rect", args(3, -2), 0, -2.0},
      {"hann", args(5, 1.5), 2, 1.5},
      {"hamming", args(5, -3.0), 2, -3.0},
      {"blackman", args(5, 2.0, 0.16), 2, 2.0},
      {"chirp", args(16, 2.0, 0.25, 0.25, 0), 1, 2.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    Bench bench;
    const Signal signal = bench.run(c.function, c.arguments);
    EXPECT_EQ(bench.warnings, std::vector<std::string>{std::string(c.function) +
                                                       " has a higher amplitude than 1.0, waveform amplitude will be "
                                                       "limited to 1.0"});
    ASSERT_GT(signal.samples.size(), c.peakIndex);
    EXPECT_NEAR(signal.samples[c.peakIndex], c.peak, 1e-14);
  }
  // Only the amplitude warns: a chirp's phase or frequencies are not amplitudes.
  Bench bench;
  // Three chirp arguments carry no amplitude, so values above 1 there warn nothing; rect at
  // exactly 1.0 shows the limit is strictly above 1.
  bench.run("chirp", args(16, 3.0, 2.0, 7.0));
  bench.run("rect", args(4, 1.0));
  // One Bench collects the warnings of both calls, so one empty check covers both.
  EXPECT_TRUE(bench.warnings.empty());
}

}  // namespace waveformWindowsTest
}  // namespace quelmar

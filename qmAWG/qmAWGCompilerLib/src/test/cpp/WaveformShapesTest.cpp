/*
 * Tests the single-waveform shape functions through the shared bench. The bench calls each
 * function's table entry directly on its generator and collects the warnings it gives. One table
 * of refusals pins the error kind, the exact text and, for value errors, the argument index. A
 * second table checks which warnings are given while a signal of the requested length is still
 * produced. The remaining tests compare expanded samples with closed-form values, amplitude
 * scaling, pulse peaks, and a sinc whose beta is the smallest positive double.
 */
#include "WaveformGenerator.h"

#include "WaveformTestBench.h"

#include "Value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace quelmar {
namespace waveformShapesTest {

using namespace waveform_test_bench;

// Used as a ramp level; the refusal table expects a NaN start level to be reported exactly like a
// level outside -1.0 to 1.0, with index 2.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string amplitudeWarning(const std::string& function) {
  return function + " has a higher amplitude than 1.0, waveform amplitude will be limited to 1.0";
}

// Warning for a position past the waveform's end; description carries index and name together,
// e.g. "2 (position)" gives "argument 2 (position) of sinc is larger than the waveform length".
std::string beyondLength(const std::string& description, const std::string& function) {
  return "argument " + description + " of " + function + " is larger than the waveform length";
}

// The size is asserted first so that a length mismatch stops the check before either vector is
// indexed past its end; each sample failure is tagged with its index.
void expectSamples(const Signal& signal, const std::vector<double>& expected, double tolerance) {
  ASSERT_EQ(signal.samples.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(signal.samples[i], expected[i], tolerance) << i;
}


// expectError catches the value exception before the general generator exception and compares the
// index only for value errors, so the 0 given for generator cases is never checked. Zero-sigma
// cases use 0 and -0.0 alike: both count as zero.
TEST(WaveformShapes, RefuseBadArgumentsWithTheirDescriptions) {
  const ErrorCase cases[] = {
      // The count comes first, before any argument is looked at.
      {"zeros", args(8, 1), Error::Generator, "function 'zeros' expects 1 argument(s), 2 argument(s) given", 0},
      {"ones", args(), Error::Generator, "function 'ones' expects 1 argument(s), 0 argument(s) given", 0},
      {"sine", args("x"), Error::Generator, "function 'sine' expects 3 argument(s), 1 argument(s) given", 0},
      {"cosine", args(8, 1, 0, 1, 1), Error::Generator, "function 'cosine' expects 3 argument(s), 5 argument(s) given",
       0},
      {"ramp", args(8, 0, 1, 1), Error::Generator, "function 'ramp' expects 3 argument(s), 4 argument(s) given", 0},
      {"drag", args(8, 1), Error::Generator, "function 'drag' expects 3 argument(s), 2 argument(s) given", 0},
      // Lengths.
      {"zeros", args(-1), Error::Value, "argument 1 (length) of zeros must be positive", 1},
      {"ones", args(-1.0), Error::Value, "argument 1 (length) of ones must be positive", 1},
      {"zeros", args(4294967296.0), Error::Value, "argument 1 (length) of zeros out of range, positive overflow", 1},
      {"zeros", args("4"), Error::Generator, "argument 1 (length) of zeros must be a const", 0},
      {"gauss", args("x", 4, 2), Error::Generator, "argument 1 (length) of gauss must be a const", 0},
      // A length beyond every device's memory is refused before anything is reserved.
      {"ones", args(268435457.0), Error::Value, "argument 1 (length) of ones out of range, positive overflow"
       ": 268435457 samples exceed the limit of 268435456 samples of one waveform", 1},
      {"triangle", args(4294967295.0, 0, 1), Error::Value,
       "argument 1 (length) of triangle out of range, positive overflow"
       ": 4294967295 samples exceed the limit of 268435456 samples of one waveform", 1},
      // The amplitude form moves every later description one place on.
      {"sine", args(8, "a", 0, 1), Error::Generator, "argument 2 (amplitude) of sine must be a const", 0},
      {"sine", args(8, "p", 1), Error::Generator, "argument 2 (phase offset) of sine must be a const", 0},
      {"sine", args(8, 0.5, "p", 1), Error::Generator, "argument 3 (phase offset) of sine must be a const", 0},
      {"cosine", args(8, 0, "n"), Error::Generator, "argument 3 (number of periods) of cosine must be a const", 0},
      {"sine", args(8, 0, -1), Error::Value, "argument 3 (number of periods) of sine must be positive", 3},
      {"cosine", args(8, 0.5, 0, -0.25), Error::Value, "argument 4 (number of periods) of cosine must be positive", 4},
      {"sawtooth", args(8, 0, -1), Error::Value, "argument 3 (number of periods) of sawtooth must be positive", 3},
      {"triangle", args(8, 0.5, 0, -1), Error::Value, "argument 4 (number of periods) of triangle must be positive", 4},
      // Every argument is converted before any value is checked.
      {"sine", args(8, "p", -1), Error::Generator, "argument 2 (phase offset) of sine must be a const", 0},
      // sinc's position is a count.
      {"sinc", args(9, 4, 0), Error::Value, "argument 3 (beta) of sinc is not allowed to be 0", 3},
      {"sinc", args(9, 0.5, 4, 0), Error::Value, "argument 4 (beta) of sinc is not allowed to be 0", 4},
      {"sinc", args(9, -1, 0.5), Error::Value, "argument 2 (position) of sinc must be positive", 2},
      {"sinc", args(9, 0.5, 4294967296.0, 0.5), Error::Value,
       "argument 3 (position) of sinc out of range, positive overflow", 3},
      {"sinc", args(9, 0.5, 4, "b"), Error::Generator, "argument 4 (beta) of sinc must be a const", 0},
      // ramp names its levels by position only; the start level is checked first.
      {"ramp", args(4, -1.5, 1), Error::Value, "argument 2 of ramp is out of the allowed range of -1.0 to 1.0", 2},
      {"ramp", args(4, 0, 1.5), Error::Value, "argument 3 of ramp is out of the allowed range of -1.0 to 1.0", 3},
      {"ramp", args(4, 2, 2), Error::Value, "argument 2 of ramp is out of the allowed range of -1.0 to 1.0", 2},
      {"ramp", args(4, kNaN, 0), Error::Value, "argument 2 of ramp is out of the allowed range of -1.0 to 1.0", 2},
      {"ramp", args(4, 0, "e"), Error::Generator, "argument 3 (end level) of ramp must be a const", 0},
      // A zero sigma is a generator error without an index.
      {"gauss", args(9, 4, 0), Error::Generator, "argument 3 (sigma) of gauss is not allowed to be 0", 0},
      {"gauss", args(9, 0.5, 4, 0), Error::Generator, "argument 4 (sigma) of gauss is not allowed to be 0", 0},
      {"drag", args(9, 4, -0.0), Error::Generator, "argument 3 (sigma) of drag is not allowed to be 0", 0},
      {"drag", args(9, 0.5, "m", 1), Error::Generator, "argument 3 (position) of drag must be a const", 0},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.message);
    expectError(c);
  }
}

// A warning does not stop generation: each case checks the exact list of warnings in order, and
// that the signal still has the requested length. sinc at position 9 of 9 samples gives no warning
// while 12 does, so a position equal to the length is accepted. gauss accepts 9.9 and -0.5 but
// warns on -3, which fits positions truncated toward zero.
TEST(WaveformShapes, WarnAndStillGenerate) {
  const struct {
    const char* function;
    std::vector<Value> arguments;
    std::vector<std::string> warnings;
    // Expected signal length; here it always equals the length argument.
    std::size_t samples;
  } cases[] = {
      {"sine", args(64, 1.5, 0, 1), {amplitudeWarning("sine")}, 64},
      {"cosine", args(8, -2.0, 0, 1), {amplitudeWarning("cosine")}, 8},
      {"sine", args(8, -1.0, 0, 1), {}, 8},
      {"sinc", args(9, 12, 0.5), {beyondLength("2 (position)", "sinc")}, 9},
      {"sinc", args(9, 9, 0.5), {}, 9},
      {"sinc", args(9, 2, 12, 0.5), {amplitudeWarning("sinc"), beyondLength("3 (position)", "sinc")}, 9},
      {"gauss", args(9, -3, 2), {beyondLength("2 (position)", "gauss")}, 9},
      {"gauss", args(9, 12, 2), {beyondLength("2 (position)", "gauss")}, 9},
      {"gauss", args(9, 9.9, 2), {}, 9},
      {"gauss", args(9, -0.5, 2), {}, 9},
      // Far beyond the 64-bit range the truncated position is still beyond the length.
      {"gauss", args(9, 1e300, 2), {beyondLength("2 (position)", "gauss")}, 9},
      {"gauss", args(9, -1e300, 2), {beyondLength("2 (position)", "gauss")}, 9},
      {"gauss", args(9, 5e9, 2), {beyondLength("2 (position)", "gauss")}, 9},
      {"drag", args(9, 0.5, 12, 1), {beyondLength("3 (position)", "drag")}, 9},
      {"triangle", args(8, 3.0, 0, 1), {amplitudeWarning("triangle")}, 8},
  };
  for (const auto& c : cases) {
    // The argument count tells the amplitude form of a function apart from its plain form in the
    // trace.
    SCOPED_TRACE(c.function + std::string(" ") + std::to_string(c.arguments.size()));
    // A new bench per case keeps one case's warnings out of the next.
    Bench bench;
    const Signal signal = bench.run(c.function, c.arguments);
    EXPECT_EQ(bench.warnings, c.warnings);
    EXPECT_EQ(signal.samples.size(), c.samples);
  }
}

// The amplitude warning is given, but samples are not clipped. EXPECT_EQ demands exact products,
// so the amplitude is a plain multiply of the plain form. Sample 2 of one period over 8 samples is
// sin(pi/2) = 1, so the doubled sine reaches exactly 2.0.
TEST(WaveformShapes, AmplitudeBeyondOneIsKept) {
  Bench bench;
  const Signal half = bench.run("sine", args(8, 0.5, 0, 1));
  const Signal twice = bench.run("sine", args(8, 2.0, 0, 1));
  // Three-argument form without an amplitude, the reference the scaled forms are compared against.
  const Signal plain = bench.run("sine", args(8, 0, 1));
  ASSERT_EQ(plain.samples.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(half.samples[i], plain.samples[i] * 0.5);
    EXPECT_EQ(twice.samples[i], plain.samples[i] * 2.0);
  }
  EXPECT_EQ(twice.samples[2], 2.0);
}

// Each case also checks one channel, one zero marker byte per sample, a single zero usage byte and
// no warnings. ramp steps by (end - start) / length, so ramp(4, 0, 1) gives 0, 0.25, 0.5, 0.75 and
// never reaches the end level. The phase step is 2 pi times periods over length: cosine(2, 0.5,
// pi/2, 0.5) steps by pi/2, giving 0.5 cos(pi/2) and 0.5 cos(pi) = -0.5.
TEST(WaveformShapes, KnownSamples) {
  // exp(-0.5) is the gauss value one sigma from the position: (i - p)^2 / (2 sigma^2) = 1/2. For
  // gauss(9, 4, 2), sample 2 gives 4 / 8.
  const double e = std::exp(-0.5);
  const struct {
    const char* function;
    std::vector<Value> arguments;
    std::vector<double> samples;
    double tolerance;
  } cases[] = {
      {"zeros", args(4), {0, 0, 0, 0}, 0},
      {"zeros", args(0), {}, 0},
      // Lengths are truncated toward zero; only -1.0 and below are refused.
      {"zeros", args(2.7), {0, 0}, 0},
      {"zeros", args(-0.5), {}, 0},
      {"ones", args(3), {1, 1, 1}, 0},
      {"ones", args(true), {1}, 0},
      {"sine", args(4, 0, 1), {0, 1, 0, -1}, 1e-15},
      {"cosine", args(4, 0, 1), {1, 0, -1, 0}, 1e-15},
      {"sine", args(4, 0, 2), {0, 0, 0, 0}, 1e-15},
      {"sine", args(8, 0, 0), {0, 0, 0, 0, 0, 0, 0, 0}, 0},
      {"cosine", args(2, 0.5, 1.5707963267948966, 0.5), {0.5 * std::cos(1.5707963267948966), -0.5}, 1e-15},
      {"ramp", args(4, 0, 1), {0, 0.25, 0.5, 0.75}, 0},
      {"ramp", args(4, 1, -1), {1, 0.5, 0, -0.5}, 0},
      {"ramp", args(2, -1.0, 1.0), {-1, 0}, 0},
      {"triangle", args(8, 0, 1), {0, 0.5, 1, 0.5, 0, -0.5, -1, -0.5}, 1e-15},
      {"sawtooth", args(8, 0, 1), {0, 0.25, 0.5, 0.75, -1, -0.75, -0.5, -0.25}, 1e-15},
      {"triangle", args(8, 0.5, 0, 2), {0, 0.5, 0, -0.5, 0, 0.5, 0, -0.5}, 1e-15},
      // A negative phase counts back from the end of the period, staying within the amplitude.
      {"triangle", args(4, -3.141592653589793, 1), {0, -1, 0, 1}, 1e-15},
      {"triangle", args(4, -4.71238898038469, 1), {1, 0, -1, 0}, 1e-15},
      // No periods: silence rather than the NaNs of an infinite period.
      {"triangle", args(4, 0, 0), {0, 0, 0, 0}, 0},
      {"sawtooth", args(3, 0.5, 1, 0), {0, 0, 0}, 0},
      {"gauss",
       args(9, 4, 2),
       {std::exp(-2.0), std::exp(-1.125), e, std::exp(-0.125), 1, std::exp(-0.125), e, std::exp(-1.125),
        std::exp(-2.0)},
       1e-16},
      {"gauss", args(3, 0.5, 1, 1), {0.5 * e, 0.5, 0.5 * e}, 1e-16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function + std::string(" ") + std::to_string(c.arguments.size()));
    Bench bench;
    // zeros and ones are held compact: their doubles are the same values.
    Signal signal = bench.run(c.function, c.arguments);
    // Called for every case, so the comparison does not depend on which shapes are held compact.
    signal.expand();
    expectSamples(signal, c.samples, c.tolerance);
    EXPECT_EQ(signal.channels, 1);
    EXPECT_EQ(signal.markers, std::vector<uint8_t>(c.samples.size(), 0));
    EXPECT_EQ(signal.markerUsage, std::vector<uint8_t>{0});
    EXPECT_TRUE(bench.warnings.empty());
  }
}

// Pulses are checked at their peaks. drag(9, 0.5, 4, 2) puts its extremes at 4 - 2 and 4 + 2,
// scaled to plus and minus 0.5. sinc is checked for exact mirror symmetry about its position.
TEST(WaveformShapes, PulsesPeakAtTheirPosition) {
  Bench bench;
  // drag: the derivative pulse reaches +A one sigma before the position, -A one after.
  const Signal drag = bench.run("drag", args(9, 4, 1));
  ASSERT_EQ(drag.samples.size(), 9u);
  EXPECT_EQ(drag.samples[4], 0.0);
  EXPECT_NEAR(drag.samples[3], 1.0, 1e-15);
  EXPECT_NEAR(drag.samples[5], -1.0, 1e-15);
  const Signal scaled = bench.run("drag", args(9, 0.5, 4, 2));
  EXPECT_NEAR(scaled.samples[2], 0.5, 1e-15);
  EXPECT_NEAR(scaled.samples[6], -0.5, 1e-15);

  // sinc: the amplitude at the position, symmetric around it.
  const Signal sinc = bench.run("sinc", args(9, 4, 0.5));
  ASSERT_EQ(sinc.samples.size(), 9u);
  EXPECT_EQ(sinc.samples[4], 1.0);
  for (std::size_t k = 1; k <= 4; ++k) EXPECT_EQ(sinc.samples[4 - k], sinc.samples[4 + k]) << k;
  // With beta 0.5 over 9 samples, one sample off the position maps to x = pi / 9.
  const double x = 1.0 * 3.141592653589793 / 9.0;
  EXPECT_NEAR(sinc.samples[5], std::sin(x) / x, 1e-16);
  EXPECT_TRUE(bench.warnings.empty());
}

// A beta so small that (i - p) * b / n underflows to 0 away from the position gave 0 / 0.
TEST(WaveformShapes, SincWithAVanishingBetaStaysFinite) {
  Bench bench;
  // 5e-324 is the smallest positive subnormal double. Every sample is expected to equal 1.0, the
  // value at the position and the limit of sin(x)/x as x goes to 0.
  const Signal sinc = bench.run("sinc", args(64, 0, 5e-324));
  ASSERT_EQ(sinc.samples.size(), 64u);
  for (double sample : sinc.samples) EXPECT_EQ(sample, 1.0);
}

}  // namespace waveformShapesTest
}  // namespace quelmar

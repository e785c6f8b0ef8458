// Frequency response, DC gain, bandwidth and stability margins. Reference crossings
// come from a dense grid refined with brentq on the exact (delayed) transfer function.
#include "FrequencyResponse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quelmar::control {
namespace frequency_response_test {

using Complex = std::complex<double>;
using Poly = std::vector<double>;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.141592653589793;

TransferFn continuous(Poly num, Poly den, double delay = 0.0) {
  return TransferFn(std::move(num), std::move(den), {0.0, delay, "", "", ""});
}

TransferFn discrete(Poly num, Poly den, double sampleTime, double delay = 0.0) {
  return TransferFn(std::move(num), std::move(den), {sampleTime, delay, "", "", ""});
}

void expectComplexNear(Complex actual, Complex expected, double relTol) {
  EXPECT_LT(std::abs(actual - expected), relTol * std::abs(expected)) << actual << " vs " << expected;
}

// (margin, frequency) pairs sorted by frequency, for comparisons that must not depend
// on the order in which the root finder delivers roots.
std::vector<std::pair<double, double>> sortedByFrequency(const std::vector<double>& values,
                                                         const std::vector<double>& freqs) {
  EXPECT_EQ(values.size(), freqs.size());
  std::vector<std::pair<double, double>> pairs;
  for (std::size_t i = 0; i < std::min(values.size(), freqs.size()); ++i) {
    pairs.emplace_back(freqs[i], values[i]);
  }
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

void expectPairsNear(const std::vector<std::pair<double, double>>& actual,
                     const std::vector<std::pair<double, double>>& expected, double relTol) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(actual[i].first, expected[i].first, relTol * std::abs(expected[i].first)) << "frequency " << i;
    EXPECT_NEAR(actual[i].second, expected[i].second, relTol * std::abs(expected[i].second)) << "value " << i;
  }
}

TEST(FrequencyResponseEval, PolyRatioDegenerateAndUnequalLengths) {
  const Complex x(0.3, -0.7);
  EXPECT_EQ(evalPolyRatio({0, 0}, {1, 1}, x), Complex(0.0));
  EXPECT_EQ(evalPolyRatio({}, {1, 1}, x), Complex(0.0));
  EXPECT_EQ(evalPolyRatio({1e-17, -1e-17}, {1, 1}, x), Complex(0.0));
  EXPECT_EQ(evalPolyRatio({1}, {0, 0}, x), Complex(kInf, 0.0));
  EXPECT_EQ(evalPolyRatio({1}, {}, x), Complex(kInf, 0.0));
  // The denominator value is exactly 0 at x = -1.
  EXPECT_EQ(evalPolyRatio({1}, {1, 1}, Complex(-1.0)), Complex(kInf, 0.0));
  // Unequal lengths read as ascending powers of 1/x: 1/(1 + 0 x^-1) = 1 ...
  expectComplexNear(evalPolyRatio({1}, {1, 0}, x), 1.0, 1e-15);
  // ... while the aligned transfer function is 1/x.
  const TransferFn aligned = continuous({1}, {1, 0});
  EXPECT_EQ(aligned.num, (Poly{0, 1}));
  expectComplexNear(evalPolyRatio(aligned.num, aligned.den, x), 1.0 / x, 1e-15);
  // (2 + 3/x)/(1 + 1/x + 5/x^2) at x: made with /usr/bin/python3: (2 + 3/x)/(1 + 1/x + 5/x**2).
  const Complex expected = (2.0 + 3.0 / x) / (1.0 + 1.0 / x + 5.0 / (x * x));
  expectComplexNear(evalPolyRatio({2, 3}, {1, 1, 5}, x), expected, 1e-14);
}

TEST(FrequencyResponseEval, DelayFactors) {
  // 1/(s + 1) delayed by 1 us at 1 kHz: made with /usr/bin/python3 (numpy 1.24):
  // w = 2*pi*1000; 1/(1j*w + 1)*exp(-1j*w*1e-6).
  const double w = 2 * kPi * 1000;
  const Complex h = evalTf(continuous({1}, {1, 1}, 1e-6), Complex(0.0, w));
  expectComplexNear(h, Complex(-9.746635996759735e-07, -0.0001591519566321069), 1e-12);
  EXPECT_NEAR(std::arg(h), std::arg(1.0 / Complex(1.0, w)) - w * 1e-6, 1e-12);

  // Discrete: z^-2.5 times the rational part, and +inf at z = 0.
  const TransferFn d = discrete({1}, {1, -0.5}, 0.1, 2.5);
  const Complex z = std::polar(1.0, 0.4);
  expectComplexNear(evalTf(d, z), std::polar(1.0, -2.5 * 0.4) / (z - 0.5), 1e-14);
  EXPECT_EQ(evalTf(d, 0.0), Complex(kInf, 0.0));
}

TEST(FrequencyResponseFreqResp, AgainstScipy) {
  struct Case {
    const char* name;
    TransferFn tf;
    Poly freqs;
    bool hz;
    std::vector<Complex> expected;
  };
  const Case cases[] = {
      // Made with /usr/bin/python3 (scipy 1.10): scipy.signal.freqs([1], [1, 1], [2*pi]).
      {"1/(s+1) at 1 Hz", continuous({1}, {1, 1}), {1.0}, true, {{0.024704523031857644, -0.15522309613464763}}},
      // The same point in rad/s: 1/(1 + i).
      {"1/(s+1) at 1 rad/s", continuous({1}, {1, 1}), {1.0}, false, {{0.5, -0.5}}},
      // Made with scipy.signal.freqs([1, 2], [1, 3, 5], [0.5, 3.0]).
      {"(s+2)/(s^2+3s+5)",
       continuous({1, 2}, {1, 3, 5}),
       {0.5, 3.0},
       false,
       {{0.41309823677581864, -0.0251889168765743}, {0.19587628865979378, -0.3092783505154639}}},
      // Made with scipy.signal.freqz([1, 1], [1, -0.5], worN=[0.2, 3.0]) (w T with T = 0.1).
      {"(z+1)/(z-0.5), T = 0.1",
       discrete({1, 1}, {1, -0.5}, 0.1),
       {2.0, 30.0},
       false,
       {{3.6676943559006325, -1.1039907315268431}, {0.002233825205830531, -0.09450032194797967}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto h = freqResp(c.tf, c.freqs, c.hz);
    ASSERT_EQ(h.size(), c.expected.size());
    const BodeData b = bode(c.tf, c.freqs, c.hz);
    ASSERT_EQ(b.magnitude.size(), c.expected.size());
    ASSERT_EQ(b.phase.size(), c.expected.size());
    for (std::size_t i = 0; i < h.size(); ++i) {
      expectComplexNear(h[i], c.expected[i], 1e-12);
      EXPECT_NEAR(b.magnitude[i], std::abs(c.expected[i]), 1e-12 * std::abs(c.expected[i]));
      EXPECT_NEAR(b.phase[i], std::arg(c.expected[i]), 1e-12);
    }
  }
  EXPECT_TRUE(freqResp(continuous({1}, {1, 1}), {}, false).empty());
}

TEST(FrequencyResponseBode, PhaseStaysWithinPi) {
  // Three poles and a delay: the rational phase alone runs to -270 degrees.
  const TransferFn tf = continuous({1}, {1, 3, 3, 1}, 0.1);
  const BodeData b = bode(tf, logspace(200, -2, 3), false);
  for (double phase : b.phase) {
    EXPECT_GE(phase, -kPi);
    EXPECT_LE(phase, kPi);
  }
  // Above 1.73 rad/s the phase has wrapped past -180 degrees to positive values.
  EXPECT_GT(bode(tf, {5.0}, false).phase[0], 0.0);
}

TEST(FrequencyResponseDcGain, Cases) {
  struct Case {
    const char* name;
    TransferFn tf;
    double gain;
  };
  const Case cases[] = {
      {"integrator", continuous({1}, {1, 0}), kInf},
      {"differentiator", continuous({1, 0}, {1, 1}), 0.0},
      {"first order", continuous({2}, {1, 1}), 2.0},
      {"delay not applied", continuous({2}, {1, 1}, 3.0), 2.0},
      {"pole and zero at the origin cancel", continuous({3, 0}, {1, 2, 0}), 1.5},
      {"discrete", discrete({1, 1}, {1, -0.5}, 0.1), 4.0},
      {"discrete with delay", discrete({1, 1}, {1, -0.5}, 0.1, 3.0), 4.0},
      {"discrete accumulator", discrete({1, 0}, {1, -1}, 0.1), kInf},
      {"zero numerator", continuous({0}, {1, 1}), 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(dcGain(c.tf), c.gain);
  }
}

TEST(FrequencyResponseBandwidth, Cases) {
  struct Case {
    const char* name;
    TransferFn tf;
    bool hz;
    double bandwidth;
  };
  // Made with /usr/bin/python3 (numpy 1.24): sqrt(10**0.3 - 1) and sqrt(10**0.3 - 1)/(2*pi); the
  // resonant case with scipy.optimize.brentq on abs(1/polyval([1, 0.2, 1], 1j*w)) - 10**(-3/20).
  const Case cases[] = {
      {"first order, rad/s", continuous({1}, {1, 1}), false, 0.9976283451109834},
      {"first order, Hz", continuous({1}, {1, 1}), true, 0.1587774824930003},
      {"independent of the gain", continuous({-5}, {1, 1}), false, 0.9976283451109834},
      {"lowest crossing past a resonance", continuous({1}, {1, 0.2, 1}), false, 1.5422224122039714},
      {"time scaled", continuous({1000}, {1, 1000}), false, 997.6283451109834},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(bandwidth(c.tf, c.hz), c.bandwidth, 1e-9 * c.bandwidth);
  }
  EXPECT_TRUE(std::isnan(bandwidth(continuous({1}, {1, 0}), false)));
  // An undefined DC gain has no -3 dB level either (not "never falls", +inf).
  EXPECT_TRUE(std::isnan(bandwidth(continuous({std::nan("")}, {1, 1}), false)));
  EXPECT_EQ(bandwidth(continuous({1, 0}, {1, 1}), false), kInf);
  // An all-pass never falls 3 dB.
  EXPECT_EQ(bandwidth(continuous({-1, 1}, {1, 1}), false), kInf);
}

struct MarginCase {
  const char* name;
  TransferFn tf;
  // (frequency, margin) pairs sorted by frequency.
  std::vector<std::pair<double, double>> gain;
  std::vector<std::pair<double, double>> phase;
  bool stable;
};

// Made with /usr/bin/python3 (scipy 1.10): crossings of Im H(iw) = 0 and |H(iw)| = 1 on a
// 200001-point log grid from 1e-4 to 1e3 rad/s refined with scipy.optimize.brentq, H including
// exp(-iw delay); gain margins 1/|H| where Re H < 0, phase margins angle(H) in degrees + 180.
const MarginCase kContinuousMargins[] = {
    {"2/(s+1)^3", continuous({2}, {1, 3, 3, 1}), {{1.7320508075688772, 4.0}}, {{0.7664209365408798, 67.59806636719088}},
     true},
    {"10/(s+1)^3", continuous({10}, {1, 3, 3, 1}), {{1.7320508075688772, 0.8}},
     {{1.9082947449523562, -7.032600002712854}}, false},
    {"conditionally stable 1e4 (s+1)^2/((s+0.01)^3 (s+100)^2)",
     continuous({1e4, 2e4, 1e4}, {1.0, 200.03, 10006.0003, 300.060001, 3.0002000000000004, 0.010000000000000002}),
     {{0.01780016347125238, 8.507963280658422e-06},
      {0.9895285044342803, 0.4896791468622887},
      {98.01000365520396, 192.13803017087446}},
     {{1.4653162559208317, 20.871119268612233}},
     true},
};

TEST(FrequencyResponseMargins, ContinuousAgainstCrossingsOfTheExactResponse) {
  for (const auto& c : kContinuousMargins) {
    SCOPED_TRACE(c.name);
    const MarginData m = stabilityMargins(c.tf);
    expectPairsNear(sortedByFrequency(m.gainMargins, m.gainMarginFreqs), c.gain, 1e-7);
    expectPairsNear(sortedByFrequency(m.phaseMargins, m.phaseMarginFreqs), c.phase, 1e-7);
    EXPECT_EQ(m.stable, c.stable);
  }
}

TEST(FrequencyResponseMargins, MarginsOfAtLeastOneComeFirst) {
  // The conditionally stable loop: 192 (Re H in [-1, 0)) before the two below 1.
  const MarginData m = stabilityMargins(kContinuousMargins[2].tf);
  ASSERT_EQ(m.gainMargins.size(), 3u);
  EXPECT_NEAR(m.gainMargins[0], 192.13803017087446, 1e-5);
  EXPECT_NEAR(m.gainMarginFreqs[0], 98.01000365520396, 1e-6);
  EXPECT_LT(m.gainMargins[1], 1.0);
  EXPECT_LT(m.gainMargins[2], 1.0);
}

TEST(FrequencyResponseMargins, DelayEntersThroughItsPadeApproximant) {
  // 2/(s+1)^3 delayed by 0.1 s: the first phase crossover of the exact response, at
  // 1.543 rad/s, is reproduced by the order-4 approximant; the exact response crosses again
  // every 6.3 rad/s from 47.75 rad/s on, which a rational approximant cannot follow.
  const MarginData m = stabilityMargins(continuous({2}, {1, 3, 3, 1}, 0.1));
  const auto gain = sortedByFrequency(m.gainMargins, m.gainMarginFreqs);
  ASSERT_FALSE(gain.empty());
  EXPECT_NEAR(gain[0].first, 1.5429936898974812, 1e-7);
  EXPECT_NEAR(gain[0].second, 3.1081710669222042, 1e-7);
  expectPairsNear(sortedByFrequency(m.phaseMargins, m.phaseMarginFreqs), {{0.7664209365408798, 63.20679786776526}},
                  1e-8);
  EXPECT_TRUE(m.stable);
}

TEST(FrequencyResponseMargins, DiscreteOnTheUnitCircle) {
  // 1/(z - 0.5): real at z = -1 (H = -2/3, gain margin 1.5 at w T = pi) and |H| = 1 where
  // cos(w T) = 1/4. Made with /usr/bin/python3 (numpy 1.24): arccos(0.25) and
  // degrees(angle(1/(exp(1j*arccos(0.25)) - 0.5))) + 180.
  const double wc = 1.318116071652818;
  for (double t : {1.0, 0.1, 1e-6}) {
    SCOPED_TRACE(t);
    const MarginData m = stabilityMargins(discrete({1}, {1, -0.5}, t));
    expectPairsNear(sortedByFrequency(m.gainMargins, m.gainMarginFreqs), {{kPi / t, 1.5}}, 1e-9);
    expectPairsNear(sortedByFrequency(m.phaseMargins, m.phaseMarginFreqs), {{wc / t, 75.52248781407008}}, 1e-9);
    EXPECT_TRUE(m.stable);
  }
}

TEST(FrequencyResponseMargins, DiscreteCrossingsSurviveShortSampleTimes) {
  // Regression: the root at z = -1 lies 3e-14 off the unit circle; divided by T = 1 us that
  // became an imaginary frequency of 3e-8, beyond the real-axis tolerance, and the Nyquist
  // gain margin was lost. (0.4 z + 0.12)/(z^2 - 1.4 z + 0.45); made with /usr/bin/python3
  // (scipy 1.10): brentq on Im H and |H| - 1 over angles in (0, pi], H at those angles.
  for (double t : {1.0, 1e-6}) {
    SCOPED_TRACE(t);
    const MarginData m = stabilityMargins(discrete({0.4, 0.12}, {1, -1.4, 0.45}, t));
    expectPairsNear(sortedByFrequency(m.gainMargins, m.gainMarginFreqs),
                    {{1.7891950547504964 / t, 4.583333333333333}, {kPi / t, 10.178571428571429}}, 1e-9);
    expectPairsNear(sortedByFrequency(m.phaseMargins, m.phaseMarginFreqs),
                    {{0.7393764180586903 / t, 39.04141925251537}}, 1e-9);
  }
}

TEST(FrequencyResponseMargins, DiscreteDelayInWholeSamples) {
  // 0.5 z^-2/(z - 0.5), T = 1: Im H = 0 at 0.876 (Re H = -0.64), at 1.97 (Re H > 0, no margin)
  // and at pi (Re H = -1/3); |H| < 1 for w > 0. Made with /usr/bin/python3 (scipy 1.10):
  // brentq on Im(0.5*z**-2/(z - 0.5)), z = exp(1j*w), on a 200001-point grid over (0, pi].
  const MarginData m = stabilityMargins(discrete({0.5}, {1, -0.5}, 1.0, 2.0));
  expectPairsNear(sortedByFrequency(m.gainMargins, m.gainMarginFreqs),
                  {{0.8757927285110788, 1.5615528128088303}, {kPi, 3.0}}, 1e-9);
  EXPECT_TRUE(m.phaseMargins.empty());
  EXPECT_TRUE(m.stable);
}

TEST(FrequencyResponseMargins, CollectorsFilterCandidatesAndKeepOrReplaceOutputs) {
  const TransferFn p = continuous({2}, {1, 3, 3, 1});
  const double root3 = std::sqrt(3.0);
  std::vector<double> gm{42.0};
  std::vector<double> freqs{7.0};
  // Off the real axis, at or below 0: nothing qualifies and the outputs stay.
  collectGainMargins({{root3, 2e-8}, {-root3, 0.0}, {0.0, 0.0}}, p, gm, freqs);
  EXPECT_EQ(gm, Poly{42.0});
  EXPECT_EQ(freqs, Poly{7.0});
  // Re H >= 0 (w = 0.5) is dropped; the remaining crossing replaces the outputs.
  collectGainMargins({{0.5, 0.0}, {root3, 1e-8}}, p, gm, freqs);
  ASSERT_EQ(gm.size(), 1u);
  EXPECT_NEAR(gm[0], 4.0, 1e-12);
  EXPECT_EQ(freqs, Poly{root3});

  // Phase margins are appended, and wrapped into (-180, 180].
  std::vector<double> pm{1.0};
  std::vector<double> pmFreqs{2.0};
  collectPhaseMargins({{1.9082947449523562, 0.0}, {-1.0, 0.0}}, continuous({10}, {1, 3, 3, 1}), pm, pmFreqs);
  ASSERT_EQ(pm.size(), 2u);
  EXPECT_EQ(pm[0], 1.0);
  EXPECT_NEAR(pm[1], -7.032600002712854, 1e-9);
  EXPECT_EQ(pmFreqs, (Poly{2.0, 1.9082947449523562}));
}

TEST(FrequencyResponseMinimumMargins, NoCrossingsGiveInfiniteMarginsAtNaN) {
  const MarginData m = minimumMargins(continuous({1}, {1, 1}));
  ASSERT_EQ(m.gainMargins.size(), 1u);
  ASSERT_EQ(m.phaseMargins.size(), 1u);
  EXPECT_EQ(m.gainMargins[0], kInf);
  EXPECT_TRUE(std::isnan(m.gainMarginFreqs[0]));
  EXPECT_EQ(m.phaseMargins[0], kInf);
  EXPECT_TRUE(std::isnan(m.phaseMarginFreqs[0]));
  EXPECT_TRUE(m.stable);
}

TEST(FrequencyResponseMinimumMargins, ClosestToOneAndSmallestPhase) {
  // Of 8.5e-6, 0.49 and 192 the margin 0.49 is closest to 1 on a log scale.
  const MarginData m = minimumMargins(kContinuousMargins[2].tf);
  ASSERT_EQ(m.gainMargins.size(), 1u);
  EXPECT_NEAR(m.gainMargins[0], 0.4896791468622887, 1e-7);
  EXPECT_NEAR(m.gainMarginFreqs[0], 0.9895285044342803, 1e-7);
  ASSERT_EQ(m.phaseMargins.size(), 1u);
  EXPECT_NEAR(m.phaseMargins[0], 20.871119268612233, 1e-6);
  EXPECT_NEAR(m.phaseMarginFreqs[0], 1.4653162559208317, 1e-7);
  EXPECT_TRUE(m.stable);

  const MarginData unstable = minimumMargins(continuous({10}, {1, 3, 3, 1}));
  EXPECT_NEAR(unstable.gainMargins[0], 0.8, 1e-9);
  EXPECT_NEAR(unstable.phaseMargins[0], -7.032600002712854, 1e-7);
  EXPECT_FALSE(unstable.stable);
}

}  // namespace frequency_response_test
}  // namespace quelmar::control

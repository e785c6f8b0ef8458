/*
 * Checks the PID fit against values recomputed here: the target step response it builds from the
 * requested bandwidth and the model's dominant block, the simulation window around that target,
 * the starting gains, the mapping between gain vectors and settings by mode bit, and the cost that
 * Nelder–Mead minimises. erlangStep gives the closed-form step response of an n-fold first-order
 * lag. unityLoopGain multiplies the model's block responses at one frequency. expectWindow and
 * expectErlangTarget compare a fit with both. Each test builds DeviceParams for a device type,
 * fills PidAdvisorSettings, then constructs a PidFit from them.
 */
#include "PidFit.h"

#include "NelderMead.h"
#include "PidModel.h"

#include "LogCapture.h"
#include "QMException.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace quelmar {
namespace test {
namespace pid_fit_test {

constexpr double kPi = 3.14159265358979323846;
// 3 dB factors of demodulator filters of orders 1, 4 and 8: sqrt(2^(1/n) - 1).
constexpr double kFactor1 = 1.0;
// For order 4, 2^(1/4) is 1.189207; minus 1 gives 0.189207, whose square root is 0.434979.
constexpr double kFactor4 = 0.434979442046082;
constexpr double kFactor8 = 0.300845030979835;

// The VRZLI type selects the same parameter column as VRZ, so the bandwidths and delays used below
// are that family's.
DeviceParams vrz() {
  DeviceParams params;
  params.setDeviceType("VRZLI");
  return params;
}

/// Step response of 1/(tau s + 1)^n at x = t / tau: the Erlang distribution function.
double erlangStep(uint64_t n, double x) {
  // Sums x^k / k! for k from 0 to n - 1, building each term from the previous one. For n = 1 this
  // gives 1 - exp(-x) and for n = 2 it gives 1 - exp(-x)(1 + x); n = 0 leaves the sum empty and
  // returns 1.
  double term = 1.0;
  double sum = 0.0;
  for (uint64_t k = 0; k < n; ++k) {
    sum += term;
    term *= x / static_cast<double>(k + 1);
  }
  return 1.0 - std::exp(-x) * sum;
}

// Horner evaluation with the highest power first, the order the transfer functions store: {1, 2,
// 3} at x = 2 gives (1*2 + 2)*2 + 3 = 11.
std::complex<double> evalPoly(const std::vector<double>& poly, std::complex<double> x) {
  std::complex<double> sum = 0.0;
  for (double c : poly) sum = sum * x + c;
  return sum;
}

/// |forward path at f Hz| of the loop with P = 1 and nothing else, from the blocks.
double unityLoopGain(const DeviceParams& params, PidAdvisorSettings settings, double f) {
  // Zeroing I, D and the derivative limit leaves the PID block as the constant 1, so the product
  // is the rest of the loop. Block delays are left out; a pure delay has magnitude 1 and would not
  // change the result.
  settings.p = 1.0;
  settings.i = 0.0;
  settings.d = 0.0;
  settings.dLimitTimeConstant = 0.0;
  const PidModel model(params, settings);
  const std::complex<double> s(0.0, 2 * kPi * f);
  std::complex<double> h = 1.0;
  for (std::size_t k = 0; k < PidModel::kBlockCount; ++k) {
    const control::TransferFn& block = model.getSystemByIdx(k);
    h *= evalPoly(block.num, s) / evalPoly(block.den, s);
  }
  return std::abs(h);
}

/// The target's window as the loop and the target time constant fix it.
void expectWindow(const PidFit& fit, double slowest, double targetTc) {
  // The window opens at twice the loop delay and closes twenty times the slower of the slowest and
  // target time constants plus the loop delay later, never before 3e-5 s. With 1e-4 s and a loop
  // delay d it closes at 20(1e-4 + d) + 2d.
  const double loopDelay = fit.loopDelay();
  EXPECT_DOUBLE_EQ(fit.simStart(), 2 * loopDelay);
  EXPECT_DOUBLE_EQ(fit.simStop(), std::max(3e-5, (std::max(slowest, targetTc) + loopDelay) * 20 + 2 * loopDelay));
  EXPECT_EQ(fit.simPoints(), 250u);
  ASSERT_EQ(fit.targetResponse().size(), 250u);
}

/// The target is 1/(tau s + 1)^order started loopDelay before the window, times the
/// integrator scaling when asked.
void expectErlangTarget(const PidFit& fit, uint64_t order, double tau, bool integratorScaling) {
  const auto& target = fit.targetResponse();
  const double count = static_cast<double>(target.size());
  // The 250 points span the window with 249 intervals, so the last point lands on simStop.
  const double step = (fit.simStop() - fit.simStart()) / (count - 1);
  // Every seventh point is checked. The time axis starts loopDelay before the window, while the
  // Erlang curve is evaluated from t = 0 at that first point.
  for (std::size_t i = 0; i < target.size(); i += 7) {
    SCOPED_TRACE(i);
    const double t = static_cast<double>(i) * step;
    EXPECT_NEAR(target[i].first, fit.simStart() - fit.loopDelay() + t, 1e-12 * fit.simStop());
    // With integrator scaling the target is raised by 1 % at the first point, shrinking linearly
    // to 0.01/250 at the last.
    const double scale = integratorScaling ? 1 + 0.01 * (count - static_cast<double>(i)) / count : 1.0;
    EXPECT_NEAR(target[i].second, scale * erlangStep(order, t / tau), 1e-4);
  }
}

TEST(PidFit, TargetFollowsBandwidthAndDominantBlock) {
  const DeviceParams params = vrz();
  // Defaults: demodulator of order 4 with 1e-4 s dominates, so its 3 dB bandwidth is
  // factor(4) / (2 pi 1e-4).
  const double dominantBw = kFactor4 / (2 * kPi * 1e-4);
  struct Case {
    const char* name;
    double targetBw;
    int64_t dutSource;
    double fitBw;
    uint64_t order;
    double targetTc;
    std::vector<std::string> statusPrefixes;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Zero or infinite targets fall back to a 10 kHz fit with a first-order target of 1e-4 s and log
  // nothing. Finite targets give a time constant of factor(order) / (2 pi 1.05 fitBw). At 2 x
  // dominant the order stays 1, at 3 x it takes the dominant block's order 4, and 150 x is cut to
  // 100 x with a warning.
  const Case cases[] = {
      {"no target: the loop's own time constant", 0.0, 0, 10000.0, 1, 1e-4, {}},
      {"infinite target", inf, 0, 10000.0, 1, 1e-4, {}},
      {"below 2.1 x dominant: first order",
       2 * dominantBw,
       0,
       2 * dominantBw,
       1,
       kFactor1 / (2 * kPi * 1.05 * 2 * dominantBw),
       {"Target BW: ", "Using PID fit with dominant order 1."}},
      {"above 2.1 x dominant: the dominant order",
       3 * dominantBw,
       0,
       3 * dominantBw,
       4,
       kFactor4 / (2 * kPi * 1.05 * 3 * dominantBw),
       {"Target BW: ", "Using PID fit with dominant order 4."}},
      {"far above: reduced to 100 x dominant",
       150 * dominantBw,
       0,
       100 * dominantBw,
       4,
       kFactor4 / (2 * kPi * 1.05 * 100 * dominantBw),
       {"Target BW: ", "Using PID fit with dominant order 4."}},
      {"first-order DUT shortens the window",
       2 * dominantBw,
       1,
       2 * dominantBw,
       1,
       kFactor1 / (2 * kPi * 1.05 * 2 * dominantBw),
       {"Target BW: ", "Using PID fit with dominant order 1."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PidAdvisorSettings settings;
    settings.targetBw = c.targetBw;
    settings.dutSource = c.dutSource;
    settings.dutBw = 1e5;  // faster than the demodulator: it stays dominant
    const PidModel model(params, settings);
    LogCapture log(logging::warning);
    const PidFit fit(params, settings, nullptr, true);
    EXPECT_DOUBLE_EQ(fit.settings().fitBw, c.fitBw);
    // The fit's loop delay is the delay of the whole-loop forward path.
    EXPECT_DOUBLE_EQ(fit.loopDelay(), model.forwardPath(true).delay);
    const double total = model.totalTimeConstant();
    // With DUT source 1 the window is sized from a hundredth of the total time constant instead of
    // the total itself.
    expectWindow(fit, c.dutSource == 1 ? total / 100 : total, c.targetTc);
    expectErlangTarget(fit, c.order, c.targetTc, false);
    // Counting with an empty prefix counts every status message, so none beyond the listed ones
    // may appear.
    EXPECT_EQ(log.count(logging::status, ""), c.statusPrefixes.size());
    for (const std::string& prefix : c.statusPrefixes) EXPECT_EQ(log.count(logging::status, prefix), 1u) << prefix;
    // The reduction warning appears only when a finite, nonzero target had to be lowered.
    EXPECT_EQ(log.count(logging::warning, "Reducing target BW to "),
              c.fitBw != c.targetBw && c.targetBw != 0 && c.targetBw != inf ? 1u : 0u);
  }
}

TEST(PidFit, IntegratorsRaiseTheOrderAndScaleTheTarget) {
  DeviceParams params = vrz();
  PidAdvisorSettings settings;
  settings.dutSource = 4;  // internal PLL: one integrator after the demodulator
  settings.demodOrder = 8;
  // The order-8 demodulator's bandwidth; 3 x that selects its order.
  const double dominantBw = kFactor8 / (2 * kPi * 1e-4);
  settings.targetBw = 3 * dominantBw;
  // The order-8 demodulator plus the PLL's integrator gives a target of order 9, and the
  // integrator switches on the target scaling.
  const PidFit fit(params, settings, nullptr, true);
  // Order 9 exceeds the filter table: the order-8 factor sets the time constant, the
  // full order shapes the target.
  const double tau = kFactor8 / (2 * kPi * 1.05 * settings.targetBw);
  expectWindow(fit, 1e-4, tau);
  expectErlangTarget(fit, 9, tau, true);
  // At the last point (count - i)/count is 1/250, so the scaled target over the plain Erlang value
  // is 1 + 0.01/250.
  EXPECT_NEAR(fit.targetResponse().back().second / erlangStep(9, (fit.simStop() - fit.simStart()) / tau),
              1 + 0.01 / 250, 1e-6);
}

TEST(PidFit, ZeroTargetTimeConstantGivesConstantTarget) {
  // A direct input and a plain DUT leave the loop without any time constant.
  DeviceParams params = vrz();
  params.inputSignalTypes = {{0, PidInputDirect}};
  PidAdvisorSettings settings;
  settings.targetBw = 0.0;
  const PidFit fit(params, settings, nullptr, true);
  // With zero slowest and target time constants the window runs from 2 x loop delay to max(3e-5,
  // 22 x loop delay).
  expectWindow(fit, 0.0, 0.0);
  // Here the expected times start at simStart itself and are spaced by a 251st of the window, and
  // every value is exactly 1.
  const double step = (fit.simStop() - fit.simStart()) / 251;
  for (std::size_t i = 0; i < fit.targetResponse().size(); ++i) {
    EXPECT_EQ(fit.targetResponse()[i].second, 1.0) << i;
    EXPECT_NEAR(fit.targetResponse()[i].first, fit.simStart() + static_cast<double>(i) * step, 1e-18) << i;
  }
}

TEST(PidFit, InitialGuessSetsGainsForUnityLoopAtFitBandwidth) {
  struct Case {
    const char* name;
    int64_t dutSource;
    int64_t mode;
    double sign;
  };
  const Case cases[] = {
      {"P and I", 0, 3, 1.0},
      {"P, I and D", 0, 7, 1.0},
      {"P only: I and D kept", 0, 1, 1.0},
      {"I only: P is set all the same", 0, 2, 1.0},
      // The resonator's phase is inverted on this family: the loop needs negative gains.
      {"inverted DUT", 3, 7, -1.0},
  };
  const DeviceParams params = vrz();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PidAdvisorSettings settings;
    settings.dutSource = c.dutSource;
    settings.mode = c.mode;
    settings.i = 123.0;
    settings.d = 4e-6;
    settings.targetBw = 1000.0;
    settings.dLimitTimeConstant = 3e-6;
    PidFit fit(params, settings, nullptr, true);
    fit.initialGuess();
    const double fitBw = fit.settings().fitBw;
    const double p = c.sign * 0.6 / unityLoopGain(params, settings, fitBw);
    EXPECT_NEAR(fit.settings().p, p, 1e-9 * std::fabs(p));
    EXPECT_NEAR(fit.settings().i, (c.mode & 2) ? 2 * p * fitBw : 123.0, 1e-9 * std::fabs(fit.settings().i));
    EXPECT_NEAR(fit.settings().d, (c.mode & 4) ? p * 0.03125 / fitBw : 4e-6, 1e-9 * std::fabs(fit.settings().d));
    EXPECT_EQ(fit.settings().dLimitTimeConstant, 3e-6);
  }
}

// startPoint lists the gains selected by the mode bits in the order P (1), I (2), D (4),
// derivative limit (8). So mode 5 gives {P, D} and mode 0 an empty vector.
TEST(PidFit, StartPointTakesSelectedGains) {
  struct Case {
    int64_t mode;
    double dLimit;
    std::vector<double> start;
    double dLimitAfter;
  };
  const Case cases[] = {
      {15, 0.0, {1.5, 200.0, 3e-6, 1e-4}, 1e-4},  // a zero limit could never move
      {8, 2e-5, {2e-5}, 2e-5},
      {3, 0.0, {1.5, 200.0}, 0.0},
      {5, 0.0, {1.5, 3e-6}, 0.0},
      {0, 0.0, {}, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    PidAdvisorSettings settings;
    settings.mode = c.mode;
    settings.p = 1.5;
    settings.i = 200.0;
    settings.d = 3e-6;
    settings.dLimitTimeConstant = c.dLimit;
    PidFit fit(vrz(), settings, nullptr, true);
    EXPECT_EQ(fit.startPoint(), c.start);
    EXPECT_EQ(fit.settings().dLimitTimeConstant, c.dLimitAfter);
  }
}

TEST(PidFit, GainVectorsFollowTheModeBits) {
  PidAdvisorSettings settings;
  unpackGains(settings, 13, {1.0, 2.0, 3.0});
  EXPECT_EQ(settings.p, 1.0);
  EXPECT_EQ(settings.i, 100000.0);
  EXPECT_EQ(settings.d, 2.0);
  EXPECT_EQ(settings.dLimitTimeConstant, 3.0);
  EXPECT_EQ(packGains(settings, 13), (std::vector<double>{1.0, 2.0, 3.0}));
  EXPECT_EQ(packGains(settings, 6), (std::vector<double>{100000.0, 2.0}));
  // A short vector writes what it has, then throws.
  EXPECT_THROW(unpackGains(settings, 7, {5.0, 6.0}), std::out_of_range);
  EXPECT_EQ(settings.p, 5.0);
  EXPECT_EQ(settings.i, 6.0);
  EXPECT_EQ(settings.d, 2.0);
}

// The cost is computed on a copy of the fit, and a vector of the wrong length throws. A
// Nelder–Mead run of at most 400 iterations from the initial guess must more than halve the cost
// and bring it under 0.02.
TEST(PidFit, CostFallsTowardsTheTargetAndHonoursTheInterrupt) {
  PidAdvisorSettings settings;
  settings.targetBw = 100.0;
  settings.mode = 3;
  std::atomic<bool> interrupt{false};
  PidFit fit(vrz(), settings, &interrupt, true);
  fit.initialGuess();
  const std::vector<double> start = fit.startPoint();
  PidFit work = fit;
  const double startCost = work(start);
  EXPECT_GT(startCost, 0.0);
  EXPECT_THROW(work({1.0}), std::out_of_range);
  const std::vector<double> best = nelderMeadMinimise(work, start, 2.220446049250313e-8, {}, 400, {});
  const double bestCost = work(best);
  EXPECT_LT(bestCost, 0.5 * startCost);
  EXPECT_LT(bestCost, 0.02);  // mean deviation from a unit step

  // Setting the flag makes both the copied fit and a new constructor throw QMInterruptException,
  // so the copy watches the same flag it was built with.
  interrupt = true;
  EXPECT_THROW(work(best), QMInterruptException);
  EXPECT_THROW(PidFit(vrz(), settings, &interrupt, true), QMInterruptException);
}

}  // namespace pid_fit_test
}  // namespace test
}  // namespace quelmar

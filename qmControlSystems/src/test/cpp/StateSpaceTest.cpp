// The controllable canonical form and the fixed-step step response: matrices by hand,
// responses against their closed forms.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "QMException.h"
#include "StateSpace.h"
#include "TestSupport.h"

namespace quelmar::control {
namespace state_space_test {

using Rows = std::vector<std::vector<double>>;

// Copies a matrix with size1() rows and size2() columns into nested vectors, so EXPECT_EQ checks
// both the shape and every exact value; a matrix with one row and no columns comes out as {{}}.
Rows rowsOf(const StateSpace::matrix_type& m) {
  Rows rows(m.size1(), std::vector<double>(m.size2()));
  for (std::size_t r = 0; r < m.size1(); ++r) {
    for (std::size_t c = 0; c < m.size2(); ++c) rows[r][c] = m(r, c);
  }
  return rows;
}

TEST(StateSpace, ControllableCanonicalForm) {
  struct Case {
    const char* name;
    std::vector<double> num, den;
    Rows a, b, c, d;
  };
  // Expected forms for a denominator made monic: the first row of A is -den[1..]/den[0], ones sit
  // below the diagonal, and B is the first unit vector. For (3s^2+s+2)/(2s^2+3s+4), D = 3/2 = 1.5
  // and each C entry is num[i]/2 - 1.5*den[i]/2, e.g. 1/2 - 1.5*1.5. A constant has no states, so
  // A and B are empty, C is one row of zero columns and D = 2.5/2.
  const Case cases[] = {
      {"first order 1/(s+1)", {1}, {1, 1}, {{-1}}, {{1}}, {{1}}, {{0}}},
      {"biproper (s+2)/(s+1)", {1, 2}, {1, 1}, {{-1}}, {{1}}, {{1}}, {{1}}},
      {"second-order denominator 1/(2s^2+3s+4)", {1}, {2, 3, 4}, {{-1.5, -2}, {1, 0}}, {{1}, {0}}, {{0, 0.5}}, {{0}}},
      {"full numerator (3s^2+s+2)/(2s^2+3s+4)",
       {3, 1, 2},
       {2, 3, 4},
       {{-1.5, -2}, {1, 0}},
       {{1}, {0}},
       {{0.5 - 1.5 * 1.5, 1 - 1.5 * 2}},
       {{1.5}}},
      {"third order 1/(s^3+2s^2+3s+4)",
       {1},
       {1, 2, 3, 4},
       {{-2, -3, -4}, {1, 0, 0}, {0, 1, 0}},
       {{1}, {0}, {0}},
       {{0, 0, 1}},
       {{0}}},
      {"static gain 2.5/2", {2.5}, {2}, {}, {}, {{}}, {{1.25}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The third argument carries sample time, delay and the output, input and block names; the
    // delay of 1e-6 must reach the state space unchanged.
    const StateSpace ss(TransferFn(c.num, c.den, {0.0, 1e-6, "out", "in", "block"}));
    EXPECT_EQ(rowsOf(ss.A), c.a);
    EXPECT_EQ(rowsOf(ss.B), c.b);
    EXPECT_EQ(rowsOf(ss.C), c.c);
    EXPECT_EQ(rowsOf(ss.D), c.d);
    // B has one row per state and C one column per state, which also holds with zero states.
    EXPECT_EQ(ss.B.size1(), ss.A.size1());
    EXPECT_EQ(ss.C.size2(), ss.A.size1());
    EXPECT_EQ(ss.delay, 1e-6);
  }
}

TEST(StateSpace, FunctionsWithoutStateSpaceFormThrow) {
  struct Case {
    const char* name;
    std::vector<double> num, den;
    const char* fragment;
  };
  const Case cases[] = {
      {"empty polynomials", {}, {}, "denominator is zero"},
      {"zero denominator", {1, 2}, {0, 0}, "denominator is zero"},
      {"numerator of higher degree", {1, 0, 0}, {1, 1}, "improper (numerator degree 2 above denominator degree 1)"},
      {"differentiator s/1", {1, 0}, {1}, "improper (numerator degree 1 above denominator degree 0)"},
      {"leading denominator NaN", {1}, {std::nan(""), 1}, "leading denominator coefficient is nan"},
      {"leading denominator infinite", {1}, {std::numeric_limits<double>::infinity(), 1},
       "leading denominator coefficient is inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Assigned one by one, as the fields allow, so the polynomials are not aligned.
    TransferFn tf;
    tf.num = c.num;
    tf.den = c.den;
    // The check happens in the StateSpace constructor. Degrees come from the polynomial lengths,
    // e.g. {1, 0, 0} over {1, 1} is degree 2 over degree 1; empty polynomials report a zero
    // denominator.
    test::expectThrowWith<QMException>([&] { StateSpace ss(tf); }, c.fragment);
  }
}

// Leading zeros do not count toward the numerator degree, so {0, 0, 1} over {1, 1} is proper and
// gives the same form as 1/(s+1).
TEST(StateSpace, UnalignedNumeratorWithLeadingZerosIsAccepted) {
  TransferFn tf;
  tf.num = {0, 0, 1};
  tf.den = {1, 1};
  const StateSpace ss(tf);
  EXPECT_EQ(rowsOf(ss.A), (Rows{{-1}}));
  EXPECT_EQ(rowsOf(ss.C), (Rows{{1}}));
  EXPECT_EQ(rowsOf(ss.D), (Rows{{0}}));
}

TEST(StateSpace, FewerThanTwoPointsWarnAndGiveNothing) {
  const StateSpace ss(TransferFn({1}, {1, 1}, {}));
  std::atomic<bool> raised{true};  // not even read: the request is refused first
  for (std::size_t numPoints : {0u, 1u}) {
    SCOPED_TRACE(numPoints);
    test::LogCapture log;
    // The arguments are point count, interrupt flag, start time, stop time and initial state; each
    // refused call returns an empty vector and logs exactly one warning.
    EXPECT_TRUE(ss.integrate(numPoints, &raised, 0.0, 1.0, 0.0).empty());
    EXPECT_EQ(log.count(logging::warning, "At least two time points needed to integrate state space.."), 1u);
  }
}

TEST(StateSpace, TwoPointsTakeOneStepFromStartToStop) {
  const StateSpace ss(TransferFn({1}, {1, 1}, {}));
  // A null interrupt flag is accepted. The first sample is the start time with the initial state's
  // output, and the last lands exactly on the stop time.
  const auto samples = ss.integrate(2, nullptr, 0.5, 1.0, 0.0);
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0].first, 0.5);
  EXPECT_EQ(samples[0].second, 0.0);
  EXPECT_EQ(samples[1].first, 1.0);
  EXPECT_NEAR(samples[1].second, 1.0 - std::exp(-0.5), 1e-4);
}

TEST(StateSpace, StepResponsesFollowClosedForms) {
  const double zeta = 0.3;
  const double wn = 2.0;
  // Damped frequency wd = 2 * sqrt(1 - 0.09), about 1.908 rad/s.
  const double wd = wn * std::sqrt(1 - zeta * zeta);
  struct Case {
    const char* name;
    std::vector<double> num, den;
    double tStart, tStop, initialValue;
    std::function<double(double)> exact;  // of the time since tStart
    double tolerance = 1e-4;
  };
  const Case cases[] = {
      {"1/(s+1)", {1}, {1, 1}, 0, 10, 0, [](double t) { return 1 - std::exp(-t); }},
      {"1/(s+1) from a later start", {1}, {1, 1}, 3, 13, 0, [](double t) { return 1 - std::exp(-t); }},
      {"1/(s+1) from state 0.5", {1}, {1, 1}, 0, 10, 0.5, [](double t) { return 1 - 0.5 * std::exp(-t); }},
      // The output answers through D at once, with no lag: 2 - e^-t, not the lagged x + z.
      {"biproper (s+2)/(s+1)", {1, 2}, {1, 1}, 0, 10, 0, [](double t) { return 2 - std::exp(-t); }},
      {"biproper (s+2)/(s+1) from state 0.5", {1, 2}, {1, 1}, 0, 10, 0.5,
       [](double t) { return 2 - 0.5 * std::exp(-t); }},
      {"static gain 3 settles at 3, not 9", {3}, {1}, 0, 10, 0, [](double) { return 3.0; }},
      {"static gain -0.5", {-1}, {2}, 0, 10, 0, [](double) { return -0.5; }},
      {"underdamped second order",
       {wn * wn},
       {1, 2 * zeta * wn, wn * wn},
       0,
       10,
       0,
       [=](double t) {
         return 1 - std::exp(-zeta * wn * t) * (std::cos(wd * t) + zeta * wn / wd * std::sin(wd * t));
       }},
      // A pole 40 times faster than the sampling resolves: the implicit stepper stays
      // stable where an explicit one would blow up; its error, largest after the first
      // step (about 1.3e-4), dies out within a few samples.
      {"stiff 1000/((s+1)(s+1000))",
       {1000},
       {1, 1001, 1000},
       0,
       10,
       0,
       [](double t) { return 1 - 1000.0 / 999 * std::exp(-t) + 1.0 / 999 * std::exp(-1000 * t); },
       5e-4},
  };
  // With 250 points over 10 time units, dt = 10/249, about 0.0402.
  const std::size_t numPoints = 250;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const StateSpace ss(TransferFn(c.num, c.den, {}));
    // The flag stays lowered, so no run is interrupted.
    const std::atomic<bool> lowered{false};
    const auto samples = ss.integrate(numPoints, &lowered, c.tStart, c.tStop, c.initialValue);
    ASSERT_EQ(samples.size(), numPoints);
    const double dt = (c.tStop - c.tStart) / (numPoints - 1);
    double worst = 0;
    for (std::size_t k = 0; k < numPoints; ++k) {
      // Exact equality: each sample time must be computed as tStart + k * dt, with dt taken from
      // the same division.
      EXPECT_EQ(samples[k].first, c.tStart + k * dt);
      // The closed forms are written in the time since the start, so the shifted case compares
      // against 1 - e^-(t-3).
      worst = std::max(worst, std::abs(samples[k].second - c.exact(samples[k].first - c.tStart)));
    }
    EXPECT_LT(worst, c.tolerance);
  }
}

TEST(StateSpace, AllSamplesAtOneInstantHoldTheStartValue) {
  // Start equals stop, so dt is zero and every sample repeats the start output. For (s+2)/(s+1), C
  // = 1 and D = 1.
  const StateSpace ss(TransferFn({1, 2}, {1, 1}, {}));
  const auto samples = ss.integrate(4, nullptr, 2.0, 2.0, 0.5);
  ASSERT_EQ(samples.size(), 4u);
  for (const auto& [t, y] : samples) {
    EXPECT_EQ(t, 2.0);
    EXPECT_EQ(y, 1.5);  // C x + D with x = 0.5
  }
}

TEST(StateSpace, NonFiniteTimesThrow) {
  const StateSpace ss(TransferFn({1}, {1, 1}, {}));
  const double inf = std::numeric_limits<double>::infinity();
  // The last pair is finite, but its span of 3e308 overflows to infinity, so it is rejected like
  // the non-finite ones.
  const double cases[][2] = {{std::nan(""), 1}, {0, inf}, {-inf, 0}, {-1.5e308, 1.5e308}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c[0]) + " .. " + std::to_string(c[1]));
    test::expectThrowWith<QMException>([&] { ss.integrate(10, nullptr, c[0], c[1], 0.0); },
                                       "needs finite start and stop times");
  }
}

TEST(StateSpace, RaisedInterruptFlagEndsTheSimulation) {
  std::atomic<bool> raised{true};
  // The cases are a first-order system, a second-order system and a static gain with no states;
  // the raised flag must stop each of them. The trace tells them apart by the denominator length
  // 2, 3 and 1.
  for (const auto& [num, den] : {std::pair<std::vector<double>, std::vector<double>>{{1}, {1, 1}},
                                 {{1, 2}, {1, 3, 2}},
                                 {{3}, {1}}}) {
    SCOPED_TRACE(den.size());
    const StateSpace ss(TransferFn(num, den, {}));
    test::expectThrowWith<QMInterruptException>([&] { ss.integrate(100, &raised, 0.0, 1.0, 0.0); },
                                                "QMInterruptException");
  }
}

}  // namespace state_space_test
}  // namespace quelmar::control

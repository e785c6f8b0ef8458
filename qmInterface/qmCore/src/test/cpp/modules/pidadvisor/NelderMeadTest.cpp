#include "NelderMead.h"

#include "LogCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <vector>

namespace quelmar {
namespace test {
namespace nelder_mead_test {

constexpr double kCallersTolerance = 2.220446049250313e-8;

/// A cost that counts its calls and can throw on one of them.
struct CountingCost {
  std::function<double(const std::vector<double>&)> f;
  std::size_t throwOnCall = 0;  // 0: never
  std::size_t calls = 0;
  double operator()(const std::vector<double>& x) {
    ++calls;
    if (calls == throwOnCall) throw std::runtime_error("cost failed on call " + std::to_string(calls));
    return f(x);
  }
};

double shiftedBowl(const std::vector<double>& x) { return std::pow(x[0] - 3.0, 2) + std::pow(x[1] + 1.0, 2); }

TEST(NelderMead, BowlConvergesWithinHundredIterationsAndProgressRises) {
  LogCapture log(logging::warning);
  CountingCost cost{shiftedBowl};
  std::vector<double> reports;
  // With 99 iterations allowed, a missing limit warning proves the centroid test fired.
  const std::vector<double> best =
      nelderMeadMinimise(cost, {1.0, 1.0}, kCallersTolerance, {}, 99, [&](double p) { reports.push_back(p); });
  ASSERT_EQ(best.size(), 2u);
  EXPECT_NEAR(best[0], 3.0, 1e-6);
  EXPECT_NEAR(best[1], -1.0, 1e-6);
  EXPECT_FALSE(log.contains(kNelderMeadIterationLimitWarning));
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front(), 0.0);
  for (std::size_t k = 0; k < reports.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_GE(reports[k], 0.0);
    EXPECT_LE(reports[k], 1.0);
    if (k > 0) {
      EXPECT_GE(reports[k], reports[k - 1]);
    }
  }
  EXPECT_GT(reports.back(), 0.5);
}

// Minima as scipy finds them; made with /usr/bin/python3 (scipy 1.10):
// minimize(f, x0, method="Nelder-Mead", options={"xatol": 1e-10, "fatol": 1e-14}).x
// gives [1, 1] for Rosenbrock from (-1.2, 1) and the optimum o for the scaled bowl.
TEST(NelderMead, AgreesWithScipyOnSmoothCosts) {
  struct Case {
    const char* name;
    std::function<double(const std::vector<double>&)> f;
    std::vector<double> start;
    std::vector<double> minimum;
    double relativeTolerance;
  };
  const std::vector<double> optimum = {2.5, 400.0, 1e-5, 1e-4};
  const std::vector<double> width = {1.0, 200.0, 1e-5, 1e-4};
  const Case cases[] = {
      {"rosenbrock",
       [](const std::vector<double>& x) { return std::pow(1 - x[0], 2) + 100 * std::pow(x[1] - x[0] * x[0], 2); },
       {-1.2, 1.0},
       {1.0, 1.0},
       1e-4},
      // Gains of very different scales, as P, I, D and the derivative limit are.
      {"scaled bowl",
       [&](const std::vector<double>& x) {
         double sum = 0.0;
         for (std::size_t k = 0; k < x.size(); ++k) sum += std::pow((x[k] - optimum[k]) / width[k], 2);
         return sum;
       },
       {1.0, 100.0, 2e-5, 3e-4},
       optimum,
       1e-3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingCost cost{c.f};
    const std::vector<double> best = nelderMeadMinimise(cost, c.start, kCallersTolerance, {}, 100000, {});
    ASSERT_EQ(best.size(), c.minimum.size());
    for (std::size_t k = 0; k < best.size(); ++k) {
      EXPECT_NEAR(best[k], c.minimum[k], c.relativeTolerance * std::fabs(c.minimum[k])) << "coordinate " << k;
    }
  }
}

TEST(NelderMead, DegenerateRunsEndWithVertexZero) {
  struct Case {
    const char* name;
    std::function<double(const std::vector<double>&)> f;
    std::vector<double> start;
    uint64_t maxIterations;
    std::size_t expectedCalls;
    std::vector<double> expected;
    std::size_t limitWarnings;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      // No iteration: vertex 0 of the built simplex, the first coordinate raised by 1/20.
      {"no iterations", shiftedBowl, {1.0, 2.0}, 0, 0, {1.05, 2.0}, 1},
      // Movement / n is 0 / 0 for no coordinates, so only the limit ends the run; each turn
      // costs the one (empty) vertex, the reflection and the contraction that follows a
      // reflection no better than the rest.
      {"empty start", [](const std::vector<double>&) { return 1.0; }, {}, 3, 9, {}, 1},
      // A cost that is never a number ranks vertex 0 everywhere and leaves the simplex as
      // it is, so the second iteration finds the centroid at rest and stops.
      {"not a number", [&](const std::vector<double>&) { return nan; }, {1.0, 2.0}, 100, 7, {1.05, 2.0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log(logging::warning);
    CountingCost cost{c.f};
    const std::vector<double> best = nelderMeadMinimise(cost, c.start, kCallersTolerance, {}, c.maxIterations, {});
    EXPECT_EQ(best, c.expected);
    EXPECT_EQ(cost.calls, c.expectedCalls);
    EXPECT_EQ(log.count(logging::warning, kNelderMeadIterationLimitWarning), c.limitWarnings);
  }
}

TEST(NelderMead, ZeroStartCoordinateNeverMoves) {
  // The zero coordinate gets no step, so two vertices coincide and the simplex is flat in
  // it; the other coordinate still reaches its optimum (the two remaining vertices meet
  // symmetric costs on the way, which must not make the simplex flip for ever).
  LogCapture log(logging::warning);
  CountingCost cost{shiftedBowl};
  const std::vector<double> best = nelderMeadMinimise(cost, {0.0, 1.0}, kCallersTolerance, {}, 100000, {});
  ASSERT_EQ(best.size(), 2u);
  EXPECT_EQ(best[0], 0.0);
  EXPECT_NEAR(best[1], -1.0, 1e-6);
  EXPECT_FALSE(log.contains(kNelderMeadIterationLimitWarning));
}

TEST(NelderMead, FlatCostCollapsesTheSimplex) {
  // A cost that is equal at every vertex (a constant, or infinite everywhere as for an
  // unstable loop) shrinks the simplex onto vertex 0 and stops long before the limit.
  const double inf = std::numeric_limits<double>::infinity();
  for (double level : {5.0, inf}) {
    SCOPED_TRACE(level);
    LogCapture log(logging::warning);
    CountingCost cost{[level](const std::vector<double>&) { return level; }};
    const std::vector<double> best = nelderMeadMinimise(cost, {1.0, 2.0}, kCallersTolerance, {}, 100000, {});
    EXPECT_EQ(best, (std::vector<double>{1.05, 2.0}));
    EXPECT_LT(cost.calls, 1000u);
    EXPECT_FALSE(log.contains(kNelderMeadIterationLimitWarning));
  }
}

TEST(NelderMead, CostExceptionLeavesAfterExactlyThatCall) {
  for (std::size_t k : {1u, 2u, 3u, 4u, 5u, 9u, 40u}) {
    SCOPED_TRACE(k);
    std::vector<double> reports;
    CountingCost cost{shiftedBowl, k};
    expectThrowWith<std::runtime_error>(
        [&] {
          nelderMeadMinimise(cost, {1.0, 1.0}, kCallersTolerance, {}, 100000, [&](double p) { reports.push_back(p); });
        },
        "cost failed on call " + std::to_string(k));
    EXPECT_EQ(cost.calls, k);
    // Reports come only after a ranking, which takes the first three calls.
    if (k <= 3) {
      EXPECT_TRUE(reports.empty());
    }
  }
}

TEST(NelderMead, GivenSimplexIsUsedAndChecked) {
  CountingCost cost{shiftedBowl};
  // Far from the start point, which then only fixes the dimension.
  const std::vector<std::vector<double>> simplex = {{2.0, 0.0}, {4.0, 0.0}, {3.0, -3.0}};
  const std::vector<double> best = nelderMeadMinimise(cost, {100.0, 100.0}, kCallersTolerance, simplex, 100000, {});
  ASSERT_EQ(best.size(), 2u);
  EXPECT_NEAR(best[0], 3.0, 1e-6);
  EXPECT_NEAR(best[1], -1.0, 1e-6);

  struct Case {
    const char* name;
    std::vector<std::vector<double>> simplex;
    const char* message;
  };
  const Case bad[] = {
      {"too few vertices", {{1.0, 1.0}, {2.0, 1.0}}, "has 2 vertices, expected 3"},
      {"short vertex", {{1.0, 1.0}, {2.0}, {1.0, 2.0}}, "vertex has 1 coordinates, expected 2"},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.name);
    CountingCost unused{shiftedBowl};
    expectThrowWith<QMException>(
        [&] {
          nelderMeadMinimise(unused, {1.0, 1.0}, kCallersTolerance, c.simplex, 10, {});
        },
        c.message);
    EXPECT_EQ(unused.calls, 0u);
  }
}

}  // namespace nelder_mead_test
}  // namespace test
}  // namespace quelmar

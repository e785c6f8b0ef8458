#include "InterpolatorComplexPchip.h"

#include "QMException.h"
#include "TestSupport.h"

#include <cmath>
#include <complex>
#include <vector>

namespace quelmar {
namespace pchip_test {
namespace {

using Cx = std::complex<double>;
using Pchip = InterpolatorComplexPchip<double, Cx>;

std::vector<Cx> realValues(const std::vector<double>& values) {
  std::vector<Cx> out;
  for (double v : values) out.emplace_back(v, 0.0);
  return out;
}

void expectNear(const Cx& actual, const Cx& expected, double tolerance) {
  EXPECT_NEAR(actual.real(), expected.real(), tolerance);
  EXPECT_NEAR(actual.imag(), expected.imag(), tolerance);
}

TEST(InterpolatorComplexPchip, TwoPointsHaveZeroSlopes) {
  // Zero end slopes make the curve an S between the points, not the chord:
  // y0 + (y1 - y0) (3 u^2 - 2 u^3), which is 0.15625 of the step at u = 1/4.
  const std::vector<double> x = {2.0, 6.0};
  const std::vector<Cx> y = {{1.0, 2.0}, {3.0, -2.0}};
  Pchip p;
  EXPECT_FALSE(p.prepared());
  const Cx quarter = p.interpolate(x, y, 1, 3.0);
  ASSERT_TRUE(p.prepared());
  EXPECT_EQ(p.getSlopes(), std::vector<Cx>(2, Cx()));
  expectNear(quarter, y[0] + (y[1] - y[0]) * 0.15625, 1e-15);
  expectNear(p.interpolate(x, y, 1, 4.0), (y[0] + y[1]) * 0.5, 1e-15);
  EXPECT_EQ(p.interpolate(x, y, 1, 6.0), y[1]);
}

TEST(InterpolatorComplexPchip, SlopesOfRealData) {
  // Hand-computed slopes: weighted harmonic mean in the middle, the three-point end rule
  // with its limiter at the ends.
  struct Case {
    const char* name;
    std::vector<double> x;
    std::vector<double> y;
    std::vector<double> slopes;
  };
  const Case cases[] = {
      // Secants 1 and 3 over equal steps: 6 / (3/1 + 3/3) = 1.5.
      {"middle slope is the weighted harmonic mean", {0, 1, 2}, {0, 1, 4}, {0, 1.5, 4}},
      // D = (3 * 1 - 0.2) / 2 = 1.4, same sign as the secant: no limiting. At the other
      // end D = (3 * 0.2 - 1) / 2 = -0.2 opposes its secant: zero.
      {"end slope without limiting", {0, 1, 2}, {0, 1, 1.2}, {1.4, 6.0 / (3.0 + 15.0), 0}},
      // D = (3 * 1 + 5) / 2 = 4 with secants of different sign: limited to 3 * 1. The
      // middle slope does not look at the signs: 6 / (3 - 0.6). At the far end
      // D = -8 is smaller than 3 * 5 and stays.
      {"end slope limited to three secants", {0, 1, 2}, {0, 1, -4}, {3, 2.5, -8}},
      // A zero secant on either side keeps the interior slope zero.
      {"zero secant leaves zero slopes", {0, 1, 2, 3}, {0, 1, 1, 2}, {1.5, 0, 0, 1.5}},
      // Common secant 2 everywhere.
      {"linear data", {0, 0.5, 2, 3}, {1, 2, 5, 7}, {2, 2, 2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pchip p;
    p.computeCoefficients(c.x, realValues(c.y));
    ASSERT_EQ(p.getSlopes().size(), c.slopes.size());
    ASSERT_EQ(p.getQuadraticCoefficients().size(), c.x.size() - 1);
    ASSERT_EQ(p.getCubicCoefficients().size(), c.x.size() - 1);
    for (size_t k = 0; k < c.slopes.size(); ++k) expectNear(p.getSlopes()[k], Cx(c.slopes[k], 0), 1e-14);
  }
}

TEST(InterpolatorComplexPchip, LinearDataGiveTheLine) {
  const std::vector<double> x = {0, 0.5, 2, 3};
  const std::vector<Cx> y = {{1, -1}, {2, -2.5}, {5, -7}, {7, -10}};  // (1 + 2x, -1 - 3x)
  Pchip p;
  for (size_t index = 1; index < x.size(); ++index) {
    for (double u : {0.0, 0.2, 0.5, 0.9, 1.0}) {
      const double xq = x[index - 1] + u * (x[index] - x[index - 1]);
      expectNear(p.interpolate(x, y, index, xq), Cx(1 + 2 * xq, -1 - 3 * xq), 1e-13);
    }
  }
}

TEST(InterpolatorComplexPchip, ComplexSecantsOfDifferentPhaseGiveZeroEndSlopes) {
  // Intended: the sign test compares phases exactly, unlike real PCHIP's sign test.
  const std::vector<double> x = {0, 1, 3};
  const std::vector<Cx> y = {{0, 0}, {1, 0}, {1, 1}};
  Pchip p;
  p.computeCoefficients(x, y);
  EXPECT_EQ(p.getSlopes().front(), Cx());
  EXPECT_EQ(p.getSlopes().back(), Cx());
  // The interior slope is still the complex harmonic mean of (1, 0) and (0, 0.5).
  const Cx w1(2 * 2 + 1, 0), w2(2 + 2 * 1, 0);
  expectNear(p.getSlopes()[1], (w1 + w2) / (w1 / Cx(1, 0) + w2 / Cx(0, 0.5)), 1e-15);
}

TEST(InterpolatorComplexPchip, NaNSecantIsNotZero) {
  // A NaN secant must not pass for a zero one: the interior slope becomes NaN, not 0.
  const std::vector<double> x = {0, 1, 2, 3};
  const std::vector<Cx> y = {{0, 0}, {1, 0}, {std::nan(""), 0}, {3, 0}};
  Pchip p;
  p.computeCoefficients(x, y);
  EXPECT_TRUE(std::isnan(p.getSlopes()[1].real()));
  EXPECT_EQ(p.getSlopes()[0], Cx()) << "the NaN end estimate disagrees with the secant's sign";
}

TEST(InterpolatorComplexPchip, KnotGivesTheValueExactly) {
  const std::vector<double> x = {1.0, 1.7, 2.05, 5.5, 9.25};
  const std::vector<Cx> y = {{0.3, -1.1}, {2.7, 0.45}, {-1.9, 3.3}, {0.125, 0.2}, {7.7, -6.6}};
  Pchip p;
  for (size_t index = 1; index < x.size(); ++index) EXPECT_EQ(p.interpolate(x, y, index, x[index - 1]), y[index - 1]);
}

// Made with /usr/bin/python3 and scipy 1.10:
//   p = scipy.interpolate.PchipInterpolator(x, y); print("%.17g" % p(xq))
// at 0, 0.3 and 0.75 of each interval and at the last point. Strictly monotone data of
// three or more points, where the complex end rule equals the real one.
struct ScipyPoint {
  size_t index;
  double xq;
  double value;
};
struct ScipyCase {
  const char* name;
  std::vector<double> x;
  std::vector<double> y;
  std::vector<ScipyPoint> points;
};

const ScipyCase kScipyCases[] = {
    {"three points rising",
     {0.0, 0.5, 2.0},
     {1.0, 2.5, 3.0},
     {{1, 0, 1},
      {1, 0.14999999999999999, 1.5716923076923075},
      {1, 0.375, 2.3028846153846154},
      {2, 0.5, 2.5},
      {2, 0.94999999999999996, 2.7606538461538461},
      {2, 1.625, 2.9705528846153846},
      {2, 2, 2.9999999999999996}}},
    {"five points rising, uneven steps",
     {1.0, 1.3, 2.2, 4.0, 4.5},
     {-2.0, -1.1, 0.7, 4.9, 5.0},
     {{1, 1, -2},
      {1, 1.0900000000000001, -1.7091991379310341},
      {1, 1.2250000000000001, -1.2996632543103448},
      {2, 1.3, -1.1000000000000001},
      {2, 1.5700000000000001, -0.50381917007597921},
      {2, 1.9750000000000001, 0.25320536236119207},
      {3, 2.2000000000000002, 0.69999999999999996},
      {3, 2.7400000000000002, 2.1362199015855659},
      {3, 3.5499999999999998, 4.3434539268140275},
      {4, 4, 4.9000000000000004},
      {4, 4.1500000000000004, 4.944970967741936},
      {4, 4.375, 4.9918274769585249},
      {4, 4.5, 5}}},
    {"six points falling",
     {10.0, 20.0, 25.0, 60.0, 61.0, 100.0},
     {8.0, 7.5, 3.0, 2.9, -1.0, -7.0},
     {{1, 10, 8},
      {1, 13, 7.9582727272727274},
      {1, 17.5, 7.7260551948051948},
      {2, 20, 7.5},
      {2, 21.5, 6.4530691866028711},
      {2, 23.75, 3.6837989149008883},
      {3, 25, 3},
      {3, 35.5, 2.9577696897217733},
      {3, 51.25, 2.9441804634297108},
      {4, 60, 2.8999999999999999},
      {4, 60.299999999999997, 2.0827396146562966},
      {4, 60.75, -0.33216752163045227},
      {5, 61, -1},
      {5, 72.700000000000003, -4.6951094022443787},
      {5, 90.25, -6.827522130817723},
      {5, 100, -6.9999999999999982}}},
};

TEST(InterpolatorComplexPchip, MatchesScipyOnRealData) {
  for (const ScipyCase& c : kScipyCases) {
    SCOPED_TRACE(c.name);
    Pchip inReal;
    Pchip inImag;  // the same data as imaginary parts must give the same curve there
    std::vector<Cx> imag;
    for (double v : c.y) imag.emplace_back(0.0, v);
    const std::vector<Cx> real = realValues(c.y);
    for (const ScipyPoint& point : c.points) {
      SCOPED_TRACE(point.xq);
      expectNear(inReal.interpolate(c.x, real, point.index, point.xq), Cx(point.value, 0), 1e-13);
      expectNear(inImag.interpolate(c.x, imag, point.index, point.xq), Cx(0, point.value), 1e-13);
    }
  }
}

TEST(InterpolatorComplexPchip, RecomputingForgetsEarlierSlopes) {
  // Slopes the rules leave alone must be zero even when the interpolator held other data.
  Pchip reused;
  reused.computeCoefficients({0, 1, 2, 3}, realValues({0, 1, 3, 6}));
  const std::vector<double> x = {0, 1, 2, 3};
  const std::vector<Cx> y = realValues({0, 1, 1, 2});
  reused.computeCoefficients(x, y);
  Pchip fresh;
  fresh.computeCoefficients(x, y);
  EXPECT_EQ(reused.getSlopes(), fresh.getSlopes());
  EXPECT_EQ(reused.getQuadraticCoefficients(), fresh.getQuadraticCoefficients());
  EXPECT_EQ(reused.getCubicCoefficients(), fresh.getCubicCoefficients());

  reused.computeCoefficients({0, 1}, realValues({0, 1}));
  EXPECT_EQ(reused.getSlopes(), std::vector<Cx>(2, Cx()));
}

TEST(InterpolatorComplexPchip, FewerThanTwoPointsLeaveItUnprepared) {
  Pchip p;
  p.computeCoefficients({}, {});
  p.computeCoefficients({1.0}, {Cx(1, 1)});
  EXPECT_FALSE(p.prepared());
  EXPECT_TRUE(p.getSlopes().empty());
}

TEST(InterpolatorComplexPchip, RejectsCallsOutsideTheLists) {
  const std::vector<double> x3 = {0, 1, 2};
  const std::vector<Cx> y3 = realValues({0, 1, 4});
  struct Case {
    const char* name;
    std::vector<double> x;
    std::vector<Cx> y;
    size_t index;
    const char* fragment;
  };
  const Case cases[] = {
      {"no points", {}, {}, 1, "at least two points, got 0"},
      {"one point", {1.0}, {Cx(1, 0)}, 1, "at least two points, got 1"},
      {"fewer values than abscissae", x3, realValues({0, 1}), 1, "3 abscissae but 2 values"},
      {"more values than abscissae", x3, realValues({0, 1, 4, 9}), 1, "3 abscissae but 4 values"},
      {"index zero", x3, y3, 0, "index 0 outside 1 ... 2"},
      {"index past the last interval", x3, y3, 3, "index 3 outside 1 ... 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pchip p;
    test::expectThrowWith<QMException>([&] { p.interpolate(c.x, c.y, c.index, 0.5); }, c.fragment);
  }
  Pchip p;
  test::expectThrowWith<QMException>([&] { p.computeCoefficients(x3, realValues({0, 1})); },
                                     "3 abscissae but 2 values");
}

TEST(InterpolatorComplexPchip, RejectsCoefficientsOfOtherData) {
  // Coefficients prepared for three points would be read past their end for four.
  Pchip p;
  p.computeCoefficients({0, 1, 2}, realValues({0, 1, 4}));
  test::expectThrowWith<QMException>(
      [&] { p.interpolate({0, 1, 2, 3}, realValues({0, 1, 4, 9}), 3, 2.5); }, "belong to 3 points, called with 4");
}

TEST(InterpolatorComplexPchip, CopiesKeepTheCoefficients) {
  Pchip original;
  original.computeCoefficients({0, 1, 2}, realValues({0, 1, 4}));
  const Pchip copy = original;
  EXPECT_EQ(copy.getSlopes(), original.getSlopes());
  EXPECT_EQ(copy.getCubicCoefficients(), original.getCubicCoefficients());
  EXPECT_EQ(copy.getQuadraticCoefficients(), original.getQuadraticCoefficients());
}

}  // namespace
}  // namespace pchip_test
}  // namespace quelmar

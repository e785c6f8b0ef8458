// The interval walk of the scope resampling, linear and PCHIP, against independent
// values.
#include "ScopeResampling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace quelmar {
namespace scope_resampling_test {

std::vector<float> resampled(const std::vector<float>& x, float f, unsigned mode) {
  // Every slot starts at −1000, so an index the callback never writes stands out in the
  // comparison.
  std::vector<float> out(x.size(), -1000.0f);
  // One output is asked for each input sample, and the callback places each value at the index it
  // is given.
  impl::resampleScopeChannel(x.data(), x.size(), f, mode, x.size(), [&out](std::size_t i, float v) { out[i] = v; });
  return out;
}

struct WalkCase {
  const char* name;
  std::vector<float> x;
  float f;
  // Both tables are built at the uniform positions 0, 1, 2 of the samples; for example, "half late
  // over a bend" ends at 2 + (2 − 3) × 0.5 = 1.5 on the extended last interval.
  std::vector<double> expected;  // the interpolant at positions i + f
};

// Linear: x_B + (x_{B+1} - x_B) t on the interval of i + f, the end intervals extended
// (numpy.interp would clamp instead).
const WalkCase kLinear[] = {
    {"a quarter late", {0, 4, 8}, 0.25f, {1, 5, 9}},
    {"a quarter early", {0, 4, 8}, -0.25f, {-1, 3, 7}},
    {"half late over a bend", {0, 1, 3, 2}, 0.5f, {0.5, 2, 2.5, 1.5}},
    {"two samples", {2, 6}, -0.5f, {0, 4}},
};

// Made with /usr/bin/python3 (scipy 1.10):
//   p = scipy.interpolate.PchipInterpolator(numpy.arange(len(x)), x)
//   p(numpy.arange(len(x)) + f)          # extrapolate=True, printed with %.9g
const WalkCase kPchip[] = {
    {"rising with a dip", {0.0, 1.0, 1.2, 3.0, 2.9, 5.0}, 0.25f, {0.3375, 1.06125, 1.531875, 2.984375, 3.078125, 5.790625}},
    {"rising with a dip", {0.0, 1.0, 1.2, 3.0, 2.9, 5.0}, -0.25f, {-0.354166667, 0.8625, 1.13375, 2.735625, 2.915625, 4.221875}},
    {"rising with a dip", {0.0, 1.0, 1.2, 3.0, 2.9, 5.0}, 0.4f, {0.5216, 1.08384, 1.88544, 2.9648, 3.332, 6.232}},
    {"rising with a dip", {0.0, 1.0, 1.2, 3.0, 2.9, 5.0}, -0.5f, {-0.7, 0.633333333, 1.09666667, 2.145, 2.95, 3.55}},
    {"three samples", {0.0, 4.0, 8.0}, 0.25f, {1, 5, 9}},
    {"three samples", {0.0, 4.0, 8.0}, -0.25f, {-1, 3, 7}},
    {"three samples", {0.0, 4.0, 8.0}, 0.4f, {1.6, 5.6, 9.6}},
    {"three samples", {0.0, 4.0, 8.0}, -0.5f, {-2, 2, 6}},
    {"sign changes and a flat step", {3.0, -1.0, 2.0, 2.0, 0.5}, 0.25f, {1.3203125, -0.53125, 2, 1.87109375, -0.05078125}},
    {"sign changes and a flat step", {3.0, -1.0, 2.0, 2.0, 0.5}, -0.25f, {5.0546875, -0.7265625, 1.53125, 2, 1.05078125}},
    {"sign changes and a flat step", {3.0, -1.0, 2.0, 2.0, 0.5}, 0.4f, {0.512, 0.056, 2, 1.688, -0.352}},
    {"sign changes and a flat step", {3.0, -1.0, 2.0, 2.0, 0.5}, -0.5f, {7.4375, 0.0625, 0.5, 2, 1.53125}},
    {"steep end", {0.0, 0.1, 0.2, 5.0}, 0.25f, {0.025, 0.120503827, 0.64239477, 6.75827487}},
    {"steep end", {0.0, 0.1, 0.2, 5.0}, -0.25f, {-0.025, 0.075, 0.16151148, 3.25371492}},
    {"steep end", {0.0, 0.1, 0.2, 5.0}, 0.4f, {0.04, 0.130791837, 1.23141224, 7.73108571}},
    {"steep end", {0.0, 0.1, 0.2, 5.0}, -0.5f, {-0.05, 0.05, 0.138010204, 1.7307398}},
    {"three uneven samples", {1.0, 5.0, 2.0}, 0.25f, {2.6796875, 4.8359375, 0.1171875}},
    {"three uneven samples", {1.0, 5.0, 2.0}, -0.25f, {-1.0546875, 4.7265625, 3.3828125}},
    {"three uneven samples", {1.0, 5.0, 2.0}, 0.4f, {3.488, 4.568, -1.272}},
    {"three uneven samples", {1.0, 5.0, 2.0}, -0.5f, {-3.4375, 3.9375, 4.3125}},
};

void expectWalk(const WalkCase& c, unsigned mode) {
  SCOPED_TRACE(std::string(c.name) + " at f " + std::to_string(c.f));
  const std::vector<float> got = resampled(c.x, c.f, mode);
  ASSERT_EQ(got.size(), c.expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    // Single-precision arithmetic against a double reference.
    EXPECT_NEAR(got[i], c.expected[i], 2e-6 * (1.0 + std::abs(c.expected[i]))) << "output " << i;
  }
}

TEST(ScopeResampling, LinearWalk) {
  for (const auto& c : kLinear) expectWalk(c, impl::kScopeResampleLinear);
}

TEST(ScopeResampling, PchipEqualsTheMonotoneCubicOfScipy) {
  for (const auto& c : kPchip) expectWalk(c, impl::kScopeResamplePchip);
}

// On two samples PCHIP has only the chord, so its output must match the linear walk exactly and
// not just within a tolerance.
TEST(ScopeResampling, PchipOverTwoSamplesIsLinear) {
  for (float f : {0.25f, -0.25f, 0.5f}) {
    SCOPED_TRACE(f);
    EXPECT_EQ(resampled({2, 6}, f, impl::kScopeResamplePchip), resampled({2, 6}, f, impl::kScopeResampleLinear));
  }
}

TEST(ScopeResampling, PchipOfAStraightLineIsTheLine) {
  // Every slope is 1 on a straight line, so the cubic reduces to the line and the result is exact.
  EXPECT_EQ(resampled({0, 1, 2, 3}, 0.25f, impl::kScopeResamplePchip), (std::vector<float>{0.25f, 1.25f, 2.25f, 3.25f}));
}

TEST(ScopeResampling, PchipSlopes) {
  // The slopes scipy's PchipInterpolator gives on this grid (its derivative at the samples).
  const std::vector<float> y = {0, 1, 1.2f, 3, 2.9f, 5};
  // Inside, the slope is the harmonic mean of the neighbouring differences, 2/(1/1 + 1/0.2) = 1/3,
  // or 0 where they change sign (1.8 to −0.1 and −0.1 to 2.1); the ends use (3d₀ − d₁)/2, giving
  // (3 × 1 − 0.2)/2 = 1.4 and (3 × 2.1 + 0.1)/2 = 3.2.
  const std::vector<float> expected = {1.4f, 0.333333333f, 0.36f, 0, 0, 3.2f};
  for (std::size_t j = 0; j < y.size(); ++j) {
    EXPECT_NEAR(impl::pchipSlope(y.data(), y.size(), j), expected[j], 1e-6) << j;
  }
}

}  // namespace scope_resampling_test
}  // namespace quelmar

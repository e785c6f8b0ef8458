/*
 * Checks DemodulatorFilter, which converts between bandwidths and time constants using
 * order-dependent factors and estimates how many time constants a filter needs to settle. Each
 * factor must equal the system's table exactly and lie near its closed form. The conversions
 * follow factor / (2π·x), with a floor near zero. Order 9 makes every method throw. Settling is
 * read from a grid in L = -ln(inaccuracy), interpolated linearly and clamped at both ends.
 */
#include "DemodulatorFilter.h"

#include "QMClientException.h"
#include "TestSupport.h"

#include <cmath>
#include <functional>

namespace quelmar {
namespace {

constexpr double kPi = 3.141592653589793;

// scipy: sqrt(2**(1/n) - 1) and (pi/2) * comb(2n-2, n-1) / 4**(n-1), n = 1..8.
const double kScipy3dB[] = {1.0,
                            0.6435942529055827,
                            0.5098245285339587,
                            0.43497944204608224,
                            0.38561425673467403,
                            0.34994577909923846,
                            0.32262906514108775,
                            0.30084503097983467};
const double kScipyNebw[] = {1.5707963267948966, 0.7853981633974483, 0.5890486225480862, 0.4908738521234052,
                             0.4295146206079795, 0.3865631585471816, 0.35434956200158313, 0.32903887900147005};

// The system's table, as published.
const double kTable3dB[] = {1.0,
                            1.0,
                            0.643594252905583,
                            0.509824528533959,
                            0.434979442046082,
                            0.385614256734674,
                            0.349945779099238,
                            0.322629065141088,
                            0.300845030979835};
const double kTableNebw[] = {1.0,
                             1.570796326794897,
                             0.785398163397448,
                             0.589048622548086,
                             0.490873852123405,
                             0.429512264413489,
                             0.386562922927733,
                             0.354349660176354,
                             0.329039104803442};

// Relative error with b as the reference; every reference value passed here is nonzero.
double relative(double a, double b) { return std::fabs(a - b) / std::fabs(b); }

TEST(DemodulatorFilter, FactorsAreTheTableAndNearClosedForms) {
  for (uint64_t order = 0; order <= 8; ++order) {
    SCOPED_TRACE(order);
    const DemodulatorFilter filter(order);
    // The tables are indexed by order, while the scipy lists start at order 1, hence order - 1
    // below; order 0 is only held to the table.
    EXPECT_EQ(filter.factor3dB(), kTable3dB[order]);
    EXPECT_EQ(filter.factorNEBW(), kTableNebw[order]);
    if (order == 0) continue;
    EXPECT_LT(relative(filter.factor3dB(), kScipy3dB[order - 1]), 1e-14);
    // Orders 5 to 8 of the published NEBW factor differ in the sixth digit.
    EXPECT_LT(relative(filter.factorNEBW(), kScipyNebw[order - 1]), 1e-5);
  }
}

TEST(DemodulatorFilter, Conversions) {
  const DemodulatorFilter filter(4);
  const double f3 = kTable3dB[4];
  const double fn = kTableNebw[4];
  // With order 4, f3 ≈ 0.43498, so 100 Hz gives 0.43498 / 628.32 ≈ 6.92e-4 s; the same formula
  // maps a time constant back to a bandwidth.
  EXPECT_DOUBLE_EQ(filter.bw3dBToTimeConstant(100), f3 / (2 * kPi * 100));
  EXPECT_DOUBLE_EQ(filter.timeConstantToBw3dB(0.01), f3 / (2 * kPi * 0.01));
  EXPECT_DOUBLE_EQ(filter.nebwToTimeConstant(100), fn / (2 * kPi * 100));
  EXPECT_DOUBLE_EQ(filter.timeConstantToNebw(0.01), fn / (2 * kPi * 0.01));
  // The NEBW is the 3 dB bandwidth scaled by the ratio of the two factors, with no time constant
  // in between.
  EXPECT_DOUBLE_EQ(filter.bw3dBToNebw(100), 100 * fn / f3);
  // Round trip through the time constant.
  EXPECT_DOUBLE_EQ(filter.timeConstantToBw3dB(filter.bw3dBToTimeConstant(123.0)), 123.0);
  // The floor keeps zero and negative arguments finite.
  const DemodulatorFilter first(1);
  // Order 1 has f3 = 1.0, so a time constant of 0 is raised to 1e-15 and yields 1 / (2π·1e-15)
  // instead of a division by zero; a negative bandwidth meets the same floor.
  EXPECT_DOUBLE_EQ(first.timeConstantToBw3dB(0), 1 / (2 * kPi * 1e-15));
  EXPECT_DOUBLE_EQ(first.bw3dBToTimeConstant(-5), 1 / (2 * kPi * 1e-15));
  // bw3dBToNebw applies no floor, so a negative bandwidth keeps its sign: -2 · 1.5708 / 1.0.
  EXPECT_DOUBLE_EQ(first.bw3dBToNebw(-2), -2 * kTableNebw[1]);
}

TEST(DemodulatorFilter, IllegalOrderThrowsEverywhere) {
  // Order 9 is one past the table, yet construction succeeds, so the check must happen inside each
  // call; order 0 has table factors but still throws from settlingTcMultiple.
  const DemodulatorFilter filter(9);
  const std::function<void()> calls[] = {
      [&] { filter.factor3dB(); },          [&] { filter.factorNEBW(); },
      [&] { filter.bw3dBToTimeConstant(1); }, [&] { filter.timeConstantToBw3dB(1); },
      [&] { filter.nebwToTimeConstant(1); }, [&] { filter.timeConstantToNebw(1); },
      [&] { filter.bw3dBToNebw(1); },         [&] { filter.settlingTcMultiple(0.01); },
      [&] { DemodulatorFilter(0).settlingTcMultiple(0.01); }};
  for (const auto& call : calls) test::expectThrowWith<QMAPIException>(call, "Illegal order for demodulator.");
}

// scipy.special.gammainccinv(n, exp(-L)) at the grid L = 0.5 .. 30 for n = 1..8.
const double kGrid[] = {0.5, 1, 2, 4, 8, 16, 20, 30};
// Row n - 1 holds order n; order 1 is the exponential case, whose quantile is L itself.
const double kScipySettling[8][8] = {
    {0.5, 1.0, 2.0, 4.0, 8.0, 16.0, 20.0, 30.0},
    {1.357677, 2.146193, 3.505241, 5.936847, 10.43684, 18.995508, 23.185764, 33.542181},
    {2.260534, 3.258252, 4.877728, 7.630881, 12.520761, 21.539344, 25.891884, 36.559409},
    {3.181993, 4.351993, 6.186328, 9.207951, 14.430298, 23.852035, 28.349636, 39.299104},
    {4.114238, 5.434093, 7.45557, 10.712643, 16.230253, 26.016316, 30.646717, 41.856766},
    {5.053747, 6.507996, 8.697468, 12.166859, 17.952982, 28.074433, 32.828235, 44.282165},
    {5.998581, 7.575735, 9.918953, 13.583277, 19.617441, 30.051544, 34.921212, 46.605421},
    {6.947536, 8.638625, 11.124449, 14.970016, 21.235878, 31.964119, 36.943415, 48.846508}};

TEST(DemodulatorFilter, SettlingAtGridFollowsGammaQuantile) {
  for (uint64_t order = 1; order <= 8; ++order) {
    const DemodulatorFilter filter(order);
    for (std::size_t i = 0; i < 8; ++i) {
      SCOPED_TRACE(testing::Message() << "order " << order << " L " << kGrid[i]);
      // Passing exp(-L) puts each call on a grid column, so these checks test the stored values
      // rather than the interpolation.
      const double settling = filter.settlingTcMultiple(std::exp(-kGrid[i]));
      // The table holds four significant digits; its L = 30 column is coarser still.
      EXPECT_LT(relative(settling, kScipySettling[order - 1][i]), kGrid[i] < 30 ? 5e-4 : 5e-3);
    }
  }
}

struct SettlingCase {
  const char* name;
  uint64_t order;
  double inaccuracy;
  double expected;
};

// Zero clamps to the last column, and values of 1 or more clamp to the first. Order 2 at L = 3
// lies midway between the table's 3.505 (L 2) and 5.937 (L 4), giving 4.721. Order 8 at L = 25
// lies midway between its L 20 and L 30 entries.
const SettlingCase kSettlingCases[] = {
    {"identity row", 1, std::exp(-4.0), 4.0},
    {"zero clamps to last column", 1, 0.0, 30.0},
    {"zero clamps, order 8", 8, 0.0, 48.85},
    {"beyond L 30 no extrapolation", 3, 1e-14, 36.58},
    {"L 0 gives first column", 1, 1.0, 0.5},
    {"above 1 gives first column", 5, 2.0, 4.114},
    {"interpolation order 2 at L 3", 2, std::exp(-3.0), 4.721},
    {"interpolation order 8 at L 25", 8, std::exp(-25.0), 36.95 + 0.5 * (48.85 - 36.95)},
};

TEST(DemodulatorFilter, SettlingInterpolatesAndClamps) {
  for (const auto& c : kSettlingCases) {
    SCOPED_TRACE(c.name);
    // The tight tolerance holds because each expected value is a table entry or the exact midpoint
    // of two.
    EXPECT_NEAR(DemodulatorFilter(c.order).settlingTcMultiple(c.inaccuracy), c.expected, 1e-12);
  }
}

}  // namespace
}  // namespace quelmar

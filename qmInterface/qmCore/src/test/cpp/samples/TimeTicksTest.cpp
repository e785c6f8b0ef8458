// Seconds to device ticks: the snapping of division rounding, truncation toward zero
// for negative delays, NaN and saturation; and the sweeper's unsigned conversions.
#include "TimeTicks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace quelmar {
namespace {

// Rows with this NaN as seconds or as time base all expect 0 ticks from ticksFromSeconds and from
// both sweeper conversions.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
// Period of a 210 MHz clock: 1e-3 s divided by kTb210 gives the 210000 ticks of the first rows.
constexpr double kTb210 = 1 / 210e6;
constexpr double kTb60 = 1 / 60e6;

// One row for ticksFromSeconds; saturating rows expect kMax or kMin instead of a wrapped value.
struct SignedCase {
  const char* name;
  double seconds;
  double timeBase;
  int64_t ticks;
};

// The raw quotients in the comments were printed by /usr/bin/python3 (repr of s / tb).
const SignedCase kSignedCases[] = {
    {"exact quotient", 1e-3, kTb210, 210000},
    {"0.3 / 0.1 = 2.9999999999999996 snaps up", 0.3, 0.1, 3},
    {"0.7 / 0.1 = 6.999999999999999 snaps up", 0.7, 0.1, 7},
    // An exact grid: 210000 ticks per column times 1000 columns, divided back.
    {"209999.99999999997 snaps up", 210000 * 1000 * kTb210, kTb210 * 1000, 210000},
    {"999.9999999999999 snaps up", 1000 * 1000 * kTb60, kTb60 * 1000, 1000},
    {"0.5e-9 relative below snaps", 999.9999995, 1.0, 1000},
    {"2e-9 relative below truncates", 999.999998, 1.0, 999},
    {"0.5e-9 relative above snaps down", 1000.0000005, 1.0, 1000},
    {"a half truncates", 2.5e-9, 1e-9, 2},
    {"a tiny quotient is 0", 1e-12, kTb210, 0},
    {"zero", 0.0, kTb210, 0},
    {"negative delay, exact", -1e-3, kTb210, -210000},
    {"negative delay truncates toward zero", -2.5e-9, 1e-9, -2},
    {"negative delay -2.9999999999999996 snaps", -0.3, 0.1, -3},
    {"negative time base", 1e-3, -kTb210, -210000},
    {"NaN seconds", kNaN, kTb210, 0},
    {"NaN time base", 1.0, kNaN, 0},
    {"zero over zero", 0.0, 0.0, 0},
    {"time base 0 saturates up", 1.0, 0.0, kMax},
    {"negative over time base 0 saturates down", -1.0, 0.0, kMin},
    {"infinite seconds", kInf, kTb210, kMax},
    {"negative infinite seconds", -kInf, kTb210, kMin},
    {"1e20 ticks saturates", 1e10, 1e-10, kMax},
    {"-1e20 ticks saturates", -1e10, 1e-10, kMin},
    {"2^62 ticks fit", 4611686018427387904.0, 1.0, int64_t{1} << 62},
    {"-2^63 ticks fit", -9223372036854775808.0, 1.0, kMin},
    {"2^63 ticks saturate", 9223372036854775808.0, 1.0, kMax},
};

// The rows fix where snapping stops: a quotient 0.5e-9 relative off an integer snaps to it, but
// 2e-9 below truncates (999.999998 gives 999). An exact half truncates toward zero in both signs
// (2.5 gives 2, -2.5 gives -2). Division by a zero time base saturates by the sign of the seconds,
// while 0/0 gives 0.
TEST(TimeTicks, TicksFromSeconds) {
  for (const auto& c : kSignedCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ticksFromSeconds(c.seconds, c.timeBase), c.ticks);
  }
}

// Each row carries two expectations because ticksRoundedUp and ticksTruncated are checked on the
// same inputs.
struct UnsignedCase {
  const char* name;
  double seconds;
  double timeBase;
  uint64_t roundedUp;
  uint64_t truncated;
};

// The sweeper's conversions do not snap: they keep their behaviour.
const UnsignedCase kUnsignedCases[] = {
    {"exact quotient", 1e-3, kTb210, 210000, 210000},
    {"2.9999999999999996", 0.3, 0.1, 3, 2},
    {"a half", 2.5e-9, 1e-9, 3, 2},
    {"zero", 0.0, kTb210, 0, 0},
    {"negative seconds", -1e-3, kTb210, 0, 0},
    {"time base 0", 1.0, 0.0, 0, 0},
    {"negative time base", 1.0, -1e-3, 0, 0},
    {"NaN time base", 1.0, kNaN, 0, 0},
    {"NaN seconds", kNaN, kTb210, 0, 0},
    {"infinite seconds", kInf, kTb210, std::numeric_limits<uint64_t>::max(), std::numeric_limits<uint64_t>::max()},
    {"1e20 ticks", 1e10, 1e-10, std::numeric_limits<uint64_t>::max(), std::numeric_limits<uint64_t>::max()},
    {"2^63 ticks fit unsigned", 9223372036854775808.0, 1.0, uint64_t{1} << 63, uint64_t{1} << 63},
};

// Without snapping, 0.3 / 0.1 = 2.9999999999999996 rounds up to 3 and truncates to 2. Negative,
// zero, NaN or non-positive time-base inputs give 0 rather than a negative count. Overflow gives
// the uint64 maximum, and 2^63, which saturates the signed conversion, fits here.
TEST(TimeTicks, SweeperConversions) {
  for (const auto& c : kUnsignedCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ticksRoundedUp(c.seconds, c.timeBase), c.roundedUp);
    EXPECT_EQ(ticksTruncated(c.seconds, c.timeBase), c.truncated);
  }
}

}  // namespace
}  // namespace quelmar

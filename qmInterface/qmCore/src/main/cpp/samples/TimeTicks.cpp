#include "TimeTicks.h"

#include "PayloadEncoding.h"

#include <cmath>
#include <limits>

namespace quelmar {

namespace {

// Quotients this close (relative) to an integer are division rounding: 1 ms at
// 1/210 MHz is 210000.00000000003 ticks, which must stay 210000, not become 209999
// after a later subtraction or 210001 after rounding up.
constexpr double kSnapTolerance = 1e-9;
// The largest double below 2^64: from here on an unsigned count saturates instead of
// overflowing the conversion.
constexpr double kUnsignedTickSaturation = 18446744073709549568.0;

// Truncation of a non-negative quotient; NaN and negatives give 0, huge values saturate.
uint64_t saturatedTickCount(double value) {
  if (!(value > 0)) return 0;
  if (value >= kUnsignedTickSaturation) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(value);
}

}  // namespace

int64_t ticksFromSeconds(double seconds, double timeBase) {
  double quotient = seconds / timeBase;
  const double nearest = std::round(quotient);
  // Non-finite quotients fail the comparison and go to the saturating conversion.
  if (std::fabs(quotient - nearest) <= kSnapTolerance * std::fabs(nearest)) quotient = nearest;
  return doubleToInt64(quotient);
}

uint64_t ticksRoundedUp(double seconds, double timeBase) {
  if (!(timeBase > 0)) return 0;
  return saturatedTickCount(std::ceil(seconds / timeBase));
}

uint64_t ticksTruncated(double seconds, double timeBase) {
  if (!(timeBase > 0)) return 0;
  return saturatedTickCount(seconds / timeBase);
}

}  // namespace quelmar

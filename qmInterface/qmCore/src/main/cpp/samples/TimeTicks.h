#pragma once
// Durations in seconds as counts of device clock ticks: the one place where the
// modules turn a time into a tick count, so that every module rounds alike.
#include <cstdint>

namespace quelmar {

/// Seconds as signed ticks (seconds / timeBase), truncated toward zero. A quotient
/// within 1e-9 relative of an integer is taken as that integer first: such a
/// difference is the rounding of the division, not the caller's intent. NaN gives 0
/// and results beyond the int64 range saturate, so a time base of 0 or a non-finite
/// duration never reaches an undefined conversion.
int64_t ticksFromSeconds(double seconds, double timeBase);

/// Seconds in whole device ticks, rounded up or truncated; 0 for a time base or a
/// duration that is not positive, saturated beyond 64 bits.
uint64_t ticksRoundedUp(double seconds, double timeBase);
uint64_t ticksTruncated(double seconds, double timeBase);

}  // namespace quelmar

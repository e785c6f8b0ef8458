#pragma once
// The running statistics of one measured quantity at one sweep point.
#include <cstdint>

namespace quelmar {

/// Welford accumulator: count of values, their mean, the sum of squared deviations
/// from the mean (m2) and the sum of squares. Zero-initialised means "no value".
struct StatAccumulator {
  uint64_t count = 0;
  double mean = 0.0;
  double m2 = 0.0;
  double sumOfSquares = 0.0;
};

}  // namespace quelmar

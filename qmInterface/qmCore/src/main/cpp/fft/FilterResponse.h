#pragma once
// The magnitude response of a demodulator's low-pass filter over the bins of a
// spectrum, kept with the inputs it was computed for so that a spectrum calculator
// recomputes it only when they change.
#include <cstdint>
#include <vector>

namespace quelmar {

struct FilterResponse {
  double timeConstant = 0.0;
  uint64_t order = 1;
  double frequencyStep = 1.0;
  uint64_t count = 1;
  /// count magnitudes once computed; empty in a new record.
  std::vector<double> values;

  /// Makes values hold the count magnitudes (1 + (2π·i·df·τ)²)^(−order/2), i = 0 …
  /// count − 1, of a cascade of order first-order low-passes with time constant τ at
  /// frequency step df. Recomputes only when an input changed or values does not hold
  /// count magnitudes yet. Throws the allocator's exceptions.
  void update(uint64_t order, uint64_t count, double timeConstant, double frequencyStep);
};

}  // namespace quelmar

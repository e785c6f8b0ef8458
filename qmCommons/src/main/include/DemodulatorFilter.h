#pragma once
// The low-pass filter of a lock-in demodulator: a cascade of `order` equal first-order
// stages. Links time constant, 3 dB bandwidth and noise-equivalent bandwidth, and
// gives the settling time to a given inaccuracy. An immutable value; any thread.
#include <cstdint>

namespace quelmar {

class DemodulatorFilter {
 public:
  /// Orders 0 to 8 are known; operations of a larger order throw QMAPIException
  /// "Illegal order for demodulator.".
  explicit DemodulatorFilter(uint64_t order) : m_order(order) {}

  uint64_t order() const { return m_order; }
  double factor3dB() const;
  double factorNEBW() const;

  /// Bandwidths in Hz, time constants in s; arguments below 1e-15 count as 1e-15.
  double bw3dBToTimeConstant(double bw) const;
  double timeConstantToBw3dB(double tc) const;
  double nebwToTimeConstant(double bw) const;
  double timeConstantToNebw(double tc) const;
  double bw3dBToNebw(double bw) const;

  /// Settling time in multiples of the time constant until the step response is within
  /// the inaccuracy (relative). Orders 1 to 8; others throw as the factors do.
  double settlingTcMultiple(double inaccuracy) const;

 private:
  uint64_t m_order;
};

}  // namespace quelmar

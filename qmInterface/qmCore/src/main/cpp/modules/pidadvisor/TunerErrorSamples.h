#pragma once
// The tuner's measurement of the PID error stream: the samples of polled events as the
// server sent them, folded into a running mean and variance. Apart from the tuner, so
// that the reading of the server's events stands on its own.
#include <cstdint>
#include <string>

namespace quelmar {

struct QMEvent;

/// Running mean and population variance of the error samples (Welford).
struct ErrorStatistics {
  uint64_t taken = 0;
  double mean = 0.0;
  double m2 = 0.0;
  void add(double value);
  /// variance^2 + mean^2; not-a-number when no sample was taken.
  double cost() const;
};

/// Adds the error samples of one polled event to stats until wanted samples are taken;
/// returns how many it took. Events of another path, without samples or with fewer
/// valid bytes than their count declares are read only as far as their valid data
/// goes. streamPath is compared with the event path converted to lower case.
uint64_t takeErrorSamples(const QMEvent& event, const std::string& streamPath, uint64_t wanted, ErrorStatistics& stats);

}  // namespace quelmar

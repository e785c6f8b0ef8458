#pragma once
// The remaining-time estimate of a running sweep, shared between the worker, which
// counts it down per completed point, and the API thread's new-data check, which
// extrapolates it between points.
#include <chrono>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

namespace quelmar {
namespace impl {

/// Every member is guarded by the one mutex, so each method may be called from the
/// worker and from an API thread; none holds the mutex beyond its return, and none
/// throws. Seconds throughout.
class SweepRemainingTime {
 public:
  using Clock = std::chrono::steady_clock;

  /// Worker, at the start of each sweep: the whole estimate remains. Outside AWG
  /// control the speed correction starts over as well.
  void restart(double estimate, bool awgControl);
  /// Worker: subtracts the estimated time of each newly completed point, in order,
  /// and never goes below zero.
  void countDown(const std::vector<double>& pointSeconds);
  /// Worker, after countDown: the value to publish. Outside AWG control the estimate
  /// is scaled by how much slower (or faster) than estimated the sweep has run so far.
  double publishAfterStep(bool awgControl, double estimatedSweepTime);
  /// API thread (new-data check): the remaining time less the whole seconds since
  /// the last update, on every kPollsPerRefresh-th call of a running sweep without
  /// AWG control; nothing otherwise.
  std::optional<double> extrapolate(bool awgControl, bool finished);

  /// Calls of extrapolate per refresh: the new-data check is polled often, and a
  /// refresh writes the remainingtime parameter.
  static constexpr uint64_t kPollsPerRefresh = 11;

 private:
  double m_remaining = std::numeric_limits<double>::quiet_NaN();
  double m_factor = 1.0;  ///< measured over estimated duration of the sweep so far
  uint64_t m_pollCount = 0;
  Clock::time_point m_sweepStart{};
  Clock::time_point m_lastUpdate{};
  mutable std::mutex m_mutex;
};

}  // namespace impl
}  // namespace quelmar

#include "SweeperRemainingTime.h"

#include <cmath>

namespace quelmar {
namespace impl {

namespace {

// The speed correction is learned only once the sweep has run this long and this much
// of its estimated time is done, so that the start-up and the first few points, which
// are not typical of the sweep, do not skew it.
constexpr std::chrono::seconds kCorrectionAfter{11};
constexpr double kCorrectionAfterEstimatedSeconds = 10;

constexpr int64_t kNanosecondsPerSecond = 1000000000;

}  // namespace

void SweepRemainingTime::restart(double estimate, bool awgControl) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_remaining = estimate;
  if (!awgControl) {
    m_factor = 1;
    m_sweepStart = m_lastUpdate = Clock::now();
  }
}

void SweepRemainingTime::countDown(const std::vector<double>& pointSeconds) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const double seconds : pointSeconds) m_remaining -= seconds;
  if (m_remaining < 0) m_remaining = 0;
}

double SweepRemainingTime::publishAfterStep(bool awgControl, double estimatedSweepTime) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // An AWG-driven sweep runs at the AWG's pace: the estimate needs no correction.
  if (awgControl) return m_remaining;
  const Clock::time_point now = Clock::now();
  m_lastUpdate = now;
  double factor = m_factor;
  if (now - m_sweepStart >= kCorrectionAfter) {
    const double done = estimatedSweepTime - m_remaining;
    if (done > kCorrectionAfterEstimatedSeconds) {
      const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - m_sweepStart);
      factor = static_cast<double>(elapsed.count()) / done;
      m_factor = factor;
    }
  }
  m_pollCount = 0;
  return m_remaining * factor;
}

std::optional<double> SweepRemainingTime::extrapolate(bool awgControl, bool finished) {
  std::optional<double> result;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!awgControl && !finished && m_pollCount >= kPollsPerRefresh) {
    if (!std::isnan(m_remaining)) {
      const auto elapsed = Clock::now() - m_lastUpdate;
      // Whole seconds: the integer division truncates before the conversion.
      const double seconds = static_cast<double>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / kNanosecondsPerSecond);
      if (m_remaining > seconds) result = m_remaining * m_factor - seconds;
    }
    m_pollCount = 0;
  }
  ++m_pollCount;
  return result;
}

}  // namespace impl
}  // namespace quelmar

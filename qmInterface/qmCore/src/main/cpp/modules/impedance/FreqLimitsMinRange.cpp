#include "FreqLimitsMinRange.h"

#include "Filter.h"
#include "ImpedanceCalibration.h"
#include "QMLog.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <utility>

namespace quelmar {
namespace impl {

namespace {

// Ranges are stored in single precision, the limit tables in double.
constexpr double kRangeMatchTolerance = 1e-9;  // A
// A row of range 0 after rows in use stands for the band below the last limit, which
// belongs to the smallest range.
constexpr double kSmallestRange = 1e-7;  // A
constexpr double kMinPointsPerDecade = 25;
constexpr double kFlatFraction = 0.9996;
constexpr size_t kSmoothingWindow = 5;

double traceRange(const CalibTrace& trace) {
  return trace.currentRanges.empty() ? std::numeric_limits<double>::quiet_NaN()
                                     : static_cast<double>(trace.currentRanges.back());
}

bool sameRange(double a, double b) { return std::abs(a - b) < kRangeMatchTolerance; }

// Each range is paired with its decade neighbour (0.01 A with 0.001 A, 1e-4 A with 1e-5 A,
// 1e-7 A with 1e-6 A): a compensation measures only one of a pair.
double partnerRange(double range) {
  const double decade = std::trunc(std::abs(std::log10(range)) + 0.5);
  return std::fmod(decade, 2.0) == 1.0 ? 10 * range : range / 10;
}

// The trace to measure range's limit with, searched from `first` on: the range's own
// trace when it comes before the ranges drop below it, else its partner's.
std::optional<size_t> findLimitTrace(const std::vector<CalibTrace>& traces, size_t first, double range,
                                     double partner) {
  for (size_t j = first; j < traces.size(); ++j) {
    const double t = traceRange(traces[j]);
    if (sameRange(t, range)) return j;
    if (j + 1 == traces.size() || t < 0.9 * range) {
      if (j > 0 && sameRange(traceRange(traces[j - 1]), partner)) return j - 1;
      if (sameRange(t, partner)) return j;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

void setLimitFrequency(std::complex<double>& row, double frequency) { row = {row.real(), frequency}; }

void logLimitChange(double range, double oldLimit, double newLimit) {
  QM_LOG(logging::debug) << "Range = " << range << "A. Old LimitFreq = " << oldLimit << "Hz, new LimitFreq = "
                         << newLimit << "Hz.";
}

// Fewer points would not resolve where a load starts to fall.
bool enoughPointsPerDecade(const CalibTraces& calibration) {
  if ((std::log10(calibration.stop) - std::log10(calibration.start)) * kMinPointsPerDecade >
      static_cast<double>(calibration.points)) {
    QM_LOG(logging::warning) << "Not enough points (need 25pts/decade minimum) are measured to execute "
                                "findFreqLimitsMinRange. "
                             << "Use standard limits in Cal Data.";
    return false;
  }
  return true;
}

// Moves the limits of row i (range) to the measured limit: the upper limit of the
// range (row i - 1), and its lower limit (row i) as well when the measured one lies
// below that. False when it would even pass the next row's limit: then the set-up, not
// the range, limited the bandwidth, and no limit may be trusted.
bool applyMeasuredLimit(CalibComplexList& limits, size_t i, double range, double limit) {
  const double previousLimit = limits[i - 1].imag();
  if (limit < limits[i].imag()) {
    QM_LOG(logging::warning) << "Frequency Limit for setting minimum current range for range " << range
                             << "A lays below frequency limit of next smaller minimum current range.";
    if (i + 1 >= limits.size() || !(limit >= limits[i + 1].imag())) {
      QM_LOG(logging::warning) << "Seems like a strong low pass efffect was measured during compensation. "
                               << "Will not change limit frequencies.";
      return false;
    }
    setLimitFrequency(limits[i], limit);
  }
  setLimitFrequency(limits[i - 1], limit);
  logLimitChange(range, previousLimit, limit);
  return true;
}

}  // namespace

bool findFreqLimitsMinRange(CalibTraces& calibration, bool twoTerminal, double freqStop) {
  if (!enoughPointsPerDecade(calibration)) return false;
  CalibComplexList& table = twoTerminal ? calibration.freqLimit2T : calibration.freqLimit4T;
  CalibComplexList limits = table;
  if (limits.size() < 2) return false;

  size_t searchStart = 0;
  std::optional<std::pair<size_t, double>> cached;  // (trace, its limit)
  bool changed = false;
  for (size_t i = 1; i < limits.size(); ++i) {
    const double previousLimit = limits[i - 1].imag();
    double range = limits[i].real();
    if (previousLimit == 0 && range == 0) break;
    if (range == 0 && previousLimit > 0) range = kSmallestRange;
    if (limits[i].imag() >= freqStop) {
      QM_LOG(logging::warning) << "Compensated range does not cover frequency range in which " << range
                               << "A is minimum range. Keep std. Limit Freq.";
      continue;
    }
    const double partner = partnerRange(range);
    QM_LOG(logging::status) << "Search freq limit for setting minimum current range for range = " << range
                            << " A and partnerRange = " << partner << "A.";
    const std::optional<size_t> match = findLimitTrace(calibration.traces, searchStart, range, partner);
    if (!match) {
      QM_LOG(logging::warning) << "No matching trace was found for current range " << range
                               << "A. Keep original limit.";
      continue;
    }
    // A trace serves consecutive rows with the limit of its first row.
    if (!cached || cached->first != *match) {
      const CalibTrace& trace = calibration.traces[*match];
      cached = std::make_pair(*match, computeFreqLimitsMinRange(trace.loadTrace, trace.frequency, previousLimit));
    }
    searchStart = *match;
    const double limit = cached->second;
    if (limit < limits[i].imag() || limit < previousLimit) {
      if (!applyMeasuredLimit(limits, i, range, limit)) return false;
      changed = true;
    } else {
      QM_LOG(logging::debug) << "Kept original limit (" << previousLimit << "Hz) for range " << range << "A.";
    }
  }
  if (!changed) return false;
  table = limits;
  QM_LOG(logging::debug) << "Swaped Frequencylimits successfully";
  return true;
}

double computeFreqLimitsMinRange(const std::vector<std::complex<double>>& loadValues,
                                 const std::vector<double>& frequencies, double standardLimit) {
  if (loadValues.empty() || loadValues.size() != frequencies.size()) {
    QM_LOG(logging::error) << "ImpedanceModuleImpl::computeFreqLimitsMinRange: input not usable. Return std. "
                              "frequency limit.";
    return standardLimit;
  }
  std::vector<std::complex<double>> smoothed;
  MovingAverageFilter(kSmoothingWindow).filter(loadValues, smoothed);

  std::vector<double> raw;
  std::vector<double> averaged;
  double peak = 0;
  for (size_t i = 0; i < loadValues.size() && frequencies[i] <= standardLimit; ++i) {
    raw.push_back(std::hypot(loadValues[i].real(), loadValues[i].imag()));
    averaged.push_back(std::hypot(smoothed[i].real(), smoothed[i].imag()));
    // A value not measured (NaN) must not become the peak.
    if (averaged.back() > peak) peak = averaged.back();
  }
  // No point below the limit covers no decade either.
  if (raw.empty() || frequencies[raw.size() - 1] / frequencies[0] < 10) {
    QM_LOG(logging::warning) << "Less than 1 decade covered for actual range. Return std. Freq Limit.";
    return standardLimit;
  }
  const int32_t index = ComputeBandwidth::computeIndex(averaged, raw, kFlatFraction * peak, true).second;
  if (index < 0) return standardLimit;
  return frequencies[static_cast<size_t>(index)];
}

}  // namespace impl
}  // namespace quelmar

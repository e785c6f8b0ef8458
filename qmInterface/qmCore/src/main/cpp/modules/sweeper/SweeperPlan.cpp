// The sweep plan: every value in it follows from the parameters and the findings, so
// it can be computed and tested without devices.
#include "SweeperPlan.h"

#include "DemodulatorFilter.h"
#include "HwTimeConstant.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quelmar {

namespace {

// Demodulator filters have orders 1 to this.
constexpr uint64_t kHighestFilterOrder = 8;
// The largest double below 2^64: from here on a count saturates instead of
// overflowing the conversion.
constexpr double kCountSaturation = 18446744073709549568.0;
// No suppression asked for: a factor so large that suppression never limits the bandwidth.
constexpr double kNoSuppressionFactor = 1e9;
// Logarithmic grids clamp the ends so that the logarithm stays finite; the stop's
// floor lies above the start's, so the grid still rises.
constexpr double kLogStartFloor = 1e-15;
constexpr double kLogStopFloor = 1e-12;
// Without bandwidth overlap a point's bandwidth stays within this share of the grid
// step (as the demodulator sees it), so neighbouring points do not overlap.
constexpr double kStepShareWithoutOverlap = 0.5;
// A sinc filter has settled after this many of its windows.
constexpr double kSincSettlingWindows = 2.0;
// Fixed time per point, s, for the estimate only: a fast set is one asynchronous
// write, a synchronous set waits for an echo; each bandwidth mode adds its writes.
constexpr double kFastSetOverhead = 0.015;
constexpr double kSynchronousSetOverhead = 0.1;
constexpr double kManualBandwidthOverhead = 0.005;
constexpr double kFixedBandwidthOverhead = 0.006;
constexpr double kAutoBandwidthOverhead = 0.007;

// Truncation of a non-negative product; NaN and negatives give 0, huge values saturate.
uint64_t truncatedCount(double value) {
  if (!(value > 0)) return 0;
  if (value >= kCountSaturation) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(value);
}

template <class T>
void appendMirrored(std::vector<T>& values) {
  const std::size_t n = values.size();
  values.reserve(2 * n);
  for (std::size_t j = 0; j < n; ++j) values.push_back(values[n - 1 - j]);
}

// Applies op to each vector of the plan indexed by grid index, so that a scan mode
// rearranges them all alike.
template <class Op>
void forEachPointVector(SweepPlan& plan, Op op) {
  op(plan.grid);
  op(plan.bandwidths);
  op(plan.timeConstants);
  op(plan.settlingTimes);
  op(plan.sincPerPoint);
  op(plan.effectiveTimeConstants);
}

// The values of one point that depend on the bandwidth mode.
struct PointBandwidth {
  double bandwidth;
  bool sinc;
};

PointBandwidth pointBandwidth(const SweepPlanInput& in, const DemodulatorFilter& filter, double w,
                              const std::vector<double>& grid, std::size_t i, double x, double harmonic) {
  PointBandwidth result{in.bandwidth, in.fastMode && in.anySinc};
  if (!in.fastMode) return result;
  if (in.bandwidthControl == SWEEP_BANDWIDTH_FIXED) {
    if (x != 0 && in.sincFilter) result.sinc = result.sinc || in.bandwidth > suppressionBandwidth(filter, x, w);
  } else if (in.bandwidthControl == SWEEP_BANDWIDTH_AUTO) {
    result.bandwidth = suppressionBandwidth(filter, x, w);
    if (x < kSincFrequencyLimit && in.sincFilter) {
      result.bandwidth = std::min(kSincFrequencyLimit, x);
      result.sinc = true;
    } else if (!in.bandwidthOverlap && grid.size() >= 2) {
      const double step = i == 0 ? grid[1] - grid[0] : grid[i] - grid[i - 1];
      result.bandwidth = std::min(result.bandwidth, kStepShareWithoutOverlap * step * harmonic);
    }
  }
  return result;
}

}  // namespace

double omegaSuppressionFactor(double omegaSuppression, uint64_t order) {
  if (!(omegaSuppression > 0)) return kNoSuppressionFactor;
  return 1.0 / std::sqrt(std::pow(10.0, omegaSuppression / (10.0 * static_cast<double>(order))) - 1.0);
}

double suppressionBandwidth(const DemodulatorFilter& filter, double f, double w) {
  return filter.bw3dBToNebw(f * w * filter.factor3dB());
}

std::vector<double> bandwidthCeilings(double minTimeConstant, int32_t bandwidthControl, double maxBandwidth) {
  std::vector<double> ceilings;
  for (uint64_t order = 1; order <= kHighestFilterOrder; ++order) {
    const double nebw = DemodulatorFilter(order).timeConstantToNebw(minTimeConstant);
    ceilings.push_back(bandwidthControl == SWEEP_BANDWIDTH_AUTO && nebw > maxBandwidth ? maxBandwidth : nebw);
  }
  return ceilings;
}

std::vector<double> makeGrid(uint64_t n, double start, double stop, bool logMapping) {
  double a = start;
  double b = stop;
  if (logMapping) {
    a = std::log10(std::max(start, kLogStartFloor));
    b = std::log10(std::max(stop, kLogStopFloor));
  }
  std::vector<double> grid;
  grid.reserve(n);
  const double step = n > 1 ? (b - a) / static_cast<double>(n - 1) : 0.0;
  for (uint64_t i = 0; i < n; ++i) {
    const double v = static_cast<double>(i) * step + a;
    grid.push_back(logMapping ? std::pow(10.0, v) : v);
  }
  return grid;
}

std::vector<uint64_t> binaryPointOrder(uint64_t n) {
  // The largest mask 2^j - 1 whose half does not exceed n.
  uint64_t mask = 1;
  while (((mask << 1 | 1) >> 1) <= n) mask = mask << 1 | 1;
  std::vector<uint64_t> order;
  order.reserve(n);
  std::vector<bool> taken(n, false);
  while (order.size() < n) {
    for (uint64_t i = 0; i < n; ++i) {
      if (!taken[i] && (i & mask) == mask) {
        taken[i] = true;
        order.push_back(i);
      }
    }
    mask >>= 1;
  }
  return order;
}

std::vector<uint64_t> buildPointOrder(uint64_t scan, uint64_t n) {
  if (scan == SWEEP_SCAN_BINARY) return binaryPointOrder(n);
  std::vector<uint64_t> order(n);
  for (uint64_t i = 0; i < n; ++i) order[i] = i;
  return order;
}

double pointOverheadTime(bool anyDemodUsed, uint64_t averagingSamples, double minRate, bool fastMode,
                         int32_t bandwidthControl) {
  double overhead = 0;
  if (anyDemodUsed && minRate > 0) overhead += static_cast<double>(averagingSamples) / minRate;
  overhead += fastMode ? kFastSetOverhead : kSynchronousSetOverhead;
  switch (bandwidthControl) {
    case SWEEP_BANDWIDTH_MANUAL: return overhead + kManualBandwidthOverhead;
    case SWEEP_BANDWIDTH_FIXED: return overhead + kFixedBandwidthOverhead;
    default: return overhead + kAutoBandwidthOverhead;
  }
}

uint64_t demodSamplesPerPoint(uint64_t averagingSamples, double averagingTime, double rate, double averagingTc,
                              double effectiveTimeConstant) {
  const uint64_t byTime = truncatedCount(averagingTime * rate);
  // Rounded to the nearest count.
  const uint64_t byTc = truncatedCount(rate * averagingTc * effectiveTimeConstant + 0.5);
  return std::max({uint64_t{1}, averagingSamples, byTime, byTc});
}

SweepPlan makeSweepPlan(const SweepPlanInput& in) {
  const DemodulatorFilter filter(in.filterOrder);
  const std::vector<double> ceilings = bandwidthCeilings(in.minTimeConstant, in.bandwidthControl, in.maxBandwidth);
  // Orders beyond the ceilings' table are refused by the filter model below.
  const double ceiling = in.filterOrder >= 1 && in.filterOrder <= kHighestFilterOrder
                             ? ceilings[in.filterOrder - 1]
                             : std::numeric_limits<double>::infinity();
  const double w = omegaSuppressionFactor(in.omegaSuppression, in.filterOrder);
  const HwTimeConstant hw(in.family);
  const double harmonic = in.harmonicFound ? static_cast<double>(in.minHarmonic) : 1.0;
  const double sincPeriod = in.fastMode ? 0.0 : in.sincPeriod;

  SweepPlan plan;
  plan.grid = makeGrid(in.sampleCount, in.start, in.stop, in.logMapping);
  plan.logAutoBandwidth = in.logMapping && in.bandwidthControl == SWEEP_BANDWIDTH_AUTO;
  plan.pointOverhead =
      pointOverheadTime(in.anyDemodUsed, in.averagingSamples, in.minRate, in.fastMode, in.bandwidthControl);

  double estimate = 0;
  for (std::size_t i = 0; i < plan.grid.size(); ++i) {
    const double x = plan.grid[i] * harmonic;  // the frequency the demodulator sees
    const PointBandwidth point = pointBandwidth(in, filter, w, plan.grid, i, x, harmonic);
    const double tc = filter.nebwToTimeConstant(std::min(ceiling, point.bandwidth));
    const double tq = hw.codeToTimeConstant(hw.timeConstantToCode(tc));
    plan.bandwidths.push_back(filter.timeConstantToNebw(tq));
    plan.timeConstants.push_back(tq);
    const double period = x != 0 ? 1.0 / x : 0.0;
    const double window = point.sinc ? period : sincPeriod;
    plan.effectiveTimeConstants.push_back(in.anyDemodUsed ? std::max(window, tq) : 0.0);
    const double fixedSettling =
        std::max({in.boxcarOnGrid ? period * kBoxcarSettlingWindows * static_cast<double>(in.gridBoxcarPeriods) : 0.0,
                  in.boxcarSettling, in.settlingTime});
    plan.settlingTimes.push_back(in.anyDemodUsed
                                     ? std::max(fixedSettling, tq * in.settlingFactor + kSincSettlingWindows * window)
                                     : fixedSettling);
    plan.sincPerPoint.push_back(point.sinc ? 1 : 0);
    estimate += in.averagingTc * plan.effectiveTimeConstants.back() + plan.settlingTimes.back();
  }

  if (in.scan == SWEEP_SCAN_BIDIRECTIONAL) {
    forEachPointVector(plan, [](auto& values) { appendMirrored(values); });
    estimate *= 2;
  } else if (in.scan == SWEEP_SCAN_REVERSE) {
    forEachPointVector(plan, [](auto& values) { std::reverse(values.begin(), values.end()); });
  }
  plan.pointOrder = buildPointOrder(in.scan, plan.grid.size());
  plan.estimatedSweepTime = static_cast<double>(plan.grid.size()) * plan.pointOverhead + estimate;
  return plan;
}

}  // namespace quelmar

#include "BandLimitFilter.h"

#include "QMLog.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quelmar {

namespace {
constexpr double kMaxCutoff = 0.8;  // of the Nyquist frequency: beyond it the design goes unstable
constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kPi = 3.14159265358979323846;

/// Truncation to an unsigned count that saturates instead of being undefined.
uint64_t truncatedCount(double value) {
  if (!(value > 0.0)) {
    return 0;
  }
  if (value >= 18446744073709551616.0) {
    return std::numeric_limits<uint64_t>::max();
  }
  return static_cast<uint64_t>(value);
}

/// |a - b| without overflow for any two signed 64-bit values.
uint64_t distance(int64_t a, int64_t b) {
  const uint64_t d = static_cast<uint64_t>(a) - static_cast<uint64_t>(b);
  return a >= b ? d : (0 - d);
}
}  // namespace

BandLimitFilter::BandLimitFilter(double timeBase, const double* bandwidth)
    : timeBase(timeBase), bandwidth(bandwidth) {}

bool BandLimitFilter::update(tickType t, double x) {
  decimationCounter = decimationCounter + 1 < decimation ? decimationCounter + 1 : 0;
  const double bw = *bandwidth;
  if (!(bw > 0.0)) {
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = x;
    count = 0;
    return true;
  }
  if (!(bw == lastBandwidth)) {
    count = 0;
    lastBandwidth = bw;
  }
  const int64_t step = static_cast<int64_t>(t - lastTime);
  lastTime = t;
  if (distance(sampleInterval, step) >= static_cast<uint64_t>(gapTolerance)) {
    sampleInterval = step;
    count = 0;
    return false;
  }
  if (count == designCount) {
    design();
    ++count;
    // The whole history restarts from this sample, as if the signal had always had its
    // value: an output history from before the design (made with other or no
    // coefficients) would ring on long after settling and cross the level by itself.
    x2 = x;
    x1 = x;
    y2 = x;
    y1 = x;
    return false;
  }
  const bool valid = count > settleCount;
  if (!valid) {
    ++count;
  }
  const double y = ((b1 * x1 + b0 * x) + b2 * x2) - a1 * y1 - a2 * y2;
  x2 = x1;
  x1 = x;
  y2 = y1;
  y1 = y;
  return valid;
}

void BandLimitFilter::design() {
  const double bw = *bandwidth;
  if (!(bw > 0.0)) {
    decimation = 1;
    return;
  }
  double c = (bw * (2.0 * static_cast<double>(static_cast<uint64_t>(sampleInterval)))) * timeBase;
  if (c >= kMaxCutoff) {
    QM_LOG(logging::warning)
        << "Bandwidth should be smaller than the 0.8 * Nyquist frequency to avoid instabilities.Will clamp the value.";
    c = kMaxCutoff;
  }
  if (c > 0.0) {
    inverseCutoff = truncatedCount(1.0 / c);
    const double k = 2.0 / ((std::tan(c * kPi * 0.5) / kPi) * 2.0 * kPi);
    const double d = k * k + kSqrt2 * k + 1.0;
    b0 = 1.0 / d;
    b1 = 2.0 / d;
    b2 = 1.0 / d;
    a0 = 1.0;
    a1 = 2.0 * (1.0 - k * k) / d;
    a2 = (k * k - kSqrt2 * k + 1.0) / d;
  }
  settleCount = std::max(designCount, std::max<uint64_t>(inverseCutoff, 5));
  // A cut-off without a value (no interval learned, no time base) leaves every output sample in.
  decimation = c > 0.0 ? std::max<uint64_t>(truncatedCount(std::floor(0.25 / c)), 1) : 1;
}

}  // namespace quelmar

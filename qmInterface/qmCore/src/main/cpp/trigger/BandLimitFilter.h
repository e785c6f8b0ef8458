#pragma once
// The second-order low-pass in front of the level-crossing triggers: a Butterworth
// design by the bilinear transform, re-designed whenever the bandwidth or the sample
// interval changes, and trusted only once it has settled.
#include "NodeTypes.h"

#include <cstdint>

namespace quelmar {

class BandLimitFilter {
 public:
  /// bandwidth points at the owner's setting (Hz; 0 or less: pass-through), read at
  /// every sample so that a change reaches the running filter; it must outlive the filter.
  BandLimitFilter(double timeBase, const double* bandwidth);

  /// Feeds the sample x at tick t; true when output() is valid for it.
  bool update(tickType t, double x);
  /// Coefficients, settling count and decimation for the learned interval and the bandwidth.
  void design();
  double output() const { return y1; }

  double timeBase;
  uint64_t designCount = 3;  // count at which the coefficients are computed
  uint64_t settleCount = 3;  // the output is valid once count exceeds it
  uint64_t count = 0;        // samples since the last reset
  uint64_t lastTime = 0;
  int64_t sampleInterval = 1;  // learned sample interval in ticks
  int64_t gapTolerance = 16;   // a step this far from the interval resets the filter
  double lastBandwidth = 0.0;
  uint64_t decimation = 1;  // one low-pass sample per this many
  uint64_t decimationCounter = 0;
  uint64_t inverseCutoff = 0;  // 1 / normalised cut-off, truncated
  double b0 = 0.0, b1 = 0.0, b2 = 0.0, a0 = 0.0, a1 = 0.0, a2 = 0.0;
  double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
  const double* bandwidth;
};

}  // namespace quelmar

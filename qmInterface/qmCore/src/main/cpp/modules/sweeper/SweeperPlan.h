#pragma once
// The sweep plan: grid, per-point bandwidth, time constant, settling time and sinc
// setting, the order of measurement and the time estimate. Pure computations on the
// parameters and on what the preparation found on the devices; any thread.
#include "DeviceFamily.h"

#include <cstdint>
#include <vector>

namespace quelmar {

class DemodulatorFilter;

/// Bandwidth control modes of the sweep.
enum SweepBandwidthControl_enum : int32_t {
  SWEEP_BANDWIDTH_MANUAL = 0,
  SWEEP_BANDWIDTH_FIXED = 1,
  SWEEP_BANDWIDTH_AUTO = 2,
};

/// Scan orders of the sweep.
enum SweepScan_enum : uint64_t {
  SWEEP_SCAN_SEQUENTIAL = 0,
  SWEEP_SCAN_BINARY = 1,
  SWEEP_SCAN_BIDIRECTIONAL = 2,
  SWEEP_SCAN_REVERSE = 3,
};

/// Below this demodulated frequency, Hz, the automatic bandwidth may switch the sinc
/// filter on and settle for a bandwidth no wider than the frequency itself.
constexpr double kSincFrequencyLimit = 50.0;

/// A boxcar has settled after this many of its averaging windows (each the given
/// number of periods of its oscillator).
constexpr double kBoxcarSettlingWindows = 2.0;

/// What the sweep preparation learns of the devices for the plan.
struct SweepFindings {
  double settlingFactor = 0;  ///< time constants needed to settle
  bool anyDemodUsed = false;
  bool anySinc = false;
  bool harmonicFound = false;
  uint64_t minHarmonic = 4294967295u;  ///< above any harmonic until a used demodulator is found
  double minRate = 1e6;                ///< samples per second; only slower demodulators lower it
  bool boxcarOnGrid = false;
  uint64_t gridBoxcarPeriods = 0;
  double boxcarSettling = 0;  ///< settling of boxcars on other oscillators, s
  double sincPeriod = 0;      ///< synchronous mode: longest sinc window of the demodulators, s
};

/// What the plan is computed from: sweep parameters and the preparation's findings.
struct SweepPlanInput : SweepFindings {
  // Parameters.
  uint64_t sampleCount = 100;
  double start = 1000;
  double stop = 1e6;
  bool logMapping = false;
  int32_t bandwidthControl = SWEEP_BANDWIDTH_AUTO;
  uint64_t scan = SWEEP_SCAN_SEQUENTIAL;
  double bandwidth = 100;  ///< the bandwidth member as the bandwidth control left it
  double maxBandwidth = 1.25e6;
  bool bandwidthOverlap = false;
  double omegaSuppression = 60;
  bool sincFilter = false;
  double settlingTime = 0;
  double averagingTc = 5;
  uint64_t averagingSamples = 1;
  // Preparation.
  uint64_t filterOrder = 4;
  double minTimeConstant = 0;
  bool fastMode = false;
  DeviceFamily_enum family = VRZ;  ///< family of the first device, for the time-constant quantisation
};

/// The plan vectors are indexed by grid index and all have the same length N
/// (sampleCount, doubled for the bidirectional scan); pointOrder lists grid indices.
struct SweepPlan {
  std::vector<double> grid;
  std::vector<double> bandwidths;
  std::vector<double> timeConstants;
  std::vector<double> settlingTimes;
  std::vector<uint8_t> sincPerPoint;
  std::vector<double> effectiveTimeConstants;
  std::vector<uint64_t> pointOrder;
  bool logAutoBandwidth = false;
  double pointOverhead = 0;
  /// Averaging and settling of all points plus N times the point overhead, s.
  double estimatedSweepTime = 0;
};

/// Factor W with which W * f is the corner of one filter stage that attenuates f by
/// omegaSuppression dB over order stages; 1e9 when omegaSuppression is not positive.
double omegaSuppressionFactor(double omegaSuppression, uint64_t order);

/// Largest noise-equivalent bandwidth that still suppresses f by the factor W.
double suppressionBandwidth(const DemodulatorFilter& filter, double f, double w);

/// Ceiling per filter order 1 to 8 (index 0 is order 1): the bandwidth of the
/// shortest time constant, limited to maxBandwidth in automatic mode.
std::vector<double> bandwidthCeilings(double minTimeConstant, int32_t bandwidthControl, double maxBandwidth);

/// The n grid values from start to stop, spaced linearly or logarithmically.
std::vector<double> makeGrid(uint64_t n, double start, double stop, bool logMapping);

/// Coarse to fine: first the indices whose low bits are all set, for ever fewer bits.
/// N = 8 gives 7, 3, 1, 5, 0, 2, 4, 6.
std::vector<uint64_t> binaryPointOrder(uint64_t n);

/// The measuring order of N points for a scan mode (binary or 0 .. N-1).
std::vector<uint64_t> buildPointOrder(uint64_t scan, uint64_t n);

/// Fixed time per point, s. A minimal rate that is not positive adds no averaging
/// term instead of dividing by it.
double pointOverheadTime(bool anyDemodUsed, uint64_t averagingSamples, double minRate, bool fastMode,
                         int32_t bandwidthControl);

/// Samples a demodulator collects per point at the given rate; at least 1. Rates and
/// products that are NaN or negative count as 0.
uint64_t demodSamplesPerPoint(uint64_t averagingSamples, double averagingTime, double rate, double averagingTc,
                              double effectiveTimeConstant);

/// The whole plan. Throws what the filter model throws for an unknown order and
/// what HwTimeConstant throws for a family without filter clock.
SweepPlan makeSweepPlan(const SweepPlanInput& input);

}  // namespace quelmar

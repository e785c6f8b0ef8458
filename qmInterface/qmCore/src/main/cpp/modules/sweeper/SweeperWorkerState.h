#pragma once
// The state the sweeper's worker keeps between passes, grouped by what it serves. Each
// group says which threads touch it and what guards it; the module holds them as
// private members and tests see them through SweeperModuleImpl::inspect().
#include "CoreNodeTree.h"
#include "SweeperPlan.h"
#include "SweeperTypes.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quelmar {

class EventStatisticsBase;
struct QMEvent;

namespace impl {

/// Poll time-out of the worker: long enough to keep an idle worker from spinning,
/// short enough that queued requests are taken well within a pass's time budget.
constexpr uint32_t kEventPollTimeoutMs = 500;

/// Statistics per lower-cased signal path.
using StatsMap = std::map<std::string, std::shared_ptr<EventStatisticsBase>>;

/// The polled event and the statistics it feeds. Worker thread only.
struct SignalIntake {
  std::shared_ptr<QMEvent> event;      ///< the event of the current pass, as the last poll filled it
  StatsMap statistics;                 ///< one object per path that delivered data since the preparation
  std::set<std::string> ignoredPaths;  ///< paths whose value type has no statistics kind, warned about once
  uint64_t lastDemodTimestamp = 0;     ///< newest demodulator sample; dates the events that carry no time
};

/// What the preparation found on the devices and chose for the sweep; fixed while the
/// sweep runs. Worker thread only.
struct SweepSetup {
  SweepFindings findings;
  uint64_t filterOrder = 1;  ///< the demodulator filter order the sweep runs with
  SweepPlan plan;
};

/// How far the sweep has come through its plan; indexed like the plan. Worker thread only.
struct SweepSchedule {
  int32_t state = SWEEP_STATE_NEXT;      ///< a SweepState_enum
  uint64_t currentPoint = 0;             ///< grid index of the point being set up or settled
  uint64_t armedPointCount = 0;          ///< leading points of the measuring order whose start is known
  uint64_t loopIndex = 0;                ///< sweeps completed since the preparation
  std::vector<uint64_t> setTimestamps;   ///< device tick at which each point took effect; 0 unknown
  std::vector<uint64_t> nextTimestamps;  ///< first device tick after each point's settling time
  std::vector<uint8_t> pointSkipped;     ///< 1: the AWG stepped past the point without the stream showing it

  /// Empty timing records for a new plan of `points` points.
  void restart(std::size_t points) {
    setTimestamps.assign(points, 0);
    nextTimestamps.assign(points, 0);
    pointSkipped.assign(points, 0);
  }
  /// Forgets every point's timing, for the next loop of the same plan.
  void clearPointTimes() {
    std::fill(setTimestamps.begin(), setTimestamps.end(), 0);
    std::fill(nextTimestamps.begin(), nextTimestamps.end(), 0);
    std::fill(pointSkipped.begin(), pointSkipped.end(), 0);
  }
};

/// What the demodulators and the grid node were last set to, so that a point writes
/// only what changes. Worker thread only.
struct AppliedSettings {
  double gridValue = 0;  ///< the grid value last written, or read from the device at the preparation
  /// The time constant last written to every used demodulator; NaN forces the next write.
  double timeConstant = std::numeric_limits<double>::quiet_NaN();
  bool sincOn = false;  ///< the used demodulators' sinc filters are on
};

/// Edges of the trigger input in an AWG-driven sweep. Worker thread only.
struct TriggerState {
  uint32_t lastBits = 0;       ///< trigger bits of the newest record seen, to find rising edges across events
  uint64_t lastTimestamp = 0;  ///< newest record seen; older events were handled already
};

/// The swept oscillator's own frequency node, which confirms a new point in fast mode.
/// Worker thread only.
struct GridFeedback {
  uint64_t oscIndex = 0;     ///< the N of the grid node oscs/N/freq
  bool eventSeen = false;    ///< the grid node reported a value since the point was set
  double expectedValue = 0;  ///< the frequency a sample must show to confirm the point
};

/// How the subscribed impedance channels range their inputs, read at the preparation.
/// Worker thread only.
struct ImpedanceRanging {
  bool autoRangeUsed = false;       ///< some channel ranges automatically (any mode)
  bool autoRangeOn = false;         ///< some channel ranges automatically at every step
  bool twoTerminal = false;         ///< some channel measures in two-terminal mode
  bool currentInputsDirect = true;  ///< every current input select is a direct input (its range may be stepped)
  bool voltageInputsDirect = true;  ///< every voltage input select is a direct input (its range may be stepped)
  /// (range, frequency) per current range: above the frequency the input needs at least that range.
  std::vector<std::pair<double, double>> frequencyLimits;
};

/// The result waves, one node per signal path.
struct SweepResults {
  /// The worker's. While the sweep is finished an API read swaps it away, so then
  /// both sides hold finishedMutex.
  CoreNodeTree current;
  /// The worker's results handed to a reader; guarded by the module base's transfer mutex.
  CoreNodeTree transfer;
  std::mutex finishedMutex;
};

/// Progress that API threads read without a lock.
struct SweepProgress {
  std::atomic<uint64_t> stepIndex{0};   ///< leading points of the measuring order every counted signal completed
  std::atomic<uint64_t> pointCount{0};  ///< points per sweep
  /// Worker: end of the newest completed point. The new-data check bumps it to
  /// announce a new remaining time.
  std::atomic<uint64_t> resultTimestamp{0};
};

}  // namespace impl
}  // namespace quelmar

// One pass of the sweep's state machine per call: choose a point, set it, wait until
// the devices show it, feed the samples after its settling time to the statistics
// and turn every completed point into result rows.
#include "SweeperModuleImpl.h"

#include "EventStatistics.h"
#include "ModuleSave.h"
#include "QMEvent.h"
#include "QMException.h"
#include "QMLog.h"
#include "SampleRecords.h"
#include "SweeperEventData.h"

#include <boost/algorithm/string/predicate.hpp>

#include <algorithm>
#include <cmath>
#include <thread>

namespace quelmar {
namespace impl {

namespace {
// Upper bound in milliseconds for each event poll, so run returns regularly to serve requests and
// reads.
constexpr uint32_t kPollTimeoutMs = 500;
}  // namespace

// Resolves the statistics' device index. The local fallback object is reset on every out-of-range
// call, so a reference taken earlier sees its fields cleared.
SweepDevice& SweeperModuleImpl::deviceOf(const EventStatisticsBase& stats) {
  // An index out of range means "not controlled": the stand-in has no channels.
  if (stats.deviceIndex < devices.size()) return devices[stats.deviceIndex];
  m_fallbackDevice = SweepDevice();
  return m_fallbackDevice;
}

// One iteration of the worker loop. Saving and reads are served on every iteration, including
// after the sweep has finished, when the loop only sleeps 10 ms instead of polling.
void SweeperModuleImpl::run() {
  handleRequests();
  if (m_clearHistory) clearResultHistory();
  if (finished()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } else {
    pollAndHandleEvent();
  }
  serveSaveAndRead();
}

bool SweeperModuleImpl::ignoreUnknownEvent(const std::string& path, const std::exception& error) {
  // One odd stream must not end the sweep: warn once per path and drop its events.
  if (m_ignoredPaths.insert(path).second) {
    QM_LOG(logging::warning) << error.what() << " Events of '" << path << "' (value type "
                             << eventBuffer->valueType << ") are ignored.";
  }
  // Returning false means the event gets no statistics entry; later events on this path stop early
  // because the path stays in m_ignoredPaths.
  return false;
}

void SweeperModuleImpl::pollAndHandleEvent() {
  connection().pollRawEvent(*eventBuffer, kPollTimeoutMs);
  // Statistics handling starts at the first sample of each newly polled event.
  eventSampleIndex = 0;
  const QMEvent& event = *eventBuffer;
  // An empty poll, for example a timeout, backs off 1 ms without touching the state machine.
  if (event.valueType == 0 || event.count == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return;
  }
  const std::string path = lowerCaseEventPath(event);
  if (m_ignoredPaths.count(path) != 0) return;
  StatsIter_t entry = statsMap.find(path);
  bool haveEntry = entry != statsMap.end();
  if (!haveEntry) {
    try {
      haveEntry = updateStatsList(path, entry);
    } catch (const QMException& e) {
      // Only the unknown-type failure is absorbed; any other exception from updateStatsList still
      // propagates to the caller of run.
      if (e.message() != kUnknownEventType) throw;
      haveEntry = ignoreUnknownEvent(path, e);
    }
  }
  // Events that get no statistics entry can still be the grid node's own feedback while a fast
  // sweep waits for it.
  if (haveEntry) {
    handleStatisticsEvent(path, entry);
  } else if (!gridNode.empty() && sweepState == SWEEP_STATE_FEEDBACK &&
             boost::algorithm::iends_with(path, gridNode)) {
    handleGridFeedback(path);
  }
}

void SweeperModuleImpl::handleStatisticsEvent(const std::string& path, StatsIter_t entry) {
  // Kept alive: a preparation started from here empties the map.
  const std::shared_ptr<EventStatisticsBase> statistics = entry->second;
  EventStatisticsBase& stats = *statistics;
  SweepDevice& device = deviceOf(stats);
  // Statistics without timestamps take the time of the latest demodulator sample, and demodulator
  // events keep that time current.
  if (!stats.timestamped) {
    stats.lastTimestamp = lastDemodTimestamp;
  } else if (eventBuffer->valueType == QM_VALUE_DEMOD_SAMPLE) {
    lastDemodTimestamp = stats.lastTimestamp;
  }
  // Each event advances the per-point cycle by at most one step. NEXT picks a point, SET writes it
  // and selects FEEDBACK in fast mode, ECHO for normal sets or AWG_INDEX. Those states then arm
  // the point, and settlePoints gathers its samples.
  switch (sweepState) {
    case SWEEP_STATE_NEXT:
      if (chooseNextPoint()) setUpPoint(stats, device);
      break;
    case SWEEP_STATE_SET: setUpPoint(stats, device); break;
    case SWEEP_STATE_FEEDBACK:
      if (confirmGridPoint(*eventBuffer, stats.signalIndex, device, gridEventValue)) settlePoints(path, entry, device);
      break;
    case SWEEP_STATE_ECHO: handleEcho(path, entry, device); break;
    case SWEEP_STATE_AWG_INDEX:
      armPointsFromTriggers(device.timeBase);
      settlePoints(path, entry, device);
      break;
    case SWEEP_STATE_SETTLING: settlePoints(path, entry, device); break;
    case SWEEP_STATE_FINISHED: endSweep(); break;
    default: break;
  }
  // In fast mode, impedance suppression is requested again for grid values below 10 once the
  // device's suppression window has passed.
  if (fastMode && !device.imps.empty() && currentPoint < grid.size() && grid[currentPoint] < 10 &&
      stats.lastTimestamp >= device.suppressUntil) {
    enableImpedanceAutoSuppress(device, stats.lastTimestamp);
  }
}

// Picks the grid point for the current step through pointOrder, so points can be visited in any
// order. After the last step it clears all per-point timestamps and skip flags and moves to
// FINISHED.
bool SweeperModuleImpl::chooseNextPoint() {
  if (stepIndex.load() >= grid.size()) {
    std::fill(setTimestamps.begin(), setTimestamps.end(), 0);
    std::fill(nextTimestamps.begin(), nextTimestamps.end(), 0);
    std::fill(pointSkipped.begin(), pointSkipped.end(), 0);
    sweepState = SWEEP_STATE_FINISHED;
    return false;
  }
  currentPoint = pointOrder[stepIndex.load()];
  sweepState = SWEEP_STATE_SET;
  return true;
}

// Prepares every device for currentPoint: recomputes samples per point for each used demodulator,
// sets impedance ranges and per-point settings, then writes the grid value. setGridValue returns
// the next state, and deviceGridValue remembers the value for the next point's comparisons.
void SweeperModuleImpl::setUpPoint(const EventStatisticsBase& stats, SweepDevice& device) {
  for (SweepDevice& entry : devices) {
    entry.frequencyChanged = false;
    for (DemodInfo& demod : entry.demods) {
      if (!demod.used()) continue;
      demod.samplesPerPoint = demodSamplesPerPoint(averagingSamples, averagingTime, demod.rate, averagingTc,
                                                   effectiveTimeConstants[currentPoint]);
    }
  }
  try {
    setUpImpedanceRanges();
  } catch (const QMException&) {
    // The range set-up is an optimisation; the point is measured without it.
  }
  applyPointSettings();
  sweepState = setGridValue();
  deviceGridValue = grid[currentPoint];
  if (fastMode && !device.imps.empty() && stats.lastTimestamp >= device.suppressUntil) {
    enableImpedanceAutoSuppress(device, stats.lastTimestamp);
  }
}

// With current-input auto-ranging, writes the minimum range of the first band whose limit lies
// below the new value, skipping the write when the previous point was in the same band. For
// example, with limits 1e5 and 1e3, value 5e4 selects the 1e3 band; a previous value of 2e4 is
// also above 1e3 and not above 1e5, so nothing is written. A range of 0 is written as 1e-7.
void SweeperModuleImpl::setUpImpedanceRanges() {
  const double value = grid[currentPoint];
  if (impAutoRangeUsed && impCurrentInputsDirect) {
    for (std::size_t k = 0; k < frequencyLimits.size(); ++k) {
      const double limit = frequencyLimits[k].second;
      if (!(value > limit)) continue;
      const bool sameBand = stepIndex.load() != 0 && deviceGridValue > limit &&
                            (k == 0 || !(deviceGridValue > frequencyLimits[k - 1].second));
      if (!sameBand) {
        const double range = frequencyLimits[k].first;
        asyncSetDoubleOnAllDevices("raw/currins/0/rangestep/minrange", range == 0 ? 1e-7 : range);
      }
      break;
    }
  }
  // From the second point on, a range step is triggered on whichever inputs are direct, with a
  // combined trigger when both are.
  if (impAutoRangeOn && stepIndex.load() != 0) {
    if (impCurrentInputsDirect && impVoltageInputsDirect) {
      asyncSetIntOnAllDevices("raw/impedance/rangesteptrigger", 1);
    } else if (impCurrentInputsDirect) {
      asyncSetIntOnAllDevices("currins/0/rangestep/trigger", 1);
    } else if (impVoltageInputsDirect) {
      asyncSetIntOnAllDevices("sigins/0/rangestep/trigger", 1);
    }
  }
}

void SweeperModuleImpl::applyPointSettings() {
  // The sinc setting is written only when the current point's flag differs from the active state.
  // Each device is then echoed once.
  if (fastMode && bandwidthControl != 0 && (sincPerPoint[currentPoint] != 0) != sincActive) {
    const bool on = sincPerPoint[currentPoint] != 0;
    for (const SweepDevice& entry : devices) {
      for (std::size_t i = 0; i < entry.demods.size(); ++i) {
        if (entry.demods[i].used()) {
          connection().setInt(devicePath(entry, "demods/" + std::to_string(i) + "/sinc"), on ? 1 : 0);
        }
      }
    }
    for (const SweepDevice& entry : devices) connection().echoDevice(entry.id);
    sincActive = on;
  }
  const double tc = timeConstants[currentPoint];
  // The time constant is rewritten when it differs from the applied one. NaN never compares equal,
  // so a NaN is always written again.
  if (tc != appliedTimeConstant || std::isnan(tc) || std::isnan(appliedTimeConstant)) {
    if (logAutoBandwidth && grid[currentPoint] > deviceGridValue) {
      // Move the oscillator first, so the shorter filter never sees the old frequency.
      asyncSetDoubleOnAllDevices(gridNode, grid[currentPoint] * 1.01);
    }
    for (const SweepDevice& entry : devices) {
      for (std::size_t i = 0; i < entry.demods.size(); ++i) {
        if (entry.demods[i].used()) {
          connection().asyncSetDouble(devicePath(entry, "demods/" + std::to_string(i) + "/timeconstant"), tc);
        }
      }
    }
    appliedTimeConstant = tc;
  }
}

// Writes the grid value and returns the state that waits for it to take effect. AWG sweeps wait
// for triggers, and in trigger mode the AWG steps by itself. Fast sweeps wait for the streamed
// value to match gridEventValue. Normal sweeps set only the first device and wait for the echo of
// all devices.
int32_t SweeperModuleImpl::setGridValue() {
  const double value = grid[currentPoint];
  if (awgControl) {
    if (!awgTriggerSweep) asyncSetDoubleOnAllDevices("raw/awgs/0/sweeps/0/value", value);
    return SWEEP_STATE_AWG_INDEX;
  }
  if (fastMode) {
    // On the first point with auto-ranging, the value is first set 1 % higher, then the range is
    // re-armed before the real value.
    if (impAutoRangeOn && stepIndex.load() == 0) {
      syncSetDoubleOnAllDevices(gridNode, value * 1.01);
      rearmImpedanceAutorange();
    }
    if (sincActive) {
      syncSetDoubleOnAllDevices(gridNode, value);
    } else {
      asyncSetDoubleOnAllDevices(gridNode, value);
    }
    gridEventSeen = false;
    gridEventValue = value;
    return SWEEP_STATE_FEEDBACK;
  }
  if (!devices.empty()) connection().setDouble(devicePath(devices.front(), gridNode), value);
  if (impAutoRangeOn && stepIndex.load() == 0) rearmImpedanceAutorange();
  for (const SweepDevice& entry : devices) connection().echoDevice(entry.id);
  return SWEEP_STATE_ECHO;
}

// After the echo, the first event that carries a timestamp marks when the point was set. Sampling
// may start once the settling time, truncated to device ticks, has passed. The same event then
// goes straight into settlePoints.
void SweeperModuleImpl::handleEcho(const std::string& path, StatsIter_t entry, SweepDevice& device) {
  switch (eventBuffer->valueType) {
    case QM_VALUE_DOUBLE:
    case QM_VALUE_INTEGER:
    case QM_VALUE_SCOPE_WAVE_OLD:
    case QM_VALUE_BYTE_ARRAY:
    case QM_VALUE_TREE_CHANGE: return;  // no timestamp to take the set time from
    default: break;
  }
  uint64_t timestamp = 0;
  if (!firstTimestamp(*eventBuffer, timestamp)) return;
  setTimestamps[currentPoint] = timestamp;
  nextTimestamps[currentPoint] = timestamp + ticksTruncated(settlingTimes[currentPoint], device.timeBase);
  ++armedPointCount;
  sweepState = SWEEP_STATE_SETTLING;
  settlePoints(path, entry, device);
}

}  // namespace impl
}  // namespace quelmar

// Setting up the next point of the plan: its samples per demodulator, its impedance
// ranges, its filter settings and finally the grid value itself, in the way the set
// mode can confirm.
#include "SweeperModuleImpl.h"

#include "EventStatistics.h"
#include "QMException.h"
#include "SweeperNodePaths.h"

#include <cmath>

namespace quelmar {
namespace impl {

bool SweeperModuleImpl::chooseNextPoint() {
  if (m_progress.stepIndex.load() >= m_setup.plan.grid.size()) {
    m_schedule.clearPointTimes();
    m_schedule.state = SWEEP_STATE_FINISHED;
    return false;
  }
  m_schedule.currentPoint = m_setup.plan.pointOrder[m_progress.stepIndex.load()];
  m_schedule.state = SWEEP_STATE_SET;
  return true;
}

void SweeperModuleImpl::setUpPoint(const EventStatisticsBase& stats, SweepDevice& device) {
  const uint64_t point = m_schedule.currentPoint;
  for (SweepDevice& entry : m_devices) {
    entry.frequencyChanged = false;
    for (DemodInfo& demod : entry.demods) {
      if (!demod.used()) continue;
      demod.samplesPerPoint = demodSamplesPerPoint(averagingSamples, averagingTime, demod.rate, averagingTc,
                                                   m_setup.plan.effectiveTimeConstants[point]);
    }
  }
  try {
    setUpImpedanceRanges();
  } catch (const QMException&) {
    // The range set-up is an optimisation; the point is measured without it.
  }
  applySincSetting();
  applyTimeConstant();
  m_schedule.state = setGridValue();
  m_applied.gridValue = m_setup.plan.grid[point];
  if (fastMode && !device.imps.empty() && stats.lastTimestamp >= device.suppressUntil) {
    enableImpedanceAutoSuppress(device, stats.lastTimestamp);
  }
}

void SweeperModuleImpl::applySincSetting() {
  // Only the fast modes with bandwidth control plan the sinc filter per point.
  if (!fastMode || bandwidthControl == SWEEP_BANDWIDTH_MANUAL) return;
  const bool on = m_setup.plan.sincPerPoint[m_schedule.currentPoint] != 0;
  if (on == m_applied.sincOn) return;
  for (const SweepDevice& entry : m_devices) {
    for (std::size_t i = 0; i < entry.demods.size(); ++i) {
      if (entry.demods[i].used()) connection().setInt(devicePath(entry, demodNode(i, "sinc")), on ? 1 : 0);
    }
  }
  // Synchronised: the point must not start before every filter has switched.
  echoAllDevices();
  m_applied.sincOn = on;
}

void SweeperModuleImpl::applyTimeConstant() {
  const uint64_t point = m_schedule.currentPoint;
  const double tc = m_setup.plan.timeConstants[point];
  // NaN on either side never compares equal: written again.
  if (!(tc != m_applied.timeConstant || std::isnan(tc) || std::isnan(m_applied.timeConstant))) return;
  const double value = m_setup.plan.grid[point];
  if (m_setup.plan.logAutoBandwidth && value > m_applied.gridValue) {
    // Move the oscillator first, so the shorter filter never sees the old frequency.
    asyncSetDoubleOnAllDevices(gridNode, value * kSweepNudgeFactor);
  }
  for (const SweepDevice& entry : m_devices) {
    for (std::size_t i = 0; i < entry.demods.size(); ++i) {
      if (entry.demods[i].used()) connection().asyncSetDouble(devicePath(entry, demodNode(i, "timeconstant")), tc);
    }
  }
  m_applied.timeConstant = tc;
}

int32_t SweeperModuleImpl::setGridValue() {
  const double value = m_setup.plan.grid[m_schedule.currentPoint];
  if (awgControl) {
    if (!awgTriggerSweep) asyncSetDoubleOnAllDevices("raw/awgs/0/sweeps/0/value", value);
    return SWEEP_STATE_AWG_INDEX;
  }
  const bool firstStep = m_progress.stepIndex.load() == 0;
  if (fastMode) {
    if (m_impedance.autoRangeOn && firstStep) {
      syncSetDoubleOnAllDevices(gridNode, value * kSweepNudgeFactor);
      rearmImpedanceAutorange();
    }
    if (m_applied.sincOn) {
      syncSetDoubleOnAllDevices(gridNode, value);
    } else {
      asyncSetDoubleOnAllDevices(gridNode, value);
    }
    m_gridFeedback.eventSeen = false;
    m_gridFeedback.expectedValue = value;
    return SWEEP_STATE_FEEDBACK;
  }
  if (!m_devices.empty()) connection().setDouble(devicePath(m_devices.front(), gridNode), value);
  if (m_impedance.autoRangeOn && firstStep) rearmImpedanceAutorange();
  echoAllDevices();
  return SWEEP_STATE_ECHO;
}

}  // namespace impl
}  // namespace quelmar

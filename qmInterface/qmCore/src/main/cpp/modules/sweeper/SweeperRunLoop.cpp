// One pass of the sweep's worker: take the queued requests, poll one event, hand it
// to its signal's statistics through the state machine, serve saves and reads.
#include "SweeperModuleImpl.h"

#include "AppendSupport.h"
#include "EventStatistics.h"
#include "QMEvent.h"
#include "QMLog.h"
#include "SampleRecords.h"
#include "SweeperEventData.h"
#include "SweeperUnknownEventType.h"

#include <boost/algorithm/string/predicate.hpp>

#include <chrono>
#include <thread>

namespace quelmar {
namespace impl {

namespace {

// A finished sweep only serves requests, saves and reads: no need to hurry, but a
// request ends the pause.
constexpr std::chrono::milliseconds kFinishedPause{10};
// An empty poll returned at once: yield before polling again.
constexpr std::chrono::milliseconds kEmptyPollPause{1};
// Below this grid value (Hz) a point can outlast the impedance auto-suppression, so
// it is renewed while the point settles, not only when a point is set.
constexpr double kRenewSuppressionBelowHz = 10;

}  // namespace

void SweeperModuleImpl::run() {
  handleRequests();
  clearHistoryIfRequested();
  if (finished()) {
    pauseIdle(kFinishedPause);
  } else {
    pollAndHandleEvent();
  }
  serveSaveAndRead();
}

void SweeperModuleImpl::pollAndHandleEvent() {
  connection().pollRawEvent(*m_intake.event, kEventPollTimeoutMs);
  const QMEvent& event = *m_intake.event;
  if (!eventHoldsData(event)) {
    std::this_thread::sleep_for(kEmptyPollPause);
    return;
  }
  const std::string path = lowerCaseEventPath(event);
  if (m_intake.ignoredPaths.count(path) != 0) return;
  StatsIter_t entry = m_intake.statistics.find(path);
  bool haveEntry = entry != m_intake.statistics.end();
  if (!haveEntry) haveEntry = addStatisticsOrIgnore(path, entry);
  if (haveEntry) {
    handleStatisticsEvent(path, entry);
  } else if (!gridNode.empty() && m_schedule.state == SWEEP_STATE_FEEDBACK &&
             boost::algorithm::iends_with(path, gridNode)) {
    handleGridFeedback(path);
  }
}

bool SweeperModuleImpl::addStatisticsOrIgnore(const std::string& path, StatsIter_t& entry) {
  try {
    return updateStatsList(path, entry);
  } catch (const SweeperUnknownEventType& e) {
    ignoreUnknownEvent(path, e);
    return false;
  }
}

void SweeperModuleImpl::ignoreUnknownEvent(const std::string& path, const std::exception& error) {
  // One odd stream must not end the sweep: warn once per path and drop its events.
  if (m_intake.ignoredPaths.insert(path).second) {
    QM_LOG(logging::warning) << error.what() << " Events of '" << path << "' (value type "
                             << m_intake.event->valueType << ") are ignored.";
  }
}

SweepDevice& SweeperModuleImpl::deviceOf(const EventStatisticsBase& stats) {
  // An index out of range means "not controlled": the stand-in has no channels.
  if (stats.deviceIndex < m_devices.size()) return m_devices[stats.deviceIndex];
  m_fallbackDevice = SweepDevice();
  return m_fallbackDevice;
}

void SweeperModuleImpl::handleStatisticsEvent(const std::string& path, StatsIter_t entry) {
  // Kept alive: a preparation started from here empties the map.
  const std::shared_ptr<EventStatisticsBase> statistics = entry->second;
  EventStatisticsBase& stats = *statistics;
  SweepDevice& device = deviceOf(stats);
  if (!stats.timestamped) {
    stats.lastTimestamp = m_intake.lastDemodTimestamp;
  } else if (m_intake.event->valueType == QM_VALUE_DEMOD_SAMPLE) {
    m_intake.lastDemodTimestamp = stats.lastTimestamp;
  }
  switch (m_schedule.state) {
    case SWEEP_STATE_NEXT:
      if (chooseNextPoint()) setUpPoint(stats, device);
      break;
    case SWEEP_STATE_SET: setUpPoint(stats, device); break;
    case SWEEP_STATE_FEEDBACK:
      if (confirmGridPoint(*m_intake.event, stats.signalIndex, device, m_gridFeedback.expectedValue)) {
        settlePoints(path, entry, device);
      }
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
  const std::vector<double>& grid = m_setup.plan.grid;
  const uint64_t point = m_schedule.currentPoint;
  if (fastMode && !device.imps.empty() && point < grid.size() && grid[point] < kRenewSuppressionBelowHz &&
      stats.lastTimestamp >= device.suppressUntil) {
    enableImpedanceAutoSuppress(device, stats.lastTimestamp);
  }
}

}  // namespace impl
}  // namespace quelmar

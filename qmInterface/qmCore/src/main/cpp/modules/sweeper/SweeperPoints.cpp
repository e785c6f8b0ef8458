// Completing points: feeding each signal's statistics until its points are full,
// advancing the sweep once every counted signal has finished a step, counting the
// remaining time down, and the end of a sweep: finish, or loop once more.
#include "SweeperModuleImpl.h"

#include "ChunkHeader.h"
#include "EventStatistics.h"
#include "QMEvent.h"
#include "SampleRecords.h"
#include "SweeperNodePaths.h"

#include <algorithm>

namespace quelmar {
namespace impl {

// Looks up the demodulator behind the statistic's signal, for impedance and demodulator samples
// only, and returns the per-point count that setUpPoint stored with demodSamplesPerPoint; any
// other value type, or an index with no demodulator, falls back to averagingSamples.
uint64_t SweeperModuleImpl::samplesNeeded(const EventStatisticsBase& stats, const SweepDevice& device) const {
  const DemodInfo* demod = nullptr;
  const uint32_t type = m_intake.event->valueType;
  if (type == QM_VALUE_IMPEDANCE_SAMPLE) demod = device.impedanceDemodAt(stats.signalIndex);
  if (type == QM_VALUE_DEMOD_SAMPLE) demod = device.demodAt(stats.signalIndex);
  return demod != nullptr ? demod->samplesPerPoint : averagingSamples;
}

// Walks this statistic through the measuring order up to the points armed so far. A skipped point
// is reset and passed without a result. Otherwise processEvent returning false means the point
// still lacks samples, so the loop stops with pointIndex unchanged and the next event resumes
// there. The sweep can only advance when at least one point completed.
void SweeperModuleImpl::settlePoints(const std::string& path, StatsIter_t entry, SweepDevice& device) {
  const std::shared_ptr<EventStatisticsBase> statistics = entry->second;
  EventStatisticsBase& stats = *statistics;
  const std::vector<uint64_t>& pointOrder = m_setup.plan.pointOrder;
  bool completed = false;
  // Both bounds apply, so a statistic never reads a point whose timestamp has not been armed, nor
  // one past the plan.
  while (stats.pointIndex < m_schedule.armedPointCount && stats.pointIndex < pointOrder.size()) {
    const uint64_t p = pointOrder[stats.pointIndex];
    if (m_schedule.pointSkipped[p] != 0) {
      stats.resetPoint();
    } else {
      if (!stats.processEvent(*m_intake.event, m_schedule.nextTimestamps[p], samplesNeeded(stats, device))) break;
      addResultPoint(path, p, entry);
      stats.resetPoint();
      completed = true;
    }
    // Each point starts reading its samples from position 0.
    ++stats.pointIndex;
    stats.position = 0;
  }
  if (completed) advanceSteps(path, stats, device);
}

bool SweeperModuleImpl::countsTowardSteps(const EventStatisticsBase& stats) const {
  // Only kinds that complete points can hold the sweep back; a DIO, scope, string,
  // tree-change, reply or vector stream never completes one.
  if (dynamic_cast<const EventStatistics<qmDemodSample>*>(&stats) != nullptr) {
    // A device index outside the list never holds the sweep back.
    if (stats.deviceIndex >= m_devices.size()) return false;
    const DemodInfo* demod = m_devices[stats.deviceIndex].demodAt(stats.signalIndex);
    return demod != nullptr && demod->subscribed;
  }
  return dynamic_cast<const EventStatistics<double>*>(&stats) != nullptr ||
         dynamic_cast<const EventStatistics<long long>*>(&stats) != nullptr ||
         dynamic_cast<const EventStatistics<CoreImpedanceSample>*>(&stats) != nullptr ||
         dynamic_cast<const EventStatistics<qmAuxInSample>*>(&stats) != nullptr ||
         dynamic_cast<const EventStatistics<CoreCounterSample>*>(&stats) != nullptr;
}

// The step reached is the lowest pointIndex over every counting statistic, capped by
// armedPointCount. Example: armed 5, a demodulator at 4 and an impedance stream at 2 give 2; if
// stepIndex is already 2, nothing happens.
void SweeperModuleImpl::advanceSteps(const std::string& path, const EventStatisticsBase& stats,
                                     SweepDevice& device) {
  const SweepPlan& plan = m_setup.plan;
  uint64_t finishedSteps = m_schedule.armedPointCount;
  for (const auto& other : m_intake.statistics) {
    if (countsTowardSteps(*other.second)) finishedSteps = std::min(finishedSteps, other.second->pointIndex);
  }
  const uint64_t step = m_progress.stepIndex.load();
  if (step >= finishedSteps || finishedSteps > plan.pointOrder.size()) return;
  std::vector<double> pointSeconds;
  // Each finished step counts down its planned seconds; averagingTc 5, effective tc 0.01 s,
  // settling 0.02 s and overhead 0.001 s give 0.071 s.
  for (uint64_t j = step; j < finishedSteps; ++j) {
    const uint64_t q = plan.pointOrder[j];
    pointSeconds.push_back(averagingTc * plan.effectiveTimeConstants[q] + plan.settlingTimes[q] + plan.pointOverhead);
  }
  m_remainingTime.countDown(pointSeconds);
  publishRemainingTime();
  // The armed timestamp of the last finished point becomes the result timestamp.
  m_progress.resultTimestamp.store(m_schedule.nextTimestamps[plan.pointOrder[finishedSteps - 1]]);
  const auto node = m_results.current.find(path);
  if (node != m_results.current.end() && node->second->chunkCount() > 0) {
    node->second->setLastTimestamp(m_progress.resultTimestamp.load());
  }
  // Stored before chooseNextPoint, which reads it to pick the next point or to finish the sweep.
  m_progress.stepIndex.store(finishedSteps);
  m_schedule.state = SWEEP_STATE_NEXT;
  if (chooseNextPoint()) setUpPoint(stats, device);
}

void SweeperModuleImpl::publishRemainingTime() {
  remainingTimeParam->set(m_remainingTime.publishAfterStep(awgControl, m_setup.plan.estimatedSweepTime));
}

// loopIndex rises first, so loopCount 1 finishes after one sweep: 1 is not below 1. The last chunk
// of every non-empty result is marked finished before either branch.
void SweeperModuleImpl::endSweep() {
  ++m_schedule.loopIndex;
  for (auto& entry : m_results.current) {
    if (!entry.second->empty()) entry.second->getLastChunkHeader()->flags |= ChunkHeader::kFlagFinished;
  }
  if (endless || m_schedule.loopIndex < loopCount) {
    startNextLoop();
    return;
  }
  const uint64_t point = m_schedule.currentPoint;
  if (point < m_schedule.nextTimestamps.size()) m_progress.resultTimestamp.store(m_schedule.nextTimestamps[point]);
  setFinished(true);
}

// Rewinds steps, arming, trigger time and every statistic to the first point of the same plan; the
// plan is not rebuilt.
void SweeperModuleImpl::startNextLoop() {
  const std::vector<uint64_t>& pointOrder = m_setup.plan.pointOrder;
  m_progress.stepIndex.store(0);
  m_schedule.currentPoint = pointOrder.empty() ? 0 : pointOrder.front();
  m_schedule.armedPointCount = 0;
  m_triggers.lastTimestamp = 0;
  m_schedule.clearPointTimes();
  for (auto& entry : m_intake.statistics) {
    entry.second->pointIndex = 0;
    entry.second->position = 0;
  }
  if (bandwidthControl == SWEEP_BANDWIDTH_MANUAL) restoreManualFilters();
  if (awgControl) restartAwgSweep();
  m_schedule.state = SWEEP_STATE_NEXT;
  m_remainingTime.restart(m_setup.plan.estimatedSweepTime, awgControl);
  // Each loop writes its own chunk.
  growNodesByOne(m_results.current);
}

// Writes back the order and time constant that summariseDemodulators read, for each subscribed
// demodulator, without waiting for replies.
void SweeperModuleImpl::restoreManualFilters() {
  // Manual mode: the settings read when the sweep was prepared come back.
  for (const SweepDevice& entry : m_devices) {
    for (std::size_t i = 0; i < entry.demods.size(); ++i) {
      const DemodInfo& demod = entry.demods[i];
      if (!demod.subscribed) continue;
      connection().asyncSetInt(devicePath(entry, demodNode(i, "order")), static_cast<int64_t>(demod.order));
      connection().asyncSetDouble(devicePath(entry, demodNode(i, "timeconstant")), demod.timeConstant);
    }
  }
}

}  // namespace impl
}  // namespace quelmar

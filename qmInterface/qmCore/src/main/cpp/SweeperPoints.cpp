// Completing points: feeding each signal's statistics until its points are full,
// advancing the sweep once every counted signal has finished a step, the remaining
// time, the end of a sweep and the frequency feedback of the grid node itself.
#include "SweeperModuleImpl.h"

#include "EventStatistics.h"
#include "QMEvent.h"
#include "QMException.h"
#include "QMLog.h"
#include "SampleRecords.h"

#include <algorithm>
#include <cmath>
#include <regex>

namespace quelmar {
namespace impl {

namespace {
// Set on the last chunk header of each non-empty result node when a loop of the sweep ends.
constexpr uint32_t kChunkFinished = 0x01;
}  // namespace

// Demodulator and impedance events use the samples-per-point of the channel at the signal's index;
// any other event type, or a missing channel, falls back to averagingSamples. The choice follows
// the type of the event currently held in eventBuffer.
uint64_t SweeperModuleImpl::samplesNeeded(const EventStatisticsBase& stats, const SweepDevice& device) const {
  const DemodInfo* demod = nullptr;
  if (eventBuffer->valueType == QM_VALUE_IMPEDANCE_SAMPLE) demod = device.impedanceDemodAt(stats.signalIndex);
  if (eventBuffer->valueType == QM_VALUE_DEMOD_SAMPLE) demod = device.demodAt(stats.signalIndex);
  return demod != nullptr ? demod->samplesPerPoint : averagingSamples;
}

// Walks this signal's points in sweep order, up to the points armed so far. Skipped points are
// passed without data; a point is added to the results only once processEvent reports it full.
// Breaking at the first incomplete point leaves pointIndex there for the next event.
void SweeperModuleImpl::settlePoints(const std::string& path, StatsIter_t entry, SweepDevice& device) {
  // Holds its own reference to the statistics for the whole loop.
  const std::shared_ptr<EventStatisticsBase> statistics = entry->second;
  EventStatisticsBase& stats = *statistics;
  bool completed = false;
  while (stats.pointIndex < armedPointCount && stats.pointIndex < pointOrder.size()) {
    const uint64_t p = pointOrder[stats.pointIndex];
    if (pointSkipped[p] != 0) {
      stats.resetPoint();
    } else {
      if (!stats.processEvent(*eventBuffer, nextTimestamps[p], samplesNeeded(stats, device))) break;
      addResultPoint(path, p, entry);
      stats.resetPoint();
      completed = true;
    }
    ++stats.pointIndex;
    // Each new point starts reading at position zero.
    stats.position = 0;
  }
  // Steps are only re-evaluated when this event completed at least one point.
  if (completed) advanceSteps(path, stats, device);
}

bool SweeperModuleImpl::countsTowardSteps(const EventStatisticsBase& stats) const {
  // Only kinds that complete points can hold the sweep back; a DIO, scope, string,
  // tree-change, reply or vector stream never completes one.
  if (dynamic_cast<const EventStatistics<qmDemodSample>*>(&stats) != nullptr) {
    // Statistics whose device index is out of range never hold the sweep back.
    if (stats.deviceIndex >= devices.size()) return false;
    const DemodInfo* demod = devices[stats.deviceIndex].demodAt(stats.signalIndex);
    // A demodulator stream counts only while that demodulator is subscribed.
    return demod != nullptr && demod->subscribed;
  }
  return dynamic_cast<const EventStatistics<double>*>(&stats) != nullptr ||
         dynamic_cast<const EventStatistics<long long>*>(&stats) != nullptr ||
         dynamic_cast<const EventStatistics<CoreImpedanceSample>*>(&stats) != nullptr ||
         dynamic_cast<const EventStatistics<qmAuxInSample>*>(&stats) != nullptr ||
         dynamic_cast<const EventStatistics<CoreCounterSample>*>(&stats) != nullptr;
}

void SweeperModuleImpl::advanceSteps(const std::string& path, const EventStatisticsBase& stats,
                                     SweepDevice& device) {
  // The sweep may advance to the lowest pointIndex among counting signals, capped at the armed
  // count; e.g. signals at 5 and 3 with 6 points armed give 3 finished steps.
  uint64_t finishedSteps = armedPointCount;
  for (const auto& other : statsMap) {
    if (countsTowardSteps(*other.second)) finishedSteps = std::min(finishedSteps, other.second->pointIndex);
  }
  const uint64_t step = stepIndex.load();
  // Nothing happens when no new step finished or the minimum lies beyond the plan.
  if (step >= finishedSteps || finishedSteps > pointOrder.size()) return;
  {
    std::lock_guard<std::mutex> lock(m_progressMutex);
    for (uint64_t j = step; j < finishedSteps; ++j) {
      const uint64_t q = pointOrder[j];
      // Each newly finished point removes its estimated duration: averagingTc times its effective
      // time constant, plus its settling time and the fixed per-point overhead.
      m_remaining.remaining -= averagingTc * effectiveTimeConstants[q] + settlingTimes[q] + pointOverhead;
    }
    // Clamped so that an estimate overshoot never publishes a negative time.
    if (m_remaining.remaining < 0) m_remaining.remaining = 0;
  }
  publishRemainingTime();
  // The result timestamp becomes the next-timestamp of the last finished point.
  resultTimestamp.store(nextTimestamps[pointOrder[finishedSteps - 1]]);
  const auto node = results.find(path);
  if (node != results.end() && node->second->chunkCount() > 0) node->second->setLastTimestamp(resultTimestamp.load());
  stepIndex.store(finishedSteps);
  sweepState = SWEEP_STATE_NEXT;
  // A new point is set up only when chooseNextPoint finds one.
  if (chooseNextPoint()) setUpPoint(stats, device);
}

// Under AWG control the raw estimate is published; otherwise it is scaled by a factor comparing
// wall time with the estimated work done.
void SweeperModuleImpl::publishRemainingTime() {
  double published = 0;
  {
    std::lock_guard<std::mutex> lock(m_progressMutex);
    if (awgControl) {
      published = m_remaining.remaining;
    } else {
      const Clock::time_point now = Clock::now();
      m_remaining.lastUpdate = now;
      double factor = m_remaining.factor;
      // The factor is recomputed only after 11 s of sweep and more than 10 s of estimated
      // progress; e.g. 30 s elapsed against 20 s estimated done gives 1.5, so 40 s remaining is
      // published as 60 s. Until then the previous factor applies.
      if (now - m_remaining.sweepStart >= std::chrono::seconds(11)) {
        const double done = estimatedSweepTime - m_remaining.remaining;
        if (done > 10) {
          const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - m_remaining.sweepStart);
          factor = static_cast<double>(elapsed.count()) / done;
          m_remaining.factor = factor;
        }
      }
      m_remaining.pollCount = 0;
      published = m_remaining.remaining * factor;
    }
  }
  // The parameter is set after the lock is released.
  remainingTimeParam->set(published);
}

void SweeperModuleImpl::endSweep() {
  // Every non-empty result node gets its last chunk marked finished before deciding whether
  // another loop runs.
  ++loopIndex;
  for (auto& entry : results) {
    if (!entry.second->empty()) entry.second->getLastChunkHeader()->flags |= kChunkFinished;
  }
  // Stops unless endless or loops remain; the final timestamp is taken only when currentPoint
  // indexes the timestamp list.
  if (!(endless || loopIndex < loopCount)) {
    if (currentPoint < nextTimestamps.size()) resultTimestamp.store(nextTimestamps[currentPoint]);
    setFinished(true);
    return;
  }
  // Starting another loop resets step, point, trigger and timestamp bookkeeping and every signal's
  // position, so the loop begins at the first planned point.
  stepIndex.store(0);
  currentPoint = pointOrder.empty() ? 0 : pointOrder.front();
  armedPointCount = 0;
  lastTriggerTimestamp = 0;
  std::fill(setTimestamps.begin(), setTimestamps.end(), 0);
  std::fill(nextTimestamps.begin(), nextTimestamps.end(), 0);
  std::fill(pointSkipped.begin(), pointSkipped.end(), 0);
  for (auto& entry : statsMap) {
    entry.second->pointIndex = 0;
    entry.second->position = 0;
  }
  if (bandwidthControl == 0) {
    // Manual mode: the settings read when the sweep was prepared come back.
    for (const SweepDevice& entry : devices) {
      for (std::size_t i = 0; i < entry.demods.size(); ++i) {
        const DemodInfo& demod = entry.demods[i];
        if (!demod.subscribed) continue;
        const std::string base = "demods/" + std::to_string(i) + "/";
        connection().asyncSetInt(devicePath(entry, base + "order"), static_cast<int64_t>(demod.order));
        connection().asyncSetDouble(devicePath(entry, base + "timeconstant"), demod.timeConstant);
      }
    }
  }
  if (awgControl) restartAwgSweep();
  sweepState = SWEEP_STATE_NEXT;
  {
    std::lock_guard<std::mutex> lock(m_progressMutex);
    m_remaining.remaining = estimatedSweepTime;
    if (!awgControl) {
      m_remaining.factor = 1;
      m_remaining.sweepStart = m_remaining.lastUpdate = Clock::now();
    }
  }
  // Each result node gets one new chunk for the coming loop.
  growNodesByOne(results);
}

void SweeperModuleImpl::handleGridFeedback(const std::string& path) {
  // Matched against the whole path, case-insensitively; group 2 is the device id and group 3 the
  // oscillator digits.
  static const std::regex oscillator("(/(dev[0-9]+)/oscs/([0-9]+)/)freq$", std::regex::icase);
  std::smatch match;
  if (!std::regex_match(path, match, oscillator) || devices.empty()) return;
  const std::string deviceId = match[2].str();
  const std::string digits = match[3].str();
  if (digits.size() > 6) return;  // no device has that many oscillators
  const uint64_t osc = std::stoull(digits);
  std::size_t index = findDevice(deviceId);
  // An unknown device falls back to the first one in the list.
  if (index == devices.size()) index = 0;
  const bool result = confirmGridPoint(*eventBuffer, osc, devices[index], gridEventValue);
  QM_LOG(logging::debug) << "Oscillator " << osc << " on device " << deviceId << " result " << (result ? 1 : 0);
}

}  // namespace impl
}  // namespace quelmar

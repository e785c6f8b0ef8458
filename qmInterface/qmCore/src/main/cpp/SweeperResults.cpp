// The sweep's results: completed points become rows of one result wave per signal;
// reads take them from the worker through the read hand-over; progress and remaining
// time for the API threads.
#include "SweeperModuleImpl.h"

#include "CoreSweeperWave.h"
#include "EventStatistics.h"
#include "ModuleHandOver.h"
#include "ModuleSave.h"
#include "QMClientException.h"
#include "QMEvent.h"
#include "QMLog.h"
#include "ResultWaveNodes.h"

#include <cmath>
#include <limits>

namespace quelmar {
namespace impl {

namespace {

// Half and full turn in radians, used by unwrapSignalPhase to detect and undo jumps between
// consecutive phase values.
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Header flag bit that addResultPoint tests to see whether the last chunk already has a
// timestamped header; while it is clear, the next point stamps one.
constexpr uint32_t kHeaderStamped = 0x08;
// Default read hand-over timeout of 8 s, passed through effectiveHandOverTimeout by readSpecifics.
constexpr int64_t kReadTimeoutNs = 8000000000LL;

using SweepNode = qmData<CoreSweeperWave>;

}  // namespace

void SweeperModuleImpl::unwrapSignalPhase(CoreSweeperWave& wave, const std::string& name) {
  const auto found = wave.doubleSignals.find(name);
  if (found == wave.doubleSignals.end()) {
    QM_LOG(logging::error) << "Signal '" << name << "' not found.";
    return;
  }
  double offset = 0;
  double reference = 0;
  for (double& value : found->second) {
    if (std::isnan(value)) continue;
    const double step = value - reference;
    offset += (step < -kPi ? kTwoPi : 0.0) - (step > kPi ? kTwoPi : 0.0);
    reference = value;
    value += offset;
  }
}

// Writes the statistics of one completed point into row gridIndex of the result wave for path,
// creating the node the first time the path appears. An index beyond the grid or the per-point
// timestamps returns silently.
void SweeperModuleImpl::addResultPoint(const std::string& path, uint64_t gridIndex, StatsIter_t stats) {
  const EventStatisticsBase& statistics = *stats->second;
  const uint64_t i = gridIndex;
  if (i >= grid.size() || i >= nextTimestamps.size()) return;
  auto found = results.find(path);
  if (found == results.end()) {
    const std::size_t chunks = firstNodeChunkCount(results);
    auto created = std::make_shared<SweepNode>(true);
    // A signal that appears in the middle of a history gets as many chunks as the others.
    created->setChunkCount(std::max<std::size_t>(chunks, 1));
    created->setChunkedOutput(true);
    created->setTimeBase(devices.empty() ? kSweepDefaultTimeBase : devices.front().timeBase);
    found = results.emplace(path, created).first;
  }
  auto node = std::dynamic_pointer_cast<SweepNode>(found->second);
  if (!node) return;
  // After a history clear a node has no chunks, so one is grown before the last chunk is used.
  if (node->chunkCount() == 0) node->grow(1);
  auto& chunk = node->lastChunk();
  const uint64_t next = nextTimestamps[i];
  // Only the first point of a chunk stamps its header with a timestamp and a generated name. The
  // bandwidth stays NaN until a point sets it.
  if ((chunk.header->flags & kHeaderStamped) == 0) {
    node->setLastChunkHeader(makeTimestampedChunkHeader(next, chunkNameGenerator().nextName(next)));
    chunk.header->bandwidth = kNaN;
  }
  // The changed timestamp and the node's last timestamp move with every point, so readers see the
  // chunk as updated.
  chunk.header->changedtimestamp = next;
  node->setLastTimestamp(next);

  const uint32_t type = eventBuffer->valueType;
  // Bit 0 records phase unwrapping and bit 1 the sinc filter in each new wave.
  const uint8_t flags = static_cast<uint8_t>((phaseUnwrap ? 1 : 0) | (sincFilter ? 2 : 0));
  // Demodulator and impedance samples get their own result layouts; every other value type becomes
  // a plain value result.
  const SweepResultType_enum resultType = type == QM_VALUE_DEMOD_SAMPLE       ? QM_SWEEP_RESULT_DEMOD
                                          : type == QM_VALUE_IMPEDANCE_SAMPLE ? QM_SWEEP_RESULT_IMPEDANCE
                                                                              : QM_SWEEP_RESULT_VALUE;
  // A chunk holds one wave sized to the whole grid, so each point fills its own row i rather than
  // appending.
  if (chunk.samples.empty()) {
    chunk.samples.emplace_back(resultType, grid.size(), flags, static_cast<uint8_t>(scan),
                               static_cast<uint8_t>(bandwidthControl));
  }
  CoreSweeperWave& wave = chunk.samples.back();
  // Refuses a point when the wave was created for a shorter grid or another sample type, for
  // example after the signal's type changed within one chunk.
  if (i >= wave.samplecount || wave.sampleformat != resultType) {
    QM_LOG(logging::warning) << "Sweep point " << i << " of " << path << " does not fit its result wave.";
    return;
  }
  double bandwidth = i < bandwidths.size() ? bandwidths[i] : kNaN;
  double tc = i < timeConstants.size() ? timeConstants[i] : kNaN;
  // Value results carry only timestamp, elements, grid value and bandwidth. The header bandwidth
  // is NaN when bandwidthControl is 2.
  if (resultType == QM_SWEEP_RESULT_VALUE) {
    chunk.header->bandwidth = bandwidthControl == 2 ? kNaN : bandwidth;
    wave.setValuePoint(statistics.lastTimestamp, statistics.elements, i, grid[i], bandwidth);
    return;
  }
  // With bandwidthControl 0, bandwidth and time constant come from the device's demodulator
  // settings instead of the per-point arrays. An unknown device or channel yields NaN for both.
  if (bandwidthControl == 0) {
    const SweepDevice* entry = statistics.deviceIndex < devices.size() ? &devices[statistics.deviceIndex] : nullptr;
    const DemodInfo* demod = nullptr;
    if (entry != nullptr) {
      demod = resultType == QM_SWEEP_RESULT_DEMOD ? entry->demodAt(statistics.signalIndex)
                                                  : entry->impedanceDemodAt(statistics.signalIndex);
    }
    bandwidth = demod != nullptr ? demod->nebw : kNaN;
    tc = demod != nullptr ? demod->timeConstant : kNaN;
  }
  chunk.header->bandwidth = bandwidthControl == 2 ? kNaN : bandwidth;
  // Missing per-point entries fall back to a set timestamp of 0 and a NaN settling time.
  const uint64_t set = i < setTimestamps.size() ? setTimestamps[i] : 0;
  const double settling = i < settlingTimes.size() ? settlingTimes[i] : kNaN;
  if (resultType == QM_SWEEP_RESULT_DEMOD) {
    wave.setDemodPoint(statistics.lastTimestamp, statistics.elements, set, next, i, grid[i], bandwidth, tc, tc,
                       settling);
    // The whole phase column is unwrapped again after every point, not only the new row.
    if (phaseUnwrap) unwrapSignalPhase(wave, "phase");
  } else {
    wave.setImpedancePoint(statistics.lastTimestamp, statistics.elements, set, next, i, grid[i], bandwidth, tc, tc,
                           settling);
    if (phaseUnwrap) unwrapSignalPhase(wave, "phasez");
  }
}

// Empties every result node by setting its chunk count to 0, then consumes the clear request. The
// results mutex and the parameter mutex are never held together.
void SweeperModuleImpl::clearResultHistory() {
  {
    std::lock_guard<std::mutex> lock(m_resultsMutex);
    for (auto& entry : results) entry.second->setChunkCount(0);
  }
  {
    std::lock_guard<std::recursive_mutex> lock(paramMutex());
    m_clearHistory = false;
  }
  clearHistoryParam->set(int64_t{0});
}

// Hands the results to an API thread. Once the sweep has finished, the caller takes the results
// directly under the results mutex. While it runs, the caller waits for the worker's grantRead to
// swap them into transferResults.
void SweeperModuleImpl::readSpecifics(CoreNodeTree& out) {
  if (finished()) {
    bool clear = false;
    {
      std::lock_guard<std::recursive_mutex> lock(paramMutex());
      clear = m_clearHistory;
      m_clearHistory = false;
      if (clear) {
        // Back to 0 as well: a parameter left at 1 would ignore the next request to clear.
        clearHistoryParam->value = 0;
        clearHistoryParam->markChanged();
      }
    }
    std::lock_guard<std::mutex> lock(m_resultsMutex);
    if (clear) {
      for (auto& entry : results) entry.second->setChunkCount(0);
    }
    out.clear();
    // The caller receives the whole results tree and the module keeps an empty one, so each
    // finished-state read returns the data only once.
    out.swap(results);
    return;
  }
  std::unique_lock<std::mutex> lock(m_transferMutex);
  if (isStopped()) return;
  // The caller's tree and transferResults are swapped in here and swapped back after the wait, so
  // on a timeout both hold what they held before.
  out.swap(transferResults);
  m_transferRequested = true;
  const auto timeout = std::chrono::nanoseconds(effectiveHandOverTimeout(kReadTimeoutNs));
  // The predicate form rechecks m_transferDone after each wake-up, which guards against spurious
  // wake-ups.
  const bool done = m_transferCondition.wait_for(lock, timeout, [this] { return m_transferDone; });
  if (isStopped()) {
    QM_LOG(logging::warning) << "Thread exited during transfer lock of sweeper.";
  } else if (!done) {
    // Withdrawn, so the worker keeps accumulating and the next read gets everything.
    m_transferRequested = false;
    out.swap(transferResults);
    QM_THROW(QMAPIException("Timeout during read."));
  }
  // Reset so the next read waits for a fresh grant instead of returning at once.
  m_transferDone = false;
  out.swap(transferResults);
}

// Worker side of the read hand-over, which does nothing unless a reader is waiting. Saving runs
// outside the transfer mutex, so the request is checked again afterwards: a reader that timed out
// meanwhile has withdrawn it.
void SweeperModuleImpl::grantRead() {
  {
    std::lock_guard<std::mutex> lock(m_transferMutex);
    if (!m_transferRequested) return;
  }
  m_save->saveOnRead(results);
  {
    std::lock_guard<std::mutex> lock(m_transferMutex);
    if (!m_transferRequested) return;
    results.swap(transferResults);
    // After the swap, results holds whatever transferResults held before and is discarded.
    results.clear();
    if (!finished()) {
      // The sweep goes on in a copy of each current chunk; the reader keeps the rest.
      for (const auto& entry : transferResults) results.emplace(entry.first, entry.second->clone());
    }
    m_transferRequested = false;
    m_transferDone = true;
  }
  // Notified after the mutex is released, so the woken reader can take the lock at once.
  m_transferCondition.notify_all();
}

void SweeperModuleImpl::serveSaveAndRead() {
  {
    // A finished-state read swaps the results away under the same mutex.
    std::lock_guard<std::mutex> lock(m_resultsMutex);
    m_save->saveIfRequested(results);
  }
  grantRead();
}

// Fraction of points stepped through, for example 5 of 20 points gives 0.25. A sweep without
// points reports 0 rather than dividing by zero.
double SweeperModuleImpl::progress() {
  const uint64_t points = pointCount.load();
  if (points == 0) return 0.0;
  return static_cast<double>(stepIndex.load()) / static_cast<double>(points);
}

bool SweeperModuleImpl::hasNewData(uint64_t& lastTimestamp) { return checkTimestampChange(lastTimestamp); }

// Besides the timestamp check, publishes the remaining time. While no AWG controls the sweep and
// it has not finished, a publication happens on the first eligible call and then every 11th call.
// Each publication bumps resultTimestamp, so pollers see new data.
bool SweeperModuleImpl::checkTimestampChange(uint64_t& lastSeen) {
  bool awg = false;
  {
    std::lock_guard<std::recursive_mutex> lock(paramMutex());
    awg = awgControlParam->value != 0;
  }
  double publish = kNaN;
  {
    std::lock_guard<std::mutex> lock(m_progressMutex);
    if (!awg && !finished() && m_remaining.pollCount >= 11) {
      if (!std::isnan(m_remaining.remaining)) {
        const auto elapsed = Clock::now() - m_remaining.lastUpdate;
        // The integer division truncates to whole seconds: 2.7 s elapsed counts as 2.
        const double seconds =
            static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 1000000000);
        // Nothing is published once the elapsed time reaches the last estimate, which avoids
        // negative remaining times.
        if (m_remaining.remaining > seconds) {
          publish = m_remaining.remaining * m_remaining.factor - seconds;
          ++resultTimestamp;
        }
      }
      m_remaining.pollCount = 0;
    }
    ++m_remaining.pollCount;
  }
  if (!std::isnan(publish)) remainingTimeParam->set(publish);
  return CoreBaseImpl::checkTimestampChange(lastSeen, resultTimestamp.load());
}

}  // namespace impl
}  // namespace quelmar

// The sweep's results: every completed point becomes a row of its signal's result
// wave, one chunk per sweep, kept as long as the history allows.
#include "SweeperModuleImpl.h"

#include "ChunkHeader.h"
#include "CoreSweeperWave.h"
#include "EventStatistics.h"
#include "QMEvent.h"
#include "QMLog.h"
#include "ResultWaveNodes.h"
#include "SampleRecords.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quelmar {
namespace impl {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Bits of a result wave's flags, for the readers of the wave.
constexpr uint8_t kWavePhaseUnwrapped = 0x1;
constexpr uint8_t kWaveSincFilter = 0x2;

using SweepNode = qmData<CoreSweeperWave>;

// The result node of path, made when the signal has none yet; null when the node
// there is of another kind.
std::shared_ptr<SweepNode> resultNode(CoreNodeTree& results, const std::string& path, double timeBase) {
  auto found = results.find(path);
  if (found == results.end()) {
    const std::size_t chunks = firstNodeChunkCount(results);
    auto created = std::make_shared<SweepNode>(true);
    // A signal that appears in the middle of a history gets as many chunks as the others.
    created->setChunkCount(std::max<std::size_t>(chunks, 1));
    created->setChunkedOutput(true);
    created->setTimeBase(timeBase);
    found = results.emplace(path, created).first;
  }
  return std::dynamic_pointer_cast<SweepNode>(found->second);
}

SweepResultType_enum resultTypeOf(uint32_t valueType) {
  if (valueType == QM_VALUE_DEMOD_SAMPLE) return QM_SWEEP_RESULT_DEMOD;
  if (valueType == QM_VALUE_IMPEDANCE_SAMPLE) return QM_SWEEP_RESULT_IMPEDANCE;
  return QM_SWEEP_RESULT_VALUE;
}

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

void SweeperModuleImpl::addResultPoint(const std::string& path, uint64_t gridIndex, StatsIter_t stats) {
  const uint64_t i = gridIndex;
  if (i >= m_setup.plan.grid.size() || i >= m_schedule.nextTimestamps.size()) return;
  const double timeBase = m_devices.empty() ? kSweepDefaultTimeBase : m_devices.front().timeBase;
  const std::shared_ptr<SweepNode> node = resultNode(m_results.current, path, timeBase);
  if (!node) return;
  if (node->chunkCount() == 0) node->grow(1);
  auto& chunk = node->lastChunk();
  const uint64_t next = m_schedule.nextTimestamps[i];
  if ((chunk.header->flags & ChunkHeader::kFlagOwnHeader) == 0) {
    node->setLastChunkHeader(makeTimestampedChunkHeader(next, chunkNameGenerator().nextName(next)));
    chunk.header->bandwidth = kNaN;
  }
  chunk.header->changedtimestamp = next;
  node->setLastTimestamp(next);

  const SweepResultType_enum resultType = resultTypeOf(m_intake.event->valueType);
  if (chunk.samples.empty()) {
    const auto flags =
        static_cast<uint8_t>((phaseUnwrap ? kWavePhaseUnwrapped : 0) | (sincFilter ? kWaveSincFilter : 0));
    chunk.samples.emplace_back(resultType, m_setup.plan.grid.size(), flags, static_cast<uint8_t>(scan),
                               static_cast<uint8_t>(bandwidthControl));
  }
  CoreSweeperWave& wave = chunk.samples.back();
  if (i >= wave.samplecount || wave.sampleformat != resultType) {
    QM_LOG(logging::warning) << "Sweep point " << i << " of " << path << " does not fit its result wave.";
    return;
  }
  writeResultPoint(wave, *chunk.header, *stats->second, i, resultType);
}

void SweeperModuleImpl::writeResultPoint(CoreSweeperWave& wave, ChunkHeader& header,
                                         const EventStatisticsBase& statistics, uint64_t i,
                                         SweepResultType_enum resultType) {
  const SweepPlan& plan = m_setup.plan;
  double bandwidth = i < plan.bandwidths.size() ? plan.bandwidths[i] : kNaN;
  double tc = i < plan.timeConstants.size() ? plan.timeConstants[i] : kNaN;
  // Automatic mode has a bandwidth per point: no single one describes the chunk.
  const bool perPointBandwidth = bandwidthControl == SWEEP_BANDWIDTH_AUTO;
  if (resultType == QM_SWEEP_RESULT_VALUE) {
    header.bandwidth = perPointBandwidth ? kNaN : bandwidth;
    wave.setValuePoint(statistics.lastTimestamp, statistics.elements, i, plan.grid[i], bandwidth);
    return;
  }
  if (bandwidthControl == SWEEP_BANDWIDTH_MANUAL) {
    // The demodulator's own filter, as the user set it.
    const SweepDevice* entry = statistics.deviceIndex < m_devices.size() ? &m_devices[statistics.deviceIndex] : nullptr;
    const DemodInfo* demod = nullptr;
    if (entry != nullptr) {
      demod = resultType == QM_SWEEP_RESULT_DEMOD ? entry->demodAt(statistics.signalIndex)
                                                  : entry->impedanceDemodAt(statistics.signalIndex);
    }
    bandwidth = demod != nullptr ? demod->nebw : kNaN;
    tc = demod != nullptr ? demod->timeConstant : kNaN;
  }
  header.bandwidth = perPointBandwidth ? kNaN : bandwidth;
  const uint64_t set = i < m_schedule.setTimestamps.size() ? m_schedule.setTimestamps[i] : 0;
  const uint64_t next = m_schedule.nextTimestamps[i];
  const double settling = i < plan.settlingTimes.size() ? plan.settlingTimes[i] : kNaN;
  if (resultType == QM_SWEEP_RESULT_DEMOD) {
    wave.setDemodPoint(statistics.lastTimestamp, statistics.elements, set, next, i, plan.grid[i], bandwidth, tc, tc,
                       settling);
    if (phaseUnwrap) unwrapSignalPhase(wave, "phase");
  } else {
    wave.setImpedancePoint(statistics.lastTimestamp, statistics.elements, set, next, i, plan.grid[i], bandwidth, tc,
                           tc, settling);
    if (phaseUnwrap) unwrapSignalPhase(wave, "phasez");
  }
}

void SweeperModuleImpl::clearHistoryIfRequested() {
  // Taken and acted on under the results' mutex: a read of a finished sweep in between
  // would otherwise get the history uncleared, and the clear would then empty the
  // results that come after it.
  std::lock_guard<std::mutex> lock(m_results.finishedMutex);
  if (!takeClearHistoryRequest(*clearHistoryParam)) return;
  for (auto& entry : m_results.current) entry.second->setChunkCount(0);
}

void SweeperModuleImpl::trimResultHistory() {
  CoreNodeTree& results = m_results.current;
  if (results.empty()) return;
  // A new chunk for the new sweep, unless the last one was never opened by a point.
  bool grow = true;
  for (const auto& entry : results) {
    if (entry.second->empty()) break;
    if ((entry.second->getLastChunkHeader()->flags & ChunkHeader::kFlagOwnHeader) == 0) {
      grow = false;
      break;
    }
  }
  if (grow) growNodesByOne(results);
  const uint64_t limit = static_cast<uint64_t>(std::max<int64_t>(m_historyLength, 0));
  if (firstNodeChunkCount(results) >= limit) {
    for (auto& entry : results) entry.second->setChunkCount(limit);
  }
}

}  // namespace impl
}  // namespace quelmar

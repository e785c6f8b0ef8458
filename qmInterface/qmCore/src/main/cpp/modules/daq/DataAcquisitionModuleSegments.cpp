// The data acquisition module's trigger and segment step: forced and continuous events on
// every call; once per buffer period the low-pass copy, the sample-spacing check, one
// segment per ready trigger event, and the rotation of the input buffers.
#include "DataAcquisitionModuleImpl.h"

#include "DataAcquisitionEngine.h"
#include "DataAcquisitionSignal.h"
#include "DataAcquisitionTriggers.h"
#include "DataResampler.h"
#include "LogThrottle.h"
#include "MetaDataQueues.h"
#include "ModuleParamDouble.h"
#include "ModuleParamInt.h"
#include "PathLevels.h"
#include "QMLog.h"
#include "SampleNodes.h"
#include "TimeTicks.h"
#include "ValueNodes.h"

#include <boost/algorithm/string/predicate.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace quelmar {
namespace impl {

namespace {
// Bounds the buffer-to-duration ratio that sizes the queue of pending frame events: a
// duration of a few ticks against a buffer of seconds would otherwise let the queue
// hold hundreds of millions of events.
constexpr double kMaxFramesPerBuffer = 50000.0;
// How long a finish waits for the FFT worker to pass the last segments on: well within
// the finish's own hand-over limit, and far above what a grid row's spectra take.
constexpr std::chrono::milliseconds kLastSpectraTimeout{2000};
}  // namespace

void DataAcquisitionModuleImpl::processTriggers() {
  if (m_forceTriggerRequest.exchange(false)) m_triggerEvents.push_back(TriggerEvent{m_lastDataTimestamp, 0});
  if (settings.type == 0) runFrameClock();
  if (!m_triggeredState && !m_triggerEvents.empty()) {
    m_triggeredState = true;
    triggeredParam->set(int64_t{1});
  }
  if (periodStepDue()) periodStep(false);
}

void DataAcquisitionModuleImpl::periodStep(bool heldWhole) {
  if (!deviceTimeBaseKnown(timeBase)) {
    QM_LOG_THROTTLED(*m_throttle, logging::warning,
                     "The device's time base is unknown: set 'dataAcquisitionModule/device' to a device ID. No "
                     "segments are recorded until then.");
    endPeriod();
    return;
  }
  copyLowpassSamples();
  checkSampleSpacing();
  const uint64_t limit = segmentsPerStepLimit(static_cast<uint64_t>(std::max<int32_t>(settings.gridRows, 0)),
                                              static_cast<uint64_t>(std::max<int64_t>(m_historyLength, 0)),
                                              settings.gridRepetitions, m_loadFactor);
  const int64_t delayTicks = ticksFromSeconds(settings.delay, timeBase);
  const uint64_t halfMargin = static_cast<uint64_t>(std::max<int64_t>(ticksFromSeconds(bufferMargin, timeBase), 0)) >> 1;
  std::size_t ready = countReadyEvents(m_triggerEvents, delayTicks, halfMargin, m_ringTimestamps[m_ringPosition]);
  if (heldWhole) {
    // The ring waits for data a stream behind the others may still send; at the end no
    // more comes, and a frame the buffers hold whole is as ready as it will ever be.
    const uint64_t gridStep = segmentGridStep(settings, timeBase, sampleSpacingKnown, sampleSpacing);
    const int64_t offset = segmentOffset(settings.gridMode, delayInColumns(settings), gridStep);
    const uint64_t frame =
        saturatingTicksProduct(gridStep, static_cast<uint64_t>(std::max<int32_t>(settings.gridCols, 0)));
    ready = std::max(ready, countHeldEvents(m_triggerEvents, offset, frame, inputsHeldUpTo()));
  }
  if (ready > limit) {
    // The newest ready events are kept.
    const auto surplus = static_cast<std::ptrdiff_t>(ready - limit);
    m_triggerEvents.erase(m_triggerEvents.begin(), m_triggerEvents.begin() + surplus);
    ready = static_cast<std::size_t>(limit);
  }
  if (ready == 0) {
    if (preview && m_grid.gridSegments() == 0 && m_grid.gridsFinished() == 0 && !m_triggerEvents.empty()) {
      makeSegment(m_triggerEvents.front(), true, limit);
    }
  } else {
    makeSegments(ready, false, limit);
  }
  endPeriod();
}

bool DataAcquisitionModuleImpl::smallestOverStreams(const std::function<uint64_t(const qmNode&)>& of,
                                                    uint64_t& smallest) const {
  bool any = false;
  smallest = std::numeric_limits<uint64_t>::max();
  for (const auto& input : m_inputTree) {
    // The low-pass node is filled by the trigger, not by a stream.
    if (boost::algorithm::icontains(input.first, "lowpass") || input.second->chunkCount() == 0) continue;
    any = true;
    smallest = std::min<uint64_t>(smallest, of(*input.second));
  }
  return any;
}

uint64_t DataAcquisitionModuleImpl::inputsHeldUpTo() const {
  uint64_t heldUpTo = 0;
  return smallestOverStreams([](const qmNode& node) { return node.getLastTimestamp(); }, heldUpTo) ? heldUpTo : 0;
}

void DataAcquisitionModuleImpl::completeMeasurement() {
  if (!m_runOpen) return;
  m_runOpen = false;
  if (m_inputTree.empty()) return;
  periodStep(true);
  if (!m_queues->waitUntilPassedOn(kLastSpectraTimeout)) {
    QM_LOG(logging::warning) << "The FFT worker did not pass the last segments on within "
                             << kLastSpectraTimeout.count() << " ms: the finished grids lack them.";
  }
  runGridOutput();
  publishProgress();
}

void DataAcquisitionModuleImpl::runFrameClock() {
  if (!deviceTimeBaseKnown(timeBase)) {
    QM_LOG_THROTTLED(*m_throttle, logging::warning,
                     "The device's time base is unknown: set 'dataAcquisitionModule/device' to a device ID. No "
                     "frames are recorded until then.");
    return;
  }
  // A clock started before the first sample (the data time is then still the one of an
  // earlier run, or 1) cuts frames where no data is; on the exact grid the duration
  // that sizes the frames is known only once the sample spacing has set it.
  if (!m_dataSinceReset || (settings.gridMode == 4 && !sampleSpacingKnown)) return;
  const uint64_t span = continuousFrameSpan(settings, timeBase, spectrumEnable && overlapped, bufferSize);
  if (m_continuousStarted && span != m_continuousSpan) restartFrameClockAfresh();
  if (!m_continuousStarted) {
    m_continuousSpan = span;
    m_continuousStart = m_lastDataTimestamp;
    m_continuousStarted = true;
    return;
  }
  if (m_lastDataTimestamp <= m_continuousStart) return;
  const double perBuffer = settings.duration > 0.0 ? std::min(bufferSize / settings.duration, kMaxFramesPerBuffer)
                                                   : kMaxFramesPerBuffer;
  const uint64_t cap = 2 * std::max<uint64_t>(static_cast<uint64_t>(perBuffer), static_cast<uint64_t>(bufferCount));
  // Frames the cap would drop at once are skipped without making them: a first sample
  // far in the device's time would otherwise make billions of them.
  const uint64_t due = (m_lastDataTimestamp - m_continuousStart - 1) / m_continuousSpan;
  if (due > cap) m_continuousStart += (due - cap) * m_continuousSpan;
  while (m_lastDataTimestamp - m_continuousStart > m_continuousSpan) {
    while (m_triggerEvents.size() > cap) m_triggerEvents.pop_front();
    m_continuousStart += m_continuousSpan;
    m_triggerEvents.push_back(TriggerEvent{m_continuousStart, 0});
  }
}

void DataAcquisitionModuleImpl::restartFrameClockAfresh() {
  // Frames of the old length would overlap those of the new one.
  m_triggerEvents.clear();
  m_continuousStarted = false;
}

bool DataAcquisitionModuleImpl::periodStepDue() {
  m_now = Clock::now();
  return m_now > m_periodDeadline;
}

void DataAcquisitionModuleImpl::copyLowpassSamples() {
  if (device.empty()) return;
  const auto found = m_inputTree.find(lowpassPath());
  if (found == m_inputTree.end()) return;
  auto* lowpass = dynamic_cast<qmData<CoreDouble>*>(found->second.get());
  if (lowpass == nullptr) return;
  for (auto& entry : m_triggerMap) {
    auto& samples = entry.second->lowpassSamples;
    if (samples.empty()) continue;
    auto& chunk = lowpass->lastChunk();
    for (const auto& sample : samples) chunk.samples.push_back(CoreDouble{sample.first, sample.second});
    samples.clear();
  }
}

void DataAcquisitionModuleImpl::checkSampleSpacing() {
  uint64_t spacing = 0;
  if (!smallestOverStreams([](const qmNode& node) { return node.lastChunkMinDelta(); }, spacing)) return;
  if (spacing == 0) {
    QM_LOG(logging::status) << "Rate change detected.";
    return;
  }
  if (sampleSpacingKnown && spacing == sampleSpacing) return;
  sampleSpacingKnown = true;
  sampleSpacing = spacing;
  if (settings.gridMode != 4) return;
  settings.duration = static_cast<double>(spacing * static_cast<uint64_t>(settings.gridCols)) * timeBase;
  QM_LOG(logging::status) << "Updating duration to " << settings.duration << "s (" << sampleSpacing << ")"
                          << " to get samples on grid.";
  durationParam->set(settings.duration);
  // Segments cut on the former grid must not reach the refitted one.
  m_queues->advanceGeneration();
  m_grid.resetGrid();
  if (settings.type == 0) restartFrameClockAfresh();
  adjustBufferSize();
}

void DataAcquisitionModuleImpl::makeSegments(std::size_t count, bool previewPass, uint64_t limit) {
  for (std::size_t i = 0; i < count && !m_triggerEvents.empty(); ++i) {
    makeSegment(m_triggerEvents.front(), previewPass, limit);
    // Removed only once its segment is queued: a failing resampler leaves it for later.
    m_triggerEvents.pop_front();
  }
}

void DataAcquisitionModuleImpl::makeSegment(const TriggerEvent& event, bool previewPass, uint64_t limit) {
  const uint64_t gridStep = segmentGridStep(settings, timeBase, sampleSpacingKnown, sampleSpacing);
  const double delayColumns = delayInColumns(settings);
  const uint64_t gridStart = shiftedTicks(event.timestamp, segmentOffset(settings.gridMode, delayColumns, gridStep));
  const auto cols = static_cast<std::size_t>(std::max<int32_t>(settings.gridCols, 0));
  auto segment = std::make_shared<TriggerMetaData>();
  segment->timestamp = event.timestamp;
  segment->trigger = event.trigger;
  segment->gridStep = gridStep;
  segment->delayColumns = delayColumns;
  const SubscribedNodeMap& table = subscribedNodes();
  for (const auto& input : m_inputTree) {
    const auto entry = table.find(input.first);
    if (entry == table.end()) continue;
    const std::vector<uint64_t> indices = signalIndicesOf(entry->second.sigInfos);
    NodeTrigMetaData& record = getNodeTrigMetaData(*segment, input.first, indices.size(), cols);
    double frequency = 0.0;
    DataResampler resampler(&record, &indices, gridStart, gridStep, cols, settings.gridMode, &frequency, previewPass);
    resampler.resample(*input.second);
    for (const auto& named : entry->second.signals) {
      if (named.second.mode == 0) continue;
      const DataAcquisitionModuleSigInfo& info = DataAcquisitionModuleSigInfo::get(named.second.sigInfo);
      if (!info.fft) continue;
      double timeConstant = std::numeric_limits<double>::quiet_NaN();
      uint64_t order = 0;
      const auto demod = demodIndexFromPath(input.first);
      const auto demods = m_demodInfos.find(getDeviceFromPath(input.first));
      if (demod.first && demods != m_demodInfos.end() && demod.second < demods->second.size()) {
        const DAQDemodSettings& settingsOfDemod = demods->second[static_cast<std::size_t>(demod.second)];
        timeConstant = settingsOfDemod.timeConstant;
        order = static_cast<uint64_t>(std::max<int64_t>(settingsOfDemod.order, 0));
      }
      const uint64_t sourceRow = signalRowOf(indices, info.signalIndex);
      const uint64_t imagRow = info.signalKind == SIGKIND_COMPLEX ? signalRowOf(indices, info.imagSignalIndex) : 0;
      addFFTResult(record, info.signalName, gridStep, sourceRow, imagRow, info.signalKind, input.second->timeBase(),
                   timeConstant, frequency, fftWindow, order);
    }
  }
  m_queues->pushPending(segment, limit);
}

void DataAcquisitionModuleImpl::endPeriod() {
  for (auto& input : m_inputTree) input.second->shiftBuffer();
  m_periodStart = m_periodDeadline;
  m_periodDeadline = m_now + std::chrono::microseconds(static_cast<int64_t>(bufferSize * 1e6));
  m_ringTimestamps[m_ringPosition] = m_lastDataTimestamp;
  m_ringPosition = (m_ringPosition + 1) % m_ringTimestamps.size();
  triggeredParam->set(int64_t{m_triggeredState ? 1 : 0});
  m_triggeredState = false;
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - m_now).count();
  m_loadFactor = nextLoadFactor(m_loadFactor, static_cast<int64_t>(elapsed));
}

}  // namespace impl
}  // namespace quelmar

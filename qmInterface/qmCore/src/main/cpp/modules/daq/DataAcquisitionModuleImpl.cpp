// Construction, thread start, the API slots and the reactions' hooks of the data
// acquisition module.
#include "DataAcquisitionModuleImpl.h"

#include "ChildExceptionSlot.h"
#include "DataAcquisitionTriggers.h"
#include "FFTCalc.h"
#include "FileFormatProperties.h"
#include "LogThrottle.h"
#include "MetaDataQueues.h"
#include "ModuleHelpers.h"
#include "ModuleSave.h"
#include "QMEvent.h"
#include "SaveBackground.h"
#include "TimeTracker.h"

#include <algorithm>
#include <cstdlib>

namespace quelmar {
namespace impl {

namespace {
// Repeated warnings of the loop (no device clock yet) at most this often.
constexpr uint64_t kDeviceWarningIntervalUs = 5000000;
}  // namespace

// An API level of 0 is taken as 1.
DataAcquisitionModuleImpl::DataAcquisitionModuleImpl(ChildExceptionSlot* exceptionSlot, const std::string& host,
                                                     uint16_t port, int apiLevel, const std::string& directory,
                                                     const std::string& sessionName)
    : CoreBaseImpl(kDataAcquisitionModuleName, exceptionSlot, host, port, apiLevel, directory, sessionName),
      DataAcquisitionParams(paramRegistry(), m_clearHistory, m_historyLength),
      m_apiLevel(static_cast<QMAPIVersion_enum>(apiLevel == 0 ? 1 : apiLevel)),
      m_timeTracker(TimeTracker::create()),
      m_queues(std::make_shared<MetaDataQueues>(m_timeTracker)),
      m_now(Clock::now()),
      m_periodStart(m_now),
      m_throttle(std::make_unique<LogThrottle>(m_timeTracker, kDeviceWarningIntervalUs)),
      m_fftCalc(std::make_shared<FFTCalc>(exceptionSlot, m_queues)),
      m_saver(std::make_shared<SaveBackground>(kSaveThreadSWTrigger, exceptionSlot, sessionName)) {
  // Allocated once: the record carries its data inline and every poll reuses it.
  m_event = makeEmptyEvent();
  // The timestamp ring is sized to the buffer count before the first pass.
  resizeTimestampRing(m_ringTimestamps, m_ringPosition, bufferCount);
  // Sets the first period deadline from the period start taken at construction.
  bufferPeriodChanged();
  // Fills the progress atomics, so progress and hasNewData read consistent values before the
  // worker has run.
  publishProgress();
  // The saver is given a callback that restarts a running measurement.
  m_save = std::make_unique<ModuleSave>(m_saver, paramRegistry(), directoryRef(),
                                        kDataAcquisitionModuleName, [this] { resetStateIfRunning(); });
  // Binds the saver to the grid's output tree and to the read hand-over tree.
  bindResult(*m_save, m_grid.outputTree(), m_transfer);
}

DataAcquisitionModuleImpl::~DataAcquisitionModuleImpl() = default;

// The FFT and saver children are added when the worker thread starts, not in the constructor.
void DataAcquisitionModuleImpl::onThreadStart() {
  applyWorkerPriority();
  addChild(m_fftCalc);
  addChild(m_saver);
}

// Only sets the flag; the worker takes it on its next running pass, so several calls before then
// give one forced trigger.
void DataAcquisitionModuleImpl::trigger() { m_forceTriggerRequest.store(true); }

// For example 3 segments, row fill 0.5 and 7 cells give 0.5; not endless, with 1 grid done out of
// 4, that becomes (0.5 + 1) / 4 = 0.375. Cells or count of 0 count as 1.
double dataAcquisitionProgress(uint64_t segments, double rowFill, uint64_t cells, uint64_t gridsDone, uint64_t count,
                               bool endless) {
  double p = (static_cast<double>(segments) + rowFill) / static_cast<double>(std::max<uint64_t>(cells, 1));
  if (!endless) p = (p + static_cast<double>(gridsDone)) / static_cast<double>(std::max<uint64_t>(count, 1));
  return std::min(p, 1.0);
}

// Each atomic is read on its own, so the six values may come from two different worker passes.
double DataAcquisitionModuleImpl::progress() {
  return dataAcquisitionProgress(m_progressSegments.load(), m_progressFill.load(), m_progressCells.load(),
                                 m_progressDone.load(), m_progressCount.load(), m_progressEndless.load());
}

// New data means a changed timestamp of the last segment, as mirrored by publishProgress.
bool DataAcquisitionModuleImpl::hasNewData(uint64_t& lastTimestamp) {
  return checkTimestampChange(lastTimestamp, m_lastSegmentTimestamp.load());
}

void DataAcquisitionModuleImpl::readSpecifics(CoreNodeTree& result) {
  requestResultTransfer(result, m_transfer, "data acquisition module");
}

void DataAcquisitionModuleImpl::onFinish() {
  completeMeasurement();
  // The result is completed while the trigger source is still subscribed; the subscription is
  // dropped afterwards.
  if (!settings.nodePath.empty()) doUnsubscribe(settings.nodePath, SUBSCRIBE_MODULE);
}

void DataAcquisitionModuleImpl::save(const std::string& filename) {
  requestSave(filename);
}

void DataAcquisitionModuleImpl::saveResult(const CoreNodeTree& result, const std::string& fileName,
                                           const FileFormatProperties& properties, const std::string&,
                                           const std::string& second) {
  // The first label argument is ignored and "DAQ" is used in its place.
  m_save->saveResult(result, fileName, properties, "DAQ", second);
}

void DataAcquisitionModuleImpl::restartIfRunning() { resetStateIfRunning(); }

void DataAcquisitionModuleImpl::setFinishedFlag(bool finishedFlag) {
  setFinished(finishedFlag);
  if (finishedFlag) completeMeasurement();
}

void DataAcquisitionModuleImpl::readDevice() {
  // The device family chosen here decides which nodes advance the data timestamp in
  // applyTimestampRule.
  deviceFamily = static_cast<int32_t>(readDeviceType(connection(), device));
  PlaceholderList variables;
  setTemplateVariable(variables, "device", device);
  timeBase = connection().getDouble(substitutePlaceholders(variables, "/$device$/system/properties/timebase"));
}

void DataAcquisitionModuleImpl::applyAutoBandwidth() {
  // Does nothing unless both spectra and automatic bandwidth are enabled; the settings are written
  // to the device one path at a time.
  if (!spectrumEnable || !autoBandwidth) return;
  impl::applyAutoBandwidth(m_demodInfos, frequencySpan,
                           [this](const std::string& path, double value) { connection().setDouble(path, value); });
}

void DataAcquisitionModuleImpl::forceDemodulatorRates() {
  if (!spectrumEnable) return;
  impl::forceDemodulatorRates(m_demodInfos, frequencySpan,
                              [this](const std::string& path, double value) { connection().setDouble(path, value); });
}

// Existing input nodes get the new chunk count, the ring is resized, and the frame clock starts
// again.
void DataAcquisitionModuleImpl::applyBufferCount() {
  for (auto& input : m_inputTree) input.second->setChunkCount(static_cast<std::size_t>(bufferCount));
  resizeTimestampRing(m_ringTimestamps, m_ringPosition, bufferCount);
  m_continuousStarted = false;
}

void DataAcquisitionModuleImpl::bufferPeriodChanged() {
  // The buffer size is in seconds; for example 0.2 gives a deadline 200000 µs after the period
  // start, which does not move here.
  m_periodDeadline = m_periodStart + std::chrono::microseconds(static_cast<int64_t>(bufferSize * 1e6));
}

void DataAcquisitionModuleImpl::restartFrameClock() { m_continuousStarted = false; }

void DataAcquisitionModuleImpl::requestForcedTrigger() { m_forceTriggerRequest.store(true); }

void DataAcquisitionModuleImpl::publishProgress() {
  m_progressSegments.store(m_grid.gridSegments());
  m_progressFill.store(m_grid.rowFillFraction());
  m_progressDone.store(m_grid.gridsDone());
  // Cells are rows × repetitions, with negative rows clamped to 0; a negative count is stored as
  // 0.
  m_progressCells.store(static_cast<uint64_t>(std::max<int32_t>(settings.gridRows, 0)) * settings.gridRepetitions);
  m_progressCount.store(static_cast<uint64_t>(std::max<int64_t>(settings.count, 0)));
  m_progressEndless.store(endless);
  m_lastSegmentTimestamp.store(m_grid.lastSegmentTimestamp());
}

}  // namespace impl
}  // namespace quelmar

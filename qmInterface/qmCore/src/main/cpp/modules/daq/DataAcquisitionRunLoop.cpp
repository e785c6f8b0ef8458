// One pass of the data acquisition module's worker: take the queued requests, clear the
// history when asked, record, cut segments and write grids while running (only drain
// the connection while finished), then serve saves and reads.
#include "DataAcquisitionModuleImpl.h"

#include "DataAcquisitionSignal.h"
#include "DataAcquisitionTriggers.h"
#include "MetaDataQueues.h"
#include "ModuleParamInt.h"
#include "ModuleSave.h"
#include "QMEvent.h"
#include "TimeTracker.h"

#include <algorithm>
#include <thread>

namespace quelmar {
namespace impl {

namespace {

constexpr std::chrono::milliseconds kRunningPauseIdle{1};

}  // namespace

void DataAcquisitionModuleImpl::run() {
  m_timeTracker->updateTime();
  handleRequests();
  clearHistoryIfRequested();
  if (finished()) {
    idlePass();
  } else {
    recordData();
    processTriggers();
    runGridOutput();
    if (!eventHoldsData(*m_event)) std::this_thread::sleep_for(kRunningPauseIdle);
  }
  publishProgress();
  serveSaveAndRead([this](const qmNode& node) { return keptAfterRead(node); }, [this] { resetAfterRead(); });
}

void DataAcquisitionModuleImpl::clearHistoryIfRequested() {
  if (!takeClearHistoryRequest(*clearHistoryParam)) return;
  std::lock_guard<std::mutex> lock(errorMutex());
  CoreNodeTree& output = m_grid.outputTree();
  if (output.empty()) return;
  for (auto& node : output) node.second->setChunkCount(0);
  m_queues->clear();
  m_grid.resetGrid();
}

void DataAcquisitionModuleImpl::idlePass() {
  if (triggeredParam->value != 0) {
    m_triggeredState = false;
    triggeredParam->set(int64_t{0});
  }
  pollWhileFinished(*m_event);
}

GridOutputSettings DataAcquisitionModuleImpl::gridOutputSettings() const {
  const TriggerSettings& s = settings;
  GridOutputSettings out;
  out.rows = static_cast<uint64_t>(std::max<int32_t>(s.gridRows, 1));
  out.cols = static_cast<uint64_t>(std::max<int32_t>(s.gridCols, 1));
  out.repetitions = std::max<uint32_t>(s.gridRepetitions, 1);
  out.rowRepetition = s.gridRowRepetition;
  out.direction = static_cast<uint32_t>(s.gridDirection);
  out.waterfall = waterfall;
  out.overwrite = overwrite;
  out.mode = static_cast<uint32_t>(s.gridMode);
  out.delay = s.delay;
  out.awgControl = awgControl;
  out.endless = endless;
  out.count = static_cast<uint64_t>(std::max<int64_t>(s.count, 1));
  out.historyLength = static_cast<uint64_t>(std::max<int64_t>(m_historyLength, 0));
  out.fftAbsolute = fftAbsolute;
  out.spectrumEnable = spectrumEnable;
  out.spectrumOverlapped = overlapped;
  out.gridOperation = static_cast<uint32_t>(s.gridOperation);
  out.timeBase = timeBase;
  out.lastDataTimestamp = m_lastDataTimestamp;
  return out;
}

bool DataAcquisitionModuleImpl::lookupGridSignals(const std::string& nodePath, std::vector<GridSignal>& signals) {
  const SubscribedNodeMap& table = subscribedNodes();
  const auto found = table.find(nodePath);
  if (found == table.end()) return false;
  const SubscribedNodeEntry& entry = found->second;
  const std::vector<uint64_t> indices = signalIndicesOf(entry.sigInfos);
  // Only what a user asked for is output; the module's own signals (a trigger source
  // that is also recorded) would add a grid nobody subscribed.
  for (const auto& named : entry.signals) {
    if ((named.second.mode & kSignalHeldByUser) == 0) continue;
    const DataAcquisitionModuleSigInfo& info = DataAcquisitionModuleSigInfo::get(named.second.sigInfo);
    GridSignal signal;
    signal.text = named.first;
    signal.signalName = info.signalName;
    signal.fft = info.fft;
    signal.avg = info.avg;
    signal.pwr = info.pwr;
    signal.std = info.std;
    signal.complexSelector = static_cast<int32_t>(info.complexSelector);
    signal.valueRow = signalRowOf(indices, info.signalIndex);
    signals.push_back(signal);
  }
  // The signal table has no order of its own; the output's is fixed by the texts.
  std::sort(signals.begin(), signals.end(),
            [](const GridSignal& a, const GridSignal& b) { return a.text < b.text; });
  return true;
}

void DataAcquisitionModuleImpl::runGridOutput() {
  const bool done = m_grid.assembleGridOutput(
      gridOutputSettings(), [this] { return m_queues->popProcessed(); },
      [this](const std::string& path, std::vector<GridSignal>& signals) { return lookupGridSignals(path, signals); },
      chunkNameGenerator());
  if (!done) return;
  setFinished(true);
  // Ended by its count: the result is complete as it is.
  m_runOpen = false;
}

ReadKeep DataAcquisitionModuleImpl::keptAfterRead(const qmNode& node) const {
  if (node.empty()) return ReadKeep::Nothing;
  // An unfinished grid stays for the next read; a finished one is the reader's alone,
  // unless endless overwrite keeps rewriting the one grid.
  const bool gridFinished = (node.getLastChunkHeader()->flags & ChunkHeader::kFlagFinished) != 0;
  if (gridFinished && !(endless && overwrite)) return ReadKeep::Nothing;
  return finished() ? ReadKeep::EmptyNode : ReadKeep::NewestChunk;
}

void DataAcquisitionModuleImpl::resetAfterRead() {
  if (!finished()) return;
  m_queues->clear();
  m_grid.resetGrid();
}

}  // namespace impl
}  // namespace quelmar

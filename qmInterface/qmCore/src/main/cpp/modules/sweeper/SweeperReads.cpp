// Reads and saves of the sweep's results, and the progress the API threads ask for.
// A read of a running sweep takes the results from the worker through the read
// hand-over; a read of a finished one swaps them away under their mutex.
#include "SweeperModuleImpl.h"

#include "ModuleSave.h"
#include "QMLog.h"

#include <optional>

namespace quelmar {
namespace impl {

void SweeperModuleImpl::readSpecifics(CoreNodeTree& out) {
  if (finished()) {
    readFinished(out);
    return;
  }
  requestResultTransfer(out, m_results.transfer, "sweeper");
}

void SweeperModuleImpl::readFinished(CoreNodeTree& out) {
  // A clear-history set that the worker has not acted on yet still applies to this read.
  std::lock_guard<std::mutex> lock(m_results.finishedMutex);
  if (takeClearHistoryRequest(*clearHistoryParam)) {
    for (auto& entry : m_results.current) entry.second->setChunkCount(0);
  }
  out.clear();
  out.swap(m_results.current);
}

void SweeperModuleImpl::serveSaveAndRead() {
  // The sweep goes on in a copy of each current chunk; the reader keeps the rest.
  CoreBaseImpl::serveSaveAndRead(
      [this](const qmNode&) { return finished() ? ReadKeep::Nothing : ReadKeep::NewestChunk; });
}

double SweeperModuleImpl::progress() {
  const uint64_t points = m_progress.pointCount.load();
  if (points == 0) return 0.0;
  return static_cast<double>(m_progress.stepIndex.load()) / static_cast<double>(points);
}

bool SweeperModuleImpl::hasNewData(uint64_t& lastTimestamp) {
  // The parameter, not the worker's member: this runs on an API thread.
  bool awg = false;
  {
    std::lock_guard<std::recursive_mutex> lock(paramMutex());
    awg = awgControlParam->value != 0;
  }
  const std::optional<double> remaining = m_remainingTime.extrapolate(awg, finished());
  if (remaining) {
    // A new remaining time is new data for the caller.
    ++m_progress.resultTimestamp;
    remainingTimeParam->set(*remaining);
  }
  return CoreBaseImpl::checkTimestampChange(lastTimestamp, m_progress.resultTimestamp.load());
}

}  // namespace impl
}  // namespace quelmar

// What API threads ask of a running recorder: its results through the read hand-over,
// its progress and whether it has new data.
#include "RecorderModuleImpl.h"

#include "RecorderProgress.h"

namespace quelmar {
namespace impl {

void RecorderModuleImpl::readSpecifics(CoreNodeTree& result) { requestResultTransfer(result, m_transfer, "recorder"); }

double RecorderModuleImpl::progress() {
  return recorderProgress(m_progressRows.load(), m_recording.gridRowIndex.load(),
                          m_recording.completedRecordings.load(), m_progressCount.load(), m_progressEndless.load());
}

bool RecorderModuleImpl::hasNewData(uint64_t& lastTimestamp) {
  return checkTimestampChange(lastTimestamp, m_recording.lastResultTimestamp.load());
}

}  // namespace impl
}  // namespace quelmar

/*
 * Keeps a scan position into the message queue valid while messages are popped from its front,
 * using sequence numbers. Corrupted data is reported by logging and then throwing.
 */
#include "SessionRawSeqRD.h"

#include "QMException.h"
#include "QMLog.h"

namespace quelmar {

void SessionRawSeqRDCursor::reset() noexcept {
  valid = false;
  index = 0;
}

void SessionRawSeqRDCursor::update(const SessionRawSeqRDQueue& messages) noexcept {
  if (messages.empty()) {
    index = 0;
    return;
  }
  const uint64_t front = messages.front().sequence;
  if (valid) {
    // Messages popped from the front since the last scan shift every position.
    const uint64_t popped = front - frontSequence;
    // Example: index 5, with the front moved from sequence 100 to 102, gives 3; a pop of 7 gives
    // 0.
    index = index > popped ? index - popped : 0;
  }
  frontSequence = front;
  valid = true;
}

void reportCorruptedData() {
  static const char* const kText =
      "Corrupted data detected in the communication between an API session and the data server.";
  QM_LOG(logging::error) << kText;
  QM_THROW(QMException(kText));
}

}  // namespace quelmar

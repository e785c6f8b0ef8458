#pragma once
// The wait for one transfer that both directions use: block in the I/O context until
// the transfer completes, log once when it outlasts the deadline, and give up at the
// hard limit so a peer that stops reading cannot hang the caller for ever.
#include <chrono>
#include <memory>

namespace quelmar {

class HandleTCPIP;
struct EventHandleTCPIP;

struct TransferTiming {
  std::chrono::milliseconds deadline{10000};   ///< logged as a time-out, the wait goes on
  std::chrono::milliseconds hardLimit{60000};  ///< the wait fails
  std::chrono::milliseconds pollInterval{5};   ///< polling period after the deadline
};

/// Waits until record is done. bufferTimedOut is the buffer's own flag: set when the
/// time-out is logged, cleared (with the recovery line) by a later wait that finds its
/// transfer complete. Returns normally once the record is done; throws
/// QMIOInternalException when the hard limit passes first (the transfer stays
/// outstanding: the session is unusable). Log texts are those of the write direction.
void deadlineWait(HandleTCPIP& handle, const std::shared_ptr<EventHandleTCPIP>& record, bool& bufferTimedOut,
                  const TransferTiming& timing);

}  // namespace quelmar

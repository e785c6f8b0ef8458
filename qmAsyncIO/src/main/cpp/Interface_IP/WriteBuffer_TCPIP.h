#pragma once
// One gathered asynchronous write on the connection's socket and its completion.
#include "DeadlineWait.h"

#include <boost/asio/buffer.hpp>

#include <memory>
#include <string>
#include <vector>

namespace quelmar {

class HandleTCPIP;
struct EventHandleTCPIP;

/// Idle -> pending (writeAsync) -> completed (handler) -> idle (waitAsync). Belongs to
/// the session's thread.
class WriteBuffer_TCPIP {
 public:
  explicit WriteBuffer_TCPIP(const TransferTiming& timing = TransferTiming());
  void setHandle(std::shared_ptr<HandleTCPIP> handle) { m_handle = std::move(handle); }

  /// Starts writing every byte the list describes; the described bytes must stay
  /// untouched until waitAsync returns. Throws QMIOException "Transfer is still
  /// pending!" while an earlier write has not been waited for.
  void writeAsync(const std::vector<boost::asio::const_buffer>& buffers);
  /// Waits for the write (see deadlineWait) and reports its error:
  /// QMIOConnectionResetException for end of stream ("Remote error 2 during
  /// waitAsync() of write.") and reset ("Connection reset by peer."),
  /// QMIOInternalException for any other error and for a write that outlasted the hard
  /// limit. The error stays: waiting again without a new write throws it again.
  void waitAsync();

  bool isPending() const noexcept { return m_pending; }
  /// The write of this buffer has completed (true while idle).
  bool isDone() const noexcept;

 private:
  TransferTiming m_timing;
  bool m_pending = false;
  bool m_timedOut = false;
  std::string m_stuck;  // set when the hard limit passed: the write may still be running
  std::shared_ptr<HandleTCPIP> m_handle;
  std::shared_ptr<EventHandleTCPIP> m_event;
};

}  // namespace quelmar

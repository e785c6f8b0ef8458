#pragma once
// One asynchronous receive buffer of the read pool.
#include "DeadlineWait.h"
#include "StateEngineRD_SessionRaw.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quelmar {

class HandleTCPIP;
struct EventHandleTCPIP;

/// Always held through a shared pointer by the pool; belongs to the session's thread.
class ReadBuffer_TCPIP {
 public:
  ReadBuffer_TCPIP(std::shared_ptr<HandleTCPIP> handle, std::size_t maxSize);
  /// Waits for an outstanding receive to end (cancelling it first), so the I/O library
  /// never writes into freed storage. Never throws: failures are logged.
  ~ReadBuffer_TCPIP();
  ReadBuffer_TCPIP(const ReadBuffer_TCPIP&) = delete;
  ReadBuffer_TCPIP& operator=(const ReadBuffer_TCPIP&) = delete;

  /// Starts one receive of at most size bytes. Throws QMIOException "Transfer is still
  /// pending!" or "Requested a too large data package.".
  void readAsync(std::size_t size);
  /// Takes over the completed receive. Throws QMIOConnectionResetException "Remote
  /// error 2 during waitAsync() of read." when the peer closed the connection and
  /// QMIOInternalException "Read error <value> during waitAsync()." for other errors.
  void waitAsync();
  /// No received bytes any more; storage kept.
  void empty() noexcept;
  /// Places bytes that arrived outside the pool's receives (after the hello line).
  void fill(const uint8_t* bytes, std::size_t count);

  bool isPending() const noexcept { return m_pending; }
  bool isDone() const noexcept;
  std::size_t size() const noexcept { return m_size; }
  std::size_t maxSize() const noexcept { return m_maxSize; }
  /// The received bytes for the decoder; commit the read position afterwards.
  DecodeBuffer view() const noexcept { return DecodeBuffer{m_data.data(), m_size, m_readPosition}; }
  void setReadPosition(std::size_t position) noexcept { m_readPosition = position; }

 private:
  std::vector<uint8_t> m_data;
  std::size_t m_maxSize;
  bool m_pending = false;
  std::size_t m_size = 0;
  bool m_timedOut = false;  // the deadline wait's flag; reads are only waited for once complete
  std::size_t m_readPosition = 0;
  std::shared_ptr<HandleTCPIP> m_handle;
  std::shared_ptr<EventHandleTCPIP> m_event;
};

}  // namespace quelmar

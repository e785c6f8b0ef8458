#pragma once
// The receive side of the session: keeps 13 receives outstanding, takes completed ones
// over strictly in the order they were started, decodes them, and frees each buffer
// once every message pointing into it has been consumed.
#include "ReadBuffer_TCPIP.h"
#include "SessionRawSeqRD.h"
#include "StateEngineRD_SessionRaw.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace quelmar {

class HandleTCPIP;

/// One per session; belongs to the session's thread.
class ReadBufferPool {
 public:
  enum class BufferState { New, Free, Pending, Ready, Held };
  static constexpr std::size_t kReadSize = 0x100000;
  static constexpr std::size_t kPendingLimit = 12;
  /// Read-buffer indexes must stay below the temporary-buffer range.
  static constexpr std::size_t kMaxBuffers = TemporaryBuffers::kBase;

  void setHandle(std::shared_ptr<HandleTCPIP> handle) { m_handle = std::move(handle); }

  /// Releases the buffers whose messages are all consumed and pops released messages
  /// from the front of the queue.
  void releaseConsumed(SessionRawSeqRDQueue& messages, StateEngineRD_SessionRaw& engine);
  /// Starts receives on idle buffers (adding buffers as needed) until 13 are outstanding.
  /// Throws QMIOInternalException when the pool would reach 0x8000 buffers.
  void scheduleReads();
  /// Runs ready handlers, takes over completed receives in start order and decodes them.
  /// Throws the receive errors of ReadBuffer_TCPIP::waitAsync and the decoder's.
  void collect(SessionRawSeqRDQueue& messages, StateEngineRD_SessionRaw& engine);
  /// True while the oldest outstanding receive has not completed, so the next collect
  /// would take nothing over; false also when no receive is outstanding.
  bool awaitingReceive() const noexcept;
  /// Queues bytes received outside the pool (after the hello line) to be decoded first.
  void injectReceived(const uint8_t* bytes, std::size_t count);
  /// Empties the pool; outstanding receives are ended by the buffers' destructors.
  void clear() noexcept;

  std::size_t bufferCount() const noexcept { return m_buffers.size(); }
  BufferState state(std::size_t index) const { return m_states.at(index); }
  std::size_t pendingCount() const noexcept { return m_pendingQueue.size(); }

 private:
  std::size_t addBuffer();
  void startRead(std::size_t index);
  void releaseIndex(uint64_t index, StateEngineRD_SessionRaw& engine);

  std::vector<std::shared_ptr<ReadBuffer_TCPIP>> m_buffers;
  std::vector<BufferState> m_states;
  std::deque<std::size_t> m_pendingQueue;
  std::deque<std::size_t> m_readyQueue;
  std::shared_ptr<HandleTCPIP> m_handle;
  std::size_t m_readSize = kReadSize;
  std::size_t m_pendingLimit = kPendingLimit;
};

}  // namespace quelmar

#pragma once
// One received frame of the data-server session, the scan position of a consumer in
// the receive queue, and the common reaction to a payload shorter than its contents.
#include "MessageCodes.h"

#include <cstdint>
#include <deque>
#include <string>

namespace quelmar {

/// One received frame. The session appends these to the owner's queue in arrival order
/// (IOSessionRaw::read). The payload is not copied: it points into a read buffer or a
/// temporary buffer of the session and stays valid until the message is released.
/// Consumers set kConsumed; the session sets kReleased and then pops released messages
/// from the front of the queue on a later read. Never use a message after its session
/// is deleted.
struct SessionRawSeqRD_t {
  static constexpr uint16_t kConsumed = 1;  ///< set by the consumer that took the message
  static constexpr uint16_t kReleased = 2;  ///< set by the session; payload no longer valid

  uint16_t type = 0;                 ///< message type of the frame
  uint32_t size = 0;                 ///< block bytes at payload; 0 when the frame has no block
  uint16_t ref = 0;                  ///< request reference of the frame
  const uint8_t* payload = nullptr;  ///< the block, or null when size is 0
  std::string path;                  ///< node path of a path frame; empty for raw-block frames
  uint16_t bufferIndex = 0;          ///< buffer the message depends on (< 0x8000 read buffer, else temporary)
  uint16_t flags = 0;                ///< kConsumed, kReleased; higher bits belong to consumers
  uint64_t sequence = 0;             ///< running number within the session, from 0

  /// Whether the frame's type is the given message code.
  bool is(MessageCode code) const noexcept { return type == wireCode(code); }
  bool isConsumed() const noexcept { return (flags & kConsumed) != 0; }
  bool isReleased() const noexcept { return (flags & kReleased) != 0; }
  void setConsumed() noexcept { flags = static_cast<uint16_t>(flags | kConsumed); }
};

using SessionRawSeqRDQueue = std::deque<SessionRawSeqRD_t>;

/// A consumer's scan position in the receive queue: index counts the messages at the
/// front already looked at. Released messages vanish from the front between scans, so
/// update() corrects the index from the sequence numbers. A plain value, used on the
/// thread that owns the queue.
struct SessionRawSeqRDCursor {
  bool valid = false;
  uint64_t frontSequence = 0;
  uint64_t index = 0;

  /// valid false, index 0.
  void reset() noexcept;
  /// Empty queue: index 0. Otherwise, when valid, index drops by the number of messages
  /// popped since the last update (not below 0); frontSequence and valid are then set.
  void update(const SessionRawSeqRDQueue& messages) noexcept;
};

/// Logs at error severity and throws QMException "Corrupted data detected in the
/// communication between an API session and the data server." Called by payload
/// readers that find a message shorter than what they must read.
[[noreturn]] void reportCorruptedData();

}  // namespace quelmar

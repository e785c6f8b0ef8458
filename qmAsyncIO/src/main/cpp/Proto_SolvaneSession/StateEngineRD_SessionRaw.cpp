/*
 * Splits the session's byte stream into messages one buffer at a time, using a state machine whose
 * state, partial header, path and block survive between calls to process. A block that lies wholly
 * in the buffer is handed out as a pointer into it. A block that spans buffers is gathered and
 * handed out from a temporary slot, and that slot's index becomes the message's buffer index.
 * process returns whether a new message references the current buffer, so the caller knows to keep
 * it. Buffers must be passed in stream order.
 */
#include "StateEngineRD_SessionRaw.h"

#include "FrameHeader.h"
#include "MessageCodes.h"
#include "QMException.h"
#include "QMIOExceptions.h"
#include "QMLog.h"

#include <algorithm>

namespace quelmar {

namespace {
// Frames that are not raw blocks carry a two-byte little-endian path length and the path before
// their block.
constexpr uint32_t kPathFrameMinLength = FrameHeader::kSize + 2;  // header + path length
// Gathering a spanning block reserves at most this much ahead; the rest grows as it
// arrives, so a corrupt length cannot reserve memory that the data never fills.
constexpr std::size_t kAssemblyReserveLimit = 16u << 20;
}  // namespace

bool StateEngineRD_SessionRaw::process(DecodeBuffer& buffer, SessionRawSeqRDQueue& messages, std::size_t bufferIndex) {
  m_bufferIndex = bufferIndex;
  // Every state consumes at least one byte per call, so the loop always ends with the buffer fully
  // read.
  while (buffer.readPosition < buffer.size) {
    switch (m_state) {
      case Header: onHeader(buffer, messages); break;
      case HeaderContinued: onHeaderContinued(buffer, messages); break;
      case PathLengthLow:
      case PathLengthHigh: onPathLength(buffer, messages); break;
      case Path: onPath(buffer, messages); break;
      case Block: onBlock(buffer, messages); break;
      case Skip: onSkip(buffer); break;
    }
  }
  const bool held = m_bufferReferenced;
  m_bufferReferenced = false;
  return held;
}

void StateEngineRD_SessionRaw::onHeader(DecodeBuffer& b, SessionRawSeqRDQueue& messages) {
  // A new frame starts; onBlock relies on this zero to tell a fresh block from a continued one.
  m_blockReceived = 0;
  const std::size_t available = b.size - b.readPosition;
  if (available < FrameHeader::kSize) {
    // Fewer than a header's bytes are left, so they are kept and the header is finished from the
    // next buffer.
    m_headerAssembly.assign(b.data + b.readPosition, b.data + b.size);
    b.readPosition = b.size;
    m_state = HeaderContinued;
    return;
  }
  const FrameHeader header = FrameHeader::decode(b.data + b.readPosition);
  b.readPosition += FrameHeader::kSize;
  m_type = header.type;
  m_length = header.length;
  m_ref = header.ref;
  m_path.clear();
  decideAfterHeader(messages);
}

void StateEngineRD_SessionRaw::onHeaderContinued(DecodeBuffer& b, SessionRawSeqRDQueue& messages) {
  const std::size_t missing = FrameHeader::kSize - m_headerAssembly.size();
  const std::size_t n = std::min(missing, b.size - b.readPosition);
  m_headerAssembly.insert(m_headerAssembly.end(), b.data + b.readPosition, b.data + b.readPosition + n);
  b.readPosition += n;
  if (m_headerAssembly.size() < FrameHeader::kSize) return;  // the next buffer continues it
  const FrameHeader header = FrameHeader::decode(m_headerAssembly.data());
  m_type = header.type;
  m_length = header.length;
  m_ref = header.ref;
  m_path.clear();
  decideAfterHeader(messages);
}

void StateEngineRD_SessionRaw::decideAfterHeader(SessionRawSeqRDQueue& messages) {
  // A length outside these bounds leaves no way to find the next frame: refuse it
  // before anything is gathered for it.
  if (m_length > FrameHeader::kMaxFrameLength) {
    QM_THROW(QMIOInternalException("Frame length " + std::to_string(m_length) + " of message type " +
                                   std::to_string(m_type) + " exceeds the limit of " +
                                   std::to_string(FrameHeader::kMaxFrameLength) + " bytes."));
  }
  if (m_length < FrameHeader::kSize) {
    QM_THROW(QMIOInternalException("Frame length " + std::to_string(m_length) + " of message type " +
                                   std::to_string(m_type) + " is below the header size of " +
                                   std::to_string(FrameHeader::kSize) + " bytes."));
  }
  // A header-only frame becomes an empty message; it still names the current buffer, which marks
  // that buffer as referenced.
  if (m_length == FrameHeader::kSize) {
    emit(messages, 0, nullptr, m_bufferIndex);
    m_bufferReferenced = true;
    m_state = Header;
  } else if (isRawBlockType(m_type)) {
    m_state = Block;
  } else if (m_length < kPathFrameMinLength) {
    QM_LOG(logging::error) << "Illegal path length detected. Serious protocol error.";
    skipRestOfFrame(FrameHeader::kSize);
  } else {
    m_state = PathLengthLow;
  }
}

void StateEngineRD_SessionRaw::onPathLength(DecodeBuffer& b, SessionRawSeqRDQueue& messages) {
  // The two bytes may lie in different buffers, so each call takes one. Example: low 24 and high 1
  // give 24 + 256 = 280.
  const uint8_t byte = b.data[b.readPosition++];
  if (m_state == PathLengthLow) {
    m_pathRemaining = byte;
    m_state = PathLengthHigh;
    return;
  }
  m_pathRemaining = static_cast<uint16_t>(m_pathRemaining | (byte << 8));
  // Widened to 64 bits so the sum cannot wrap; the path must fit within the frame together with
  // the header and the length field.
  if (uint64_t{m_pathRemaining} + kPathFrameMinLength > m_length) {
    QM_LOG(logging::error) << "Block length too short. Serious protocol error.";
    skipRestOfFrame(kPathFrameMinLength);
  } else if (m_pathRemaining > 0) {
    m_state = Path;
  } else if (m_length == kPathFrameMinLength) {
    emit(messages, 0, nullptr, m_bufferIndex);
    m_bufferReferenced = true;
    m_state = Header;
  } else {
    m_state = Block;
  }
}

void StateEngineRD_SessionRaw::onPath(DecodeBuffer& b, SessionRawSeqRDQueue& messages) {
  // The path may span buffers; each call appends what this buffer holds.
  const std::size_t n = std::min<std::size_t>(m_pathRemaining, b.size - b.readPosition);
  m_path.append(reinterpret_cast<const char*>(b.data + b.readPosition), n);
  b.readPosition += n;
  m_pathRemaining = static_cast<uint16_t>(m_pathRemaining - n);
  if (m_pathRemaining > 0) return;
  if (m_path.size() + kPathFrameMinLength == m_length) {
    emit(messages, 0, nullptr, m_bufferIndex);
    m_bufferReferenced = true;
    m_state = Header;
  } else {
    m_state = Block;
  }
}

uint64_t StateEngineRD_SessionRaw::blockSize() const noexcept {
  // Never negative here, because decideAfterHeader and onPathLength have ensured that the length
  // covers the header, the length field and the path.
  if (isRawBlockType(m_type)) return m_length - FrameHeader::kSize;
  return m_length - kPathFrameMinLength - m_path.size();
}

void StateEngineRD_SessionRaw::onBlock(DecodeBuffer& b, SessionRawSeqRDQueue& messages) {
  const uint64_t blockBytes = blockSize();
  const std::size_t available = b.size - b.readPosition;
  const uint8_t* here = b.data + b.readPosition;
  std::size_t n = 0;
  if (m_blockReceived > 0) {
    // The block began in an earlier buffer: gather, and hand it over once complete.
    n = static_cast<std::size_t>(std::min<uint64_t>(blockBytes - m_blockReceived, available));
    m_blockAssembly.insert(m_blockAssembly.end(), here, here + n);
    if (m_blockReceived + n == blockBytes) {
      // The gathered block moves into a temporary slot; its index, not a read buffer's, goes into
      // the message, and the caller releases the slot once done.
      const uint16_t index = m_temporaryBuffers.swapIn(m_blockAssembly);
      emit(messages, static_cast<uint32_t>(blockBytes), m_temporaryBuffers.slot(index).data(), index);
    }
  } else if (blockBytes > available) {
    m_blockAssembly.clear();
    // Example: a declared block of 100 MiB reserves only 16 MiB now.
    m_blockAssembly.reserve(static_cast<std::size_t>(std::min<uint64_t>(blockBytes, kAssemblyReserveLimit)));
    m_blockAssembly.assign(here, here + available);
    n = available;
  } else {
    // The common case: the message points into the read buffer, no copy.
    emit(messages, static_cast<uint32_t>(blockBytes), here, m_bufferIndex);
    m_bufferReferenced = true;
    n = static_cast<std::size_t>(blockBytes);
  }
  // Counted for all three branches; a block handed out in place completes the frame at once.
  m_blockReceived += n;
  b.readPosition += n;
  if (m_blockReceived == blockBytes) m_state = Header;
}

void StateEngineRD_SessionRaw::skipRestOfFrame(uint64_t consumedOfFrame) {
  m_skipRemaining = m_length - consumedOfFrame;
  m_state = m_skipRemaining > 0 ? Skip : Header;
}

void StateEngineRD_SessionRaw::onSkip(DecodeBuffer& b) {
  const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(m_skipRemaining, b.size - b.readPosition));
  b.readPosition += n;
  m_skipRemaining -= n;
  if (m_skipRemaining == 0) m_state = Header;
}

void StateEngineRD_SessionRaw::emit(SessionRawSeqRDQueue& messages, uint32_t size, const uint8_t* payload,
                                    uint64_t bufferIndex) {
  SessionRawSeqRD_t message;
  message.type = m_type;
  message.size = size;
  message.ref = m_ref;
  message.payload = size > 0 ? payload : nullptr;
  message.path = m_path;
  message.bufferIndex = static_cast<uint16_t>(bufferIndex);
  message.flags = 0;
  // Sequence numbers rise by one per message and let SessionRawSeqRDCursor track pops from the
  // queue front.
  message.sequence = m_sequence++;
  messages.push_back(std::move(message));
}

void StateEngineRD_SessionRaw::freeStorage() noexcept {
  // Releases the capacity of every gathering buffer and the temporary slots; the decoding state is
  // left as it is.
  m_headerAssembly.clear();
  m_headerAssembly.shrink_to_fit();
  m_blockAssembly.clear();
  m_blockAssembly.shrink_to_fit();
  m_path.clear();
  m_path.shrink_to_fit();
  m_temporaryBuffers.clear();
}

}  // namespace quelmar

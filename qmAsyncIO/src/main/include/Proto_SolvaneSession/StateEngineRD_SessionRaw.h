#pragma once
// The frame decoder: consumes received bytes one buffer after the other, whatever
// the buffer boundaries, and appends one message per complete frame. It knows nothing
// of sockets, so tests can feed it bytes cut at every offset.
#include "SessionRawSeqRD.h"
#include "TemporaryBuffers.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quelmar {

/// The unread bytes of one received buffer. process() moves readPosition forward.
struct DecodeBuffer {
  const uint8_t* data = nullptr;
  std::size_t size = 0;          ///< bytes received
  std::size_t readPosition = 0;  ///< where decoding continues
};

/// One per session; its state carries over from buffer to buffer and call to call.
/// Belongs to the session's thread.
class StateEngineRD_SessionRaw {
 public:
  enum State { Header, HeaderContinued, PathLengthLow, PathLengthHigh, Path, Block, Skip };

  /// Decodes all unread bytes of the buffer with pool index bufferIndex (< 0x8000)
  /// and appends the messages of the frames that end in it. Returns true when a
  /// message points into the buffer, which must then stay untouched until released.
  /// A malformed frame is logged and skipped by its declared length. Throws
  /// QMIOInternalException for a declared length above FrameHeader::kMaxFrameLength or
  /// below the header's 12 bytes, and when temporary buffers run out.
  bool process(DecodeBuffer& buffer, SessionRawSeqRDQueue& messages, std::size_t bufferIndex);

  /// Releases temporary buffer index (>= TemporaryBuffers::kBase).
  void releaseTemporary(uint64_t index) { m_temporaryBuffers.release(index); }
  const TemporaryBuffers& temporaryBuffers() const noexcept { return m_temporaryBuffers; }
  State state() const noexcept { return m_state; }
  /// Frees the engine's own storage (assembly buffers, temporary buffers, path).
  void freeStorage() noexcept;

 private:
  void onHeader(DecodeBuffer& b, SessionRawSeqRDQueue& messages);
  void onHeaderContinued(DecodeBuffer& b, SessionRawSeqRDQueue& messages);
  void decideAfterHeader(SessionRawSeqRDQueue& messages);
  void onPathLength(DecodeBuffer& b, SessionRawSeqRDQueue& messages);
  void onPath(DecodeBuffer& b, SessionRawSeqRDQueue& messages);
  void onBlock(DecodeBuffer& b, SessionRawSeqRDQueue& messages);
  void onSkip(DecodeBuffer& b);
  void skipRestOfFrame(uint64_t consumedOfFrame);
  void emit(SessionRawSeqRDQueue& messages, uint32_t size, const uint8_t* payload, uint64_t bufferIndex);
  uint64_t blockSize() const noexcept;

  State m_state = Header;
  uint16_t m_type = 0;
  uint32_t m_length = 0;
  uint16_t m_ref = 0;
  std::vector<uint8_t> m_headerAssembly;
  uint16_t m_pathRemaining = 0;
  std::string m_path;
  uint64_t m_blockReceived = 0;
  std::vector<uint8_t> m_blockAssembly;
  uint64_t m_skipRemaining = 0;
  TemporaryBuffers m_temporaryBuffers;
  uint64_t m_bufferIndex = 0;
  bool m_bufferReferenced = false;
  uint64_t m_sequence = 0;
};

}  // namespace quelmar

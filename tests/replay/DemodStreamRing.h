#pragma once
// The demodulator stream of one client, encoded once up front, so that serving it costs
// the server little more than the writes.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quelmar {
namespace replay {

/// A ring of value frames (type 15, ref 0, value type 3, kSamplesPerFrame samples of
/// kStreamPath each), grouped in chunks of whole frames that a connection writes one
/// after the other. The sample values repeat with the ring; the timestamps are rewritten
/// chunk by chunk as the chunks go out, so they keep rising by kTimestampStep across the
/// wrap. Each client gets its own copy: next() writes into the ring.
class DemodStreamRing {
 public:
  /// About ringBytes of frames in chunks of about chunkBytes (at least one frame per
  /// chunk and one chunk per ring).
  explicit DemodStreamRing(std::size_t ringBytes = 4u << 20, std::size_t chunkBytes = 256u << 10);

  struct Chunk {
    const uint8_t* bytes;
    std::size_t size;
    std::size_t samples;
  };
  /// The next chunk of the ring, stamped to follow the previous one; its bytes stay
  /// valid and unchanged until the ring comes round to it again.
  Chunk next();

  std::size_t frameBytes() const { return m_frameBytes; }
  std::size_t chunkCount() const { return m_chunkCount; }

 private:
  std::vector<uint8_t> m_bytes;
  std::size_t m_frameBytes = 0;
  std::size_t m_headBytes = 0;  ///< frame header and block head before the first sample
  std::size_t m_framesPerChunk = 0;
  std::size_t m_chunkCount = 0;
  std::size_t m_nextChunk = 0;
  uint64_t m_nextTimestamp = 1000;
};

}  // namespace replay
}  // namespace quelmar

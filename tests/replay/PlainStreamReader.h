#pragma once
// The replay stream read the plain way: the floor under every client of the stream.
#include "PlainClient.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quelmar {
namespace replay {

struct DemodColumns;

/// Subscribes to kStreamPath with raw bytes, then reads the stream in receives of up
/// to 1 MiB and cuts the frames in place; only a frame cut by the end of a receive is
/// moved. Throws QMIOException for a frame that is not what the replay server sends.
class PlainStreamReader {
 public:
  explicit PlainStreamReader(uint16_t port);

  /// Reads whole frames until at least minSamples samples came; returns how many came.
  std::size_t count(std::size_t minSamples);
  /// As count, and transposes every sample into columns from row columns.rows on
  /// (from row 0 again when they are full); checks each timestamp step as it goes.
  std::size_t readColumns(std::size_t minSamples, DemodColumns& columns);
  /// Timestamp steps other than kTimestampStep seen by readColumns: 0 unless the
  /// stream is broken.
  uint64_t timestampGaps() const { return m_gaps; }

 private:
  template <class OnBlock>
  std::size_t read(std::size_t minSamples, OnBlock onBlock);
  /// n samples into columns from row columns.rows on (n rows must be free).
  void transpose(const uint8_t* records, std::size_t n, DemodColumns& columns);

  PlainClient m_client;
  std::vector<uint8_t> m_buffer;
  std::size_t m_filled = 0;  ///< bytes in m_buffer not yet cut into frames
  uint64_t m_lastTimestamp = 0;
  bool m_haveTimestamp = false;
  uint64_t m_gaps = 0;
};

}  // namespace replay
}  // namespace quelmar

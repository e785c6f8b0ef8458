#pragma once
// Caller-kept bookkeeping of one grid built row by row with createDataChunkResampled.
#include <cstdint>
#include <vector>

namespace quelmar {

struct ChunkMetaData {
  /// One entry per grid cell (rows x columns, row-major): values written into the cell.
  std::vector<uint32_t> cellCounts;
  /// One entry per row; only kept sized here, the contents are the caller's.
  std::vector<uint64_t> rowValues;
  /// The largest entry of cellCounts since the grid chunk was started.
  uint32_t maxCount = 0;
};

}  // namespace quelmar

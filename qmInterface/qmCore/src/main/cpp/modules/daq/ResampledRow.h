#pragma once
// The part of a segment's per-node record that the resampler fills: one grid row of
// timestamps and one value row per selected signal, and how the row was obtained.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace quelmar {
namespace impl {

struct ResampledRow {
  ResampledRow() = default;
  /// Empty row for signals value rows of cols columns: timestamps 0, values NaN.
  ResampledRow(std::size_t signals, std::size_t cols)
      : timestamps(cols, 0), values(signals, std::vector<double>(cols, std::numeric_limits<double>::quiet_NaN())) {}

  /// Per column; 0 for a column no sample filled.
  std::vector<uint64_t> timestamps;
  /// One row per entry of the node's signal index list, in that order; NaN where unfilled.
  std::vector<std::vector<double>> values;
  /// The samples lay on the grid and were copied.
  bool onGrid = true;
  /// The row was made from data that were not complete yet (a preview).
  bool incomplete = false;
  /// Copied samples (on grid) or filled columns (resampled).
  uint64_t sampleCount = 0;
};

}  // namespace impl
}  // namespace quelmar

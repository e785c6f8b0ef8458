#pragma once
// The accumulation state behind one output grid: per cell a running mean and sum of
// squared deviations (Welford), so repetitions are averaged in place without keeping
// every value.
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace quelmar {
namespace impl {

/// Running statistics of one cell; all zero when fresh or reset.
struct GridAccumulator {
  uint64_t count = 0;
  double mean = 0.0;
  double m2 = 0.0;  ///< sum of squared deviations from the mean

  /// Adds one value. Defined here: the grid adds every value of every row through it,
  /// and a call per value cost more than the arithmetic.
  void add(double x) noexcept {
    ++count;
    const double next = mean + (x - mean) / static_cast<double>(count);
    m2 += (x - next) * (x - mean);
    mean = next;
  }
  /// Sample standard deviation (ddof 1); NaN below two values.
  double standardDeviation() const noexcept;
  /// The mean; NaN while empty.
  double meanOrNaN() const noexcept { return count == 0 ? std::numeric_limits<double>::quiet_NaN() : mean; }
};

/// The cells of one output path, row-major (cell (r, c) is r * cols + c). Keeps the
/// geometry it was made with even when the grid parameters change under it.
struct GridBuffer {
  GridBuffer(uint64_t rows, uint64_t cols);

  uint64_t rows;
  uint64_t cols;
  uint64_t size;
  std::vector<uint64_t> timestamps;  ///< timestamp last stored in each cell
  std::vector<GridAccumulator> cells;

  /// Zeroes every timestamp and cell, keeping the geometry.
  void clear();
  /// Zeroes the timestamps and cells of row r (r < rows).
  void clearRow(uint64_t r);
};

/// Output path -> buffer; module thread only.
using GridBufferMap = std::map<std::string, GridBuffer>;

/// Memory of one grid cell per recorded signal: its timestamp and running statistics
/// here, and the timestamp and value of the output grid.
extern const uint64_t kDaqGridCellBytes;

/// Throws QMAPIException when a grid of rows x cols takes more memory than the grids'
/// limit (GridSize.h), naming "grid/rows" and "grid/cols".
void checkDaqGridSize(uint64_t rows, uint64_t cols);

/// The buffer of path, made with rows x cols zero cells when missing; reset zeroes an
/// existing one. Throws as checkDaqGridSize before it allocates.
GridBuffer& getGridBuffer(GridBufferMap& buffers, const std::string& path, uint64_t rows, uint64_t cols, bool reset);

}  // namespace impl
}  // namespace quelmar

/*
 * Holds the per-path accumulation grids of the data acquisition module. Each GridBuffer checks its
 * size before it allocates: checkedCells runs while size is initialised, and size is declared
 * before both vectors, so an oversized grid throws before any memory is taken. getGridBuffer makes
 * a buffer once per path and afterwards only zeroes it on request.
 */
#include "GridBuffer.h"

#include "GridSize.h"
#include "QMException.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>

namespace quelmar {
namespace impl {

namespace {
uint64_t checkedCells(uint64_t rows, uint64_t cols) {
  checkDaqGridSize(rows, cols);
  return rows * cols;
}
}  // namespace

// The sum of the four per-cell sizes, so the limit check counts both the accumulation state and
// the output grid.
const uint64_t kDaqGridCellBytes = sizeof(uint64_t) + sizeof(GridAccumulator) + sizeof(uint64_t) + sizeof(double);

void checkDaqGridSize(uint64_t rows, uint64_t cols) {
  checkGridSize({rows, cols, kDaqGridCellBytes, "dataAcquisitionModule/grid/rows", "dataAcquisitionModule/grid/cols"});
}

double GridAccumulator::standardDeviation() const noexcept {
  // Below two values the sample deviation divides by zero or less, so NaN stands in for it. For
  // the values 1 and 3, add leaves mean 2 and m2 2, so the result is sqrt(2 / 1), about 1.414.
  if (count < 2) return std::numeric_limits<double>::quiet_NaN();
  return std::sqrt(m2 / static_cast<double>(count - 1));
}

GridBuffer::GridBuffer(uint64_t rows_, uint64_t cols_)
    : rows(rows_), cols(cols_), size(checkedCells(rows_, cols_)), timestamps(size, 0), cells(size) {}

void GridBuffer::clear() {
  std::fill(timestamps.begin(), timestamps.end(), 0);
  std::fill(cells.begin(), cells.end(), GridAccumulator{});
}

void GridBuffer::clearRow(uint64_t r) {
  // An out-of-range row is ignored rather than written past the end.
  if (r >= rows) return;
  // Row r covers cells r * cols up to (r + 1) * cols; with cols 4, row 2 is cells 8 to 11.
  const auto first = static_cast<std::ptrdiff_t>(r * cols);
  const auto last = first + static_cast<std::ptrdiff_t>(cols);
  std::fill(timestamps.begin() + first, timestamps.begin() + last, 0);
  std::fill(cells.begin() + first, cells.begin() + last, GridAccumulator{});
}

GridBuffer& getGridBuffer(GridBufferMap& buffers, const std::string& path, uint64_t rows, uint64_t cols, bool reset) {
  auto it = buffers.find(path);
  // Only a missing path constructs, and therefore checks and allocates; the new buffer starts with
  // zero timestamps and fresh cells.
  if (it == buffers.end()) return buffers.emplace(path, GridBuffer(rows, cols)).first->second;
  // An existing buffer keeps the rows and cols it was made with, even when they differ from the
  // rows and cols passed here.
  if (reset) it->second.clear();
  return it->second;
}

}  // namespace impl
}  // namespace quelmar

/*
 * Sizes a grid as rows times columns times bytes per cell with multiplication that saturates
 * instead of wrapping, and refuses any grid over kMaxGridBytes by throwing a QMAPIException that
 * names the parameters, the exact and readable sizes and the limit.
 */
#include "GridSize.h"

#include "QMException.h"

#include <cstdio>
#include <limits>

namespace quelmar {

namespace {

constexpr uint64_t kMaxBytes = std::numeric_limits<uint64_t>::max();

uint64_t saturatingProduct(uint64_t a, uint64_t b) {
  // b > max / a is exactly a * b > max; a zero a skips the division and gives 0. E.g. 2^32 times
  // 2^32 returns the maximum.
  if (a != 0 && b > kMaxBytes / a) return kMaxBytes;
  return a * b;
}

/// Bytes for a reader: "8.59 GB", "1.16 TB".
std::string readableBytes(uint64_t bytes) {
  static const char* const kUnits[] = {"bytes", "kB", "MB", "GB", "TB", "PB", "EB"};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  // Decimal steps of 1000 with three significant digits: 8589934592 bytes gives "8.59 GB", and the
  // largest uint64_t stays within the units at "18.4 EB".
  while (value >= 1000.0 && unit + 1 < sizeof(kUnits) / sizeof(kUnits[0])) {
    value /= 1000.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof(text), "%.3g %s", value, kUnits[unit]);
  return text;
}

}  // namespace

uint64_t gridBytes(uint64_t rows, uint64_t cols, uint64_t cellBytes) {
  return saturatingProduct(saturatingProduct(rows, cols), cellBytes);
}

void checkGridSize(const GridRequest& grid) {
  const uint64_t bytes = gridBytes(grid.rows, grid.cols, grid.cellBytes);
  if (bytes <= kMaxGridBytes) return;
  // A saturated product is no exact size, so it is stated as a lower bound.
  const std::string size = bytes == kMaxBytes ? "more than " + std::to_string(bytes) : std::to_string(bytes);
  QM_THROW(QMAPIException("Grid too large: " + std::to_string(grid.rows) + " rows ('" + grid.rowsParameter +
                          "') x " + std::to_string(grid.cols) + " columns ('" + grid.colsParameter + "') take " +
                          size + " bytes (" + readableBytes(bytes) + ") per recorded signal, more than the limit of " +
                          std::to_string(kMaxGridBytes) + " bytes (" + readableBytes(kMaxGridBytes) +
                          "). Choose fewer rows or columns."));
}

}  // namespace quelmar

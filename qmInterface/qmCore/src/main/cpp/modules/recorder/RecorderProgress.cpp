/*
 * Computes the recorder's progress from the counters the worker publishes: the share of the
 * current grid row plus the completed recordings, divided by count.
 */
#include "RecorderProgress.h"

#include <algorithm>

namespace quelmar {
namespace impl {

double recorderProgress(uint64_t rows, uint64_t rowIndex, uint64_t completed, uint64_t count, bool endless) {
  const double rowPart = rows >= 2 ? static_cast<double>(rowIndex) / static_cast<double>(rows) : 0.0;
  if (endless) return rowPart;
  if (count == 0) return 1.0;
  // For example, 4 rows, row index 1 and 2 of 5 completed give (0.25 + 2) / 5 = 0.45.
  return std::min(1.0, (rowPart + static_cast<double>(completed)) / static_cast<double>(count));
}

}  // namespace impl
}  // namespace quelmar

// The progress the recorder reports, from what its worker publishes.
#include "RecorderProgress.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace quelmar {
namespace {

using impl::recorderProgress;

struct ProgressCase {
  const char* name;
  uint64_t rows, rowIndex, completed, count;
  bool endless;
  double expected;
};

// Worked by hand: rowPart = rowIndex / rows for 2 rows or more, then
// min(1, (rowPart + completed) / count) unless endless.
const ProgressCase kProgressCases[] = {
    {"half a grid of 4 rows, count 2", 4, 2, 0, 2, false, 0.25},
    {"the same, endless: the row share alone", 4, 2, 0, 2, true, 0.5},
    {"segments, before the first recording", 1, 0, 0, 1, false, 0.0},
    {"segments, after the first recording", 1, 1, 1, 1, false, 1.0},
    {"never above 1", 1, 1, 5, 2, false, 1.0},
    {"count 0 reports done", 1, 0, 0, 0, false, 1.0},
    {"endless with one row", 1, 7, 3, 2, true, 0.0},
    {"one grid done, a row into the next", 4, 1, 1, 2, false, 0.625},
};

TEST(RecorderProgress, Table) {
  for (const auto& c : kProgressCases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(recorderProgress(c.rows, c.rowIndex, c.completed, c.count, c.endless), c.expected);
  }
}

}  // namespace
}  // namespace quelmar

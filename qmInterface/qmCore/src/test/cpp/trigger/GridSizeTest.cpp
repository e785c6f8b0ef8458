// The grids' size limit: the size in bytes, saturated, and the refusal at N + 1 bytes
// with the parameters and the size named.
#include "GridSize.h"

#include "QMException.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace quelmar {
namespace {

// The largest 64-bit value, which gridBytes saturates to.
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// gridBytes multiplies its three factors and clamps at kMax. A zero factor gives 0 even next to
// two kMax factors. 2^32 × 2^32 is 2^64, one past the range, so it saturates whatever the order of
// the factors.
TEST(GridSize, BytesAreTheProductSaturated) {
  EXPECT_EQ(gridBytes(3, 5, 7), 105u);
  EXPECT_EQ(gridBytes(0, kMax, kMax), 0u);
  EXPECT_EQ(gridBytes(uint64_t{1} << 32, uint64_t{1} << 32, 1), kMax);
  EXPECT_EQ(gridBytes(uint64_t{1} << 32, 1, uint64_t{1} << 32), kMax);
}

TEST(GridSize, RefusedAboveTheLimitWithItsSizeAndParameters) {
  // 1 × (kMaxGridBytes / 8) × 8 equals the limit exactly, and the limit itself is accepted.
  const GridRequest atLimit{1, kMaxGridBytes / 8, 8, "rows", "cols"};
  EXPECT_NO_THROW(checkGridSize(atLimit));
  struct Case {
    const char* name;
    GridRequest grid;
    std::string message;
  };
  // The first case gives the whole message and the others only a part of it. The third factor
  // enters the byte count, for example 16381 × 8388608 × 84 = 11542758162432, but the message does
  // not name it. A saturated product is reported as "more than" kMax.
  const Case cases[] = {
      {"one byte more",
       {1, kMaxGridBytes + 1, 1, "m/grid/rows", "m/grid/cols"},
       "Grid too large: 1 rows ('m/grid/rows') x 8589934593 columns ('m/grid/cols') take 8589934593 bytes (8.59 "
       "GB) per recorded signal, more than the limit of 8589934592 bytes (8.59 GB). Choose fewer rows or columns."},
      {"the parameters' own limits",
       {16381, 8388608, 84, "trigger/0/grid/rows", "trigger/0/grid/cols"},
       "16381 rows ('trigger/0/grid/rows') x 8388608 columns ('trigger/0/grid/cols') take 11542758162432 bytes "
       "(11.5 TB)"},
      {"beyond 64 bits", {kMax, kMax, kMax, "r", "c"}, "take more than 18446744073709551615 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::expectThrowWith<QMAPIException>([&] { checkGridSize(c.grid); }, c.message);
  }
}

}  // namespace
}  // namespace quelmar

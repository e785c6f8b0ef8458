// Large-page advice for the compiler's big lists: advice only, so every byte written before
// or after it stays what it is, and the lists grow as they would without it.
#include "LargePages.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <numeric>
#include <vector>

namespace quelmar {
namespace large_pages_test {

/// Values no zeroed or stale page holds.
std::vector<uint64_t> pattern(std::size_t count) {
  std::vector<uint64_t> values(count);
  for (std::size_t i = 0; i < count; ++i) values[i] = 0x9E3779B97F4A7C15ull * (i + 1);
  return values;
}

TEST(LargePages, AdviceKeepsWhatTheRangeHolds) {
  // 24 MB: large pages fit whole, and with the unaligned start the range has ragged ends.
  const std::size_t count = (std::size_t{24} << 20) / sizeof(uint64_t);
  const std::vector<uint64_t> expected = pattern(count);
  struct Case {
    const char* name;
    std::size_t offset;  ///< entries skipped at the front
    std::size_t length;  ///< entries advised
  };
  for (const Case& c : {Case{"whole", 0, count}, Case{"unaligned start", 1, count - 1},
                        Case{"a small part", 3, 100}, Case{"empty", 0, 0}}) {
    std::vector<uint64_t> values = expected;
    adviseLargePages(values.data() + c.offset, c.length * sizeof(uint64_t));
    EXPECT_EQ(values, expected) << c.name;
    // Pages first written after the advice hold what is written.
    std::vector<uint64_t> fresh;
    fresh.reserve(count);
    adviseLargePages(fresh);
    fresh.assign(expected.begin(), expected.end());
    EXPECT_EQ(fresh, expected) << c.name;
  }
  adviseLargePages(nullptr, std::size_t{64} << 20);  // nothing to advise
}

TEST(LargePages, ListsGrowAsPushBackGrowsThem) {
  std::vector<uint64_t> advised;
  std::vector<uint64_t> plain;
  const std::vector<uint64_t> values = pattern(std::size_t{1} << 20);
  for (const uint64_t value : values) {
    roomForOne(advised);
    advised.push_back(value);
    plain.push_back(value);
    ASSERT_EQ(advised.capacity(), plain.capacity()) << advised.size();
  }
  EXPECT_EQ(advised, values);

  std::vector<uint64_t> reserved(values.begin(), values.begin() + 10);
  reserveLarge(reserved, 5);
  EXPECT_EQ(reserved.capacity(), 10u) << "a list with room enough is left alone";
  reserveLarge(reserved, values.size());
  EXPECT_GE(reserved.capacity(), values.size());
  EXPECT_EQ(reserved, std::vector<uint64_t>(values.begin(), values.begin() + 10));
}

TEST(LargePages, ArenaBlocksComeFromTheResourceAndHoldTheirBytes) {
  std::pmr::monotonic_buffer_resource arena(largePageResource());
  std::vector<uint64_t*> blocks;
  // Small blocks first, then ones the arena takes as blocks of many megabytes.
  for (const std::size_t count : {std::size_t{16}, std::size_t{1} << 10, std::size_t{1} << 20, std::size_t{3} << 20}) {
    auto* block = static_cast<uint64_t*>(arena.allocate(count * sizeof(uint64_t), alignof(uint64_t)));
    std::iota(block, block + count, count);
    blocks.push_back(block);
    EXPECT_EQ(block[0], count);
    EXPECT_EQ(block[count - 1], 2 * count - 1);
  }
  EXPECT_TRUE(largePageResource()->is_equal(*largePageResource()));
  EXPECT_FALSE(largePageResource()->is_equal(*std::pmr::new_delete_resource()));
}

}  // namespace large_pages_test
}  // namespace quelmar

/*
 * Checks TemporaryBuffers. swapIn moves a vector's bytes into the lowest free slot and returns its
 * index, counted from 0x8000, and release frees a slot. Trailing free slots are trimmed, but four
 * slots are always kept. Indices stop at 0xFFFF; past that, swapIn throws and leaves the bytes
 * with the caller.
 */
#include "TemporaryBuffers.h"

#include "QMIOExceptions.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace quelmar {
namespace {

TEST(TemporaryBuffers, FreeSlotTakesTheBytesWithoutCopy) {
  TemporaryBuffers buffers;
  std::vector<uint8_t> bytes{1, 2, 3};
  EXPECT_EQ(buffers.swapIn(bytes), 0x8000);
  EXPECT_TRUE(bytes.empty());
  bytes = {4, 5};
  EXPECT_EQ(buffers.swapIn(bytes), 0x8001);
  buffers.release(0x8000);
  bytes = {6, 7, 8, 9};
  const uint8_t* storage = bytes.data();
  EXPECT_EQ(buffers.swapIn(bytes), 0x8000);
  // The data pointer is the same, so the vector's storage was moved into the slot, not copied.
  EXPECT_EQ(buffers.slot(0x8000).data(), storage);
  EXPECT_EQ(buffers.slot(0x8001), (std::vector<uint8_t>{4, 5}));
}

TEST(TemporaryBuffers, SurplusFreeSlotsAtTheEndAreFreedDownToFour) {
  TemporaryBuffers buffers;
  for (int i = 0; i < 7; ++i) {
    std::vector<uint8_t> bytes{static_cast<uint8_t>(i)};
    buffers.swapIn(bytes);
  }
  buffers.release(0x8006);
  EXPECT_EQ(buffers.slotCount(), 6u);  // the last free slot goes
  buffers.release(0x8004);
  EXPECT_EQ(buffers.slotCount(), 6u);  // slot 5 is still in use
  buffers.release(0x8005);
  // Releasing slot 5 lets both trailing free slots go, 5 and then 4.
  EXPECT_EQ(buffers.slotCount(), 4u);
  buffers.release(0x8001);
  buffers.release(0x8003);
  EXPECT_EQ(buffers.slotCount(), 4u);  // four are kept, free or not
}

TEST(TemporaryBuffers, IndexRangeEndsAt0xFFFF) {
  TemporaryBuffers buffers;
  for (int i = 0; i < 0x8000; ++i) {
    std::vector<uint8_t> bytes{1};
    ASSERT_EQ(buffers.swapIn(bytes), 0x8000 + i);
  }
  std::vector<uint8_t> bytes{1};
  test::expectThrowWith<QMIOInternalException>([&] { buffers.swapIn(bytes); }, "Too many temporary buffers (0x10000).");
  // The failed swapIn left the caller's vector untouched.
  EXPECT_EQ(bytes.size(), 1u);
  buffers.release(0x9000);
  EXPECT_EQ(buffers.swapIn(bytes), 0x9000);
}

}  // namespace
}  // namespace quelmar

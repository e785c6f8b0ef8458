/*
 * Checks the frame gatherer that outgoing bytes are queued in. A frame becomes a 12-byte header
 * entry plus, when the payload is not empty, a second entry that takes the payload's storage over.
 * Raw bytes become one copied entry each. The tests pin the two limits the gatherer keeps, 64
 * entries and a byte total of kCapacity, and show that reset() empties it but keeps entry storage
 * to hand back to later callers.
 */
#include "GatherBufferSessionRaw.h"

#include "FrameBytes.h"
#include "QMException.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace quelmar {
namespace {

using test::Bytes;

TEST(GatherBufferSessionRaw, FrameBecomesHeaderAndPayloadEntries) {
  GatherBufferSessionRaw buffer;
  Bytes payload = test::patterned(300, 3);
  const Bytes original = payload;
  const uint8_t* storage = payload.data();
  buffer.transfer(0x1234, 0xBEEF, payload);
  EXPECT_TRUE(payload.empty());
  ASSERT_EQ(buffer.count(), 2u);
  // The header's length counts the header itself: 300 payload bytes give 312.
  EXPECT_EQ(buffer.entry(0), test::header(0x1234, 312, 0xBEEF));
  EXPECT_EQ(buffer.entry(1), original);
  EXPECT_EQ(buffer.entry(1).data(), storage);  // taken over, not copied
  EXPECT_EQ(buffer.total(), 312u);
}

TEST(GatherBufferSessionRaw, EmptyPayloadAndRawBytes) {
  GatherBufferSessionRaw buffer;
  Bytes empty;
  // An empty payload adds only the header entry, while the empty raw transfer below still adds an
  // entry of its own: 3 entries, 12 + 10 + 0 = 22 bytes.
  buffer.transfer(1, 0, empty);
  buffer.transfer("proto bin\n", 10);
  buffer.transfer("", 0);
  ASSERT_EQ(buffer.count(), 3u);
  EXPECT_EQ(buffer.entry(0), test::header(1, 12, 0));
  EXPECT_EQ(std::string(buffer.entry(1).begin(), buffer.entry(1).end()), "proto bin\n");
  EXPECT_TRUE(buffer.entry(2).empty());
  EXPECT_EQ(buffer.total(), 22u);
}

TEST(GatherBufferSessionRaw, ThirtyTwoFramesFitThenFull) {
  GatherBufferSessionRaw buffer;
  for (int i = 0; i < 32; ++i) {
    ASSERT_FALSE(buffer.isFull()) << i;
    Bytes payload{static_cast<uint8_t>(i)};
    buffer.transfer(5, static_cast<uint16_t>(i), payload);
  }
  // Each frame took two entries, so 32 frames reach the 64-entry limit.
  EXPECT_EQ(buffer.count(), 64u);
  EXPECT_TRUE(buffer.isFull());
  Bytes payload{1};
  test::expectThrowWith<QMIOException>([&] { buffer.transfer(5, 0, payload); },
                                       "Transfer buffer is full. Check capacity before transferring data.");
  test::expectThrowWith<QMIOException>([&] { buffer.transfer("x", 1); }, "Transfer buffer is full.");
}

TEST(GatherBufferSessionRaw, FullAtSixtyThreeEntries) {
  GatherBufferSessionRaw buffer;
  for (int i = 0; i < 62; ++i) buffer.transfer("a", 1);
  EXPECT_FALSE(buffer.isFull());
  // Sixty-three entries already count as full, yet a refusal depends on how many entries the frame
  // needs, so the header-only frame below still fits as entry 64.
  buffer.transfer("a", 1);
  EXPECT_TRUE(buffer.isFull());
  // One entry left: a frame with a payload does not fit, a header-only frame does.
  Bytes payload{1};
  test::expectThrowWith<QMIOException>([&] { buffer.transfer(5, 0, payload); }, "Transfer buffer is full.");
  // The refused transfer took nothing, so the caller's payload still holds its byte.
  EXPECT_EQ(payload.size(), 1u);
  Bytes empty;
  buffer.transfer(5, 0, empty);
  EXPECT_EQ(buffer.count(), 64u);
}

TEST(GatherBufferSessionRaw, NullRawBytesAreRefused) {
  GatherBufferSessionRaw buffer;
  test::expectThrowWith<QMIOException>([&] { buffer.transfer(nullptr, 3); }, "3 bytes from a null pointer");
  // A null pointer with zero bytes is accepted and still adds an empty entry.
  buffer.transfer(nullptr, 0);
  EXPECT_EQ(buffer.count(), 1u);
}

TEST(GatherBufferSessionRaw, ThresholdIsCheckedBeforeAddingAFrame) {
  GatherBufferSessionRaw buffer;
  EXPECT_FALSE(buffer.isFull());  // empty is never full, whatever comes next
  Bytes small(1000 - 12);
  buffer.transfer(5, 1, small);
  EXPECT_FALSE(buffer.isFull());
  Bytes big(200000);
  // Fullness is checked before a frame is added, never against its size, so this 200,000-byte
  // payload is accepted and lifts the total to 1,000 + 200,012 = 201,012.
  buffer.transfer(5, 2, big);
  EXPECT_EQ(buffer.total(), 201012u);
  EXPECT_TRUE(buffer.isFull());
  // kCapacity - 13 payload bytes plus the 12-byte header leave the total one byte under the limit;
  // the single raw byte after it reaches the limit.
  Bytes exact(GatherBufferSessionRaw::kCapacity - 12 - 1);
  GatherBufferSessionRaw other;
  other.transfer(5, 1, exact);
  EXPECT_FALSE(other.isFull());  // 131,071 bytes
  other.transfer("b", 1);
  EXPECT_TRUE(other.isFull());  // 131,072 bytes
}

TEST(GatherBufferSessionRaw, ResetKeepsEntryStorageForReuse) {
  GatherBufferSessionRaw buffer;
  Bytes payload(100);
  buffer.transfer(5, 1, payload);
  buffer.reset();
  EXPECT_EQ(buffer.count(), 0u);
  EXPECT_EQ(buffer.total(), 0u);
  Bytes next{9, 9};
  buffer.transfer(6, 2, next);
  EXPECT_GE(next.capacity(), 100u);  // the caller receives the recycled storage
  EXPECT_TRUE(next.empty());
  // Entry 0 is the new frame's header and entry 1 its payload.
  EXPECT_EQ(buffer.entry(1), (Bytes{9, 9}));
}

}  // namespace
}  // namespace quelmar

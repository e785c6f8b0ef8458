/*
 * Checks how SessionRawSeqRDCursor shifts its index when messages are popped from the front of the
 * queue, as seen through the front sequence number, along with the message flag helpers and
 * reportCorruptedData.
 */
#include "SessionRawSeqRD.h"

#include "QMException.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace quelmar {
namespace {

// Only the sequence numbers matter to the cursor, so the other fields stay at their defaults.
SessionRawSeqRDQueue queueFrom(uint64_t firstSequence, std::size_t count) {
  SessionRawSeqRDQueue queue(count);
  for (std::size_t i = 0; i < count; ++i) queue[i].sequence = firstSequence + i;
  return queue;
}

TEST(SessionRawSeqRDCursor, IndexFollowsMessagesPoppedFromTheFront) {
  struct Case {
    const char* name;
    uint64_t index;
    uint64_t newFront;
    uint64_t expected;
  };
  // The index drops by how far the front sequence advanced and stops at zero. For example, 7 with
  // the front going from 100 to 103 gives 4, while a front of 110 gives 0.
  const Case cases[] = {{"three popped", 7, 103, 4},
                        {"more popped than looked at", 7, 110, 0},
                        {"exactly index popped", 7, 107, 0},
                        {"nothing popped", 7, 100, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionRawSeqRDCursor cursor;
    cursor.update(queueFrom(100, 20));
    cursor.index = c.index;
    cursor.update(queueFrom(c.newFront, 5));
    EXPECT_EQ(cursor.index, c.expected);
    EXPECT_EQ(cursor.frontSequence, c.newFront);
    EXPECT_TRUE(cursor.valid);
  }
}

TEST(SessionRawSeqRDCursor, EmptyQueueAndInvalidCursor) {
  SessionRawSeqRDCursor cursor;
  cursor.index = 5;
  cursor.update(queueFrom(40, 3));  // not valid yet: the index stays
  EXPECT_EQ(cursor.index, 5u);
  EXPECT_EQ(cursor.frontSequence, 40u);
  // An empty queue sets the index to 0 and leaves the cursor valid.
  cursor.update(SessionRawSeqRDQueue());
  EXPECT_EQ(cursor.index, 0u);
  EXPECT_TRUE(cursor.valid);
  cursor.index = 3;
  // reset clears both the valid flag and the index.
  cursor.reset();
  EXPECT_FALSE(cursor.valid);
  EXPECT_EQ(cursor.index, 0u);
}

TEST(SessionRawSeqRD, FlagsLeaveConsumerBitsAlone) {
  SessionRawSeqRD_t message;
  message.flags = 4;
  // setConsumed adds the value 1 to the flags, so 4 becomes 5, and it leaves the other bit alone.
  message.setConsumed();
  EXPECT_EQ(message.flags, 5);
  EXPECT_TRUE(message.isConsumed());
  EXPECT_FALSE(message.isReleased());
}

TEST(SessionRawSeqRD, ReportCorruptedDataThrows) {
  test::expectThrowWith<QMException>(
      [] { reportCorruptedData(); },
      "Corrupted data detected in the communication between an API session and the data server.");
  try {
    reportCorruptedData();
  } catch (const QMException& e) {
    EXPECT_EQ(e.code(), kGeneralErrorCode);
  }
}

}  // namespace
}  // namespace quelmar

// Appending server events to the value node kinds.
#include "CreateEmptyNode.h"
#include "EventBuilder.h"
#include "LogCapture.h"
#include "QMException.h"
#include "TestSupport.h"
#include "ValueNodes.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quelmar {
namespace {

using test::EventBuilder;
using test::expectThrowWith;

// Asks createEmptyNode for the node kind of a value code at an API level and downcasts it to
// qmData<T>. The check fails when that kind does not hold T records.
template <class T>
std::shared_ptr<qmData<T>> nodeFor(QMValueType_enum type, QMAPIVersion_enum level = QM_API_V6) {
  auto node = std::dynamic_pointer_cast<qmData<T>>(createEmptyNode(type, level));
  EXPECT_TRUE(node);
  return node;
}

// Paths are compared without regard to case: the upper-case path appends and the node keeps the
// name of its first append.
TEST(AppendOrigin, SamePathInAnyCaseOnly) {
  auto node = nodeFor<CoreDouble>(QM_VALUE_DOUBLE);
  node->appendData(EventBuilder(QM_VALUE_DOUBLE, "/dev1/demods/0/sample").put<double>(1.0).count(1).event());
  node->appendData(EventBuilder(QM_VALUE_DOUBLE, "/DEV1/DEMODS/0/SAMPLE").put<double>(2.0).count(1).event());
  EXPECT_EQ(node->name(), "/dev1/demods/0/sample");
  EXPECT_EQ(node->chunks().back()->samples.size(), 2u);
  // A different path throws, and the sample count below stays 2, so a refused event adds nothing.
  expectThrowWith<QMException>(
      [&] {
        node->appendData(EventBuilder(QM_VALUE_DOUBLE, "/dev1/demods/1/sample").put<double>(3.0).count(1).event());
      },
      "Attempting to append data from node `/dev1/demods/1/sample' to node '/dev1/demods/0/sample'.");
  expectThrowWith<QMException>([&] { node->appendData(EventBuilder(QM_VALUE_DOUBLE, "").event()); },
                               "Attempting to append data to node '/dev1/demods/0/sample' from unspecified origin.");
  EXPECT_EQ(node->chunks().back()->samples.size(), 2u);
}

TEST(ScalarAppend, UntimestampedAndTimestampedCodes) {
  auto dbl = nodeFor<CoreDouble>(QM_VALUE_DOUBLE);
  // Set first so the check below shows that untimestamped records leave the last timestamp alone.
  dbl->setLastTimestamp(77);
  dbl->appendData(EventBuilder(QM_VALUE_DOUBLE, "/a").put<double>(1.5).put<double>(-2.5).count(2).event());
  ASSERT_EQ(dbl->chunks().back()->samples.size(), 2u);
  // Records of an untimestamped code get timestamp 0.
  EXPECT_EQ(dbl->chunks().back()->samples[1].timestamp, 0u);
  EXPECT_EQ(dbl->getLastValue(), -2.5);
  EXPECT_EQ(dbl->getLastTimestamp(), 77u);

  auto dblTs = nodeFor<CoreDouble>(QM_VALUE_DOUBLE_TS);
  dblTs->appendData(EventBuilder(QM_VALUE_DOUBLE_TS, "/a").doubles({{10, 1.0}, {30, 3.0}}).event());
  EXPECT_EQ(dblTs->getLastTimestamp(), 30u);
  EXPECT_EQ(dblTs->lastSample().value, 3.0);

  auto integer = nodeFor<CoreInteger>(QM_VALUE_INTEGER);
  integer->appendData(EventBuilder(QM_VALUE_INTEGER, "/i").put<int64_t>(-7).count(1).event());
  EXPECT_EQ(integer->getLastValue(), -7.0);
  // A node made for QM_VALUE_INTEGER still takes an INTEGER_TS event; the event's own code sets
  // the layout, a uint64 timestamp before the int64 value.
  integer->appendData(EventBuilder(QM_VALUE_INTEGER_TS, "/i").put<uint64_t>(5).put<int64_t>(9).count(1).event());
  EXPECT_EQ(integer->getLastTimestamp(), 5u);
  EXPECT_EQ(integer->chunks().back()->samples.back().value, 9);

  auto cpx = nodeFor<CoreComplex>(QM_VALUE_COMPLEX_TS);
  cpx->appendData(
      EventBuilder(QM_VALUE_COMPLEX_TS, "/c").put<uint64_t>(4).put<double>(1.0).put<double>(-1.0).count(1).event());
  EXPECT_EQ(cpx->lastSample().imag, -1.0);
  EXPECT_EQ(cpx->getLastTimestamp(), 4u);
  // The scalar last value of a complex node is NaN; the parts are read from lastSample instead.
  EXPECT_TRUE(std::isnan(cpx->getLastValue()));
}

TEST(ScalarAppend, TakesOnlyTheRecordsTheEventCarries) {
  test::LogCapture log;
  auto dbl = nodeFor<CoreDouble>(QM_VALUE_DOUBLE_TS);
  EventBuilder event(QM_VALUE_DOUBLE_TS, "/a");
  // Data size is 2 × 16 + 8 = 40 bytes while the count declares 5 records (80 bytes). Only the two
  // whole records are appended, and the mismatch is logged.
  event.doubles({{10, 1.0}, {20, 2.0}}).put<uint64_t>(30).count(5);
  dbl->appendData(event.event());
  EXPECT_EQ(dbl->chunks().back()->samples.size(), 2u);
  EXPECT_TRUE(log.contains("declares 5 records of 16 bytes")) << log.text();
  // Bytes beyond the valid length are stale: they are never read.
  EventBuilder stale(QM_VALUE_DOUBLE, "/a");
  stale.put<double>(1.0).count(1);
  // With a valid length of 0, the double already in the buffer must not become a sample.
  stale.event().dataSize = 0;
  dbl->appendData(stale.event());
  EXPECT_EQ(dbl->chunks().back()->samples.size(), 2u);
}

TEST(ScalarAppend, EmptyNodeRefusesRecords) {
  // This node starts with no chunk, so appending throws instead of creating one. The node stays
  // empty afterwards.
  qmData<CoreDouble> node(true);
  expectThrowWith<QMAPIException>(
      [&] {
        node.appendData(EventBuilder(QM_VALUE_DOUBLE_TS, "/a").doubles({{1, 1.0}}).event());
      },
      "Accessing last data chunk on empty data.");
  EXPECT_TRUE(node.empty());
}

// One byte-array event: the uint32 length field, the bytes after it, and the single value expected
// back.
struct ByteArrayCase {
  const char* name;
  QMValueType_enum type;
  uint32_t count;
  std::string payload;  // bytes after the length field
  uint32_t declared;    // the length field
  std::string expected;
};

// A count of 3 still yields one value, and a declared length of 1000 is cut to the three bytes the
// event holds.
const ByteArrayCase kByteArrays[] = {
    {"plain", QM_VALUE_BYTE_ARRAY, 1, "abc", 3, "abc"},
    {"zero bytes kept", QM_VALUE_BYTE_ARRAY_TS, 1, std::string("a\0b\0", 4), 4, std::string("a\0b\0", 4)},
    {"empty value", QM_VALUE_BYTE_ARRAY_TS, 1, "", 0, ""},
    {"one value whatever the count", QM_VALUE_BYTE_ARRAY_TS, 3, "xy", 2, "xy"},
    {"length beyond the event is cut", QM_VALUE_BYTE_ARRAY_TS, 1, "xyz", 1000, "xyz"},
};

template <class T>
void appendByteArray(qmData<T>& node, const ByteArrayCase& c, uint64_t ts) {
  // For the TS code a uint64 timestamp precedes the length field; the untimestamped code starts
  // with the length.
  EventBuilder event(c.type, "/dev1/text", c.count);
  if (c.type == QM_VALUE_BYTE_ARRAY_TS) {
    event.put<uint64_t>(ts);
  }
  event.put<uint32_t>(c.declared).bytes(c.payload);
  node.appendData(event.event());
}

// The same events go to a std::string node at level 5 and a CoreString node at level 6. Only the
// TS code moves the last timestamp from 50 to 80. The CoreString record of an untimestamped event
// gets timestamp 0.
TEST(ByteArrayAppend, OneValuePerEvent) {
  test::LogCapture quiet;
  for (const auto& c : kByteArrays) {
    SCOPED_TRACE(c.name);
    auto bytes = nodeFor<std::string>(c.type, QM_API_V5);
    auto text = nodeFor<CoreString>(QM_VALUE_BYTE_ARRAY_TS, QM_API_V6);
    bytes->setLastTimestamp(50);
    text->setLastTimestamp(50);
    appendByteArray(*bytes, c, 80);
    appendByteArray(*text, c, 80);
    ASSERT_EQ(bytes->chunks().back()->samples.size(), 1u);
    ASSERT_EQ(text->chunks().back()->samples.size(), 1u);
    EXPECT_EQ(bytes->chunks().back()->samples[0], c.expected);
    EXPECT_EQ(bytes->lastSample(), c.expected);
    EXPECT_EQ(text->lastSample().value, c.expected);
    const uint64_t ts = c.type == QM_VALUE_BYTE_ARRAY_TS ? 80 : 0;
    EXPECT_EQ(text->lastSample().timestamp, ts);
    const uint64_t last = c.type == QM_VALUE_BYTE_ARRAY_TS ? 80 : 50;
    EXPECT_EQ(bytes->getLastTimestamp(), last);
    EXPECT_EQ(text->getLastTimestamp(), last);
    EXPECT_TRUE(std::isnan(text->getLastValue()));
  }
}

TEST(TreeChangeAppend, RecordsAndEventCounting) {
  auto node = nodeFor<qmTreeChanged>(QM_VALUE_TREE_CHANGE);
  const std::string name31(31, 'n');
  EventBuilder first(QM_VALUE_TREE_CHANGE, "/zi/tree", 2);
  // Records are a uint32 action and a 32-byte name field, 36 bytes in all. A 31-character name
  // ends at its zero byte.
  first.put<uint32_t>(1).bytes(name31).zeros(1);
  first.put<uint32_t>(4294967295u).bytes(std::string(32, 'f'));  // no terminator: the field bounds the name
  node->appendData(first.event());
  // An event with count 0 adds no record; after these two appends the last timestamp is expected
  // to be 2, though the records carry no time field.
  node->appendData(EventBuilder(QM_VALUE_TREE_CHANGE, "/zi/tree", 0).event());
  const auto& samples = node->chunks().back()->samples;
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0].name, name31);
  EXPECT_EQ(samples[1].name, std::string(32, 'f'));
  EXPECT_EQ(samples[1].action, 4294967295u);
  EXPECT_EQ(node->getLastTimestamp(), 2u);
  EXPECT_EQ(node->lastSample().action, 4294967295u);

  auto stamped = nodeFor<qmTreeChanged>(QM_VALUE_TREE_CHANGE_TS);
  EventBuilder event(QM_VALUE_TREE_CHANGE_TS, "/zi/tree", 3);
  for (uint64_t ts : {10u, 20u, 30u}) {
    // Each 48-byte TS record is 8 bytes timestamp, 4 bytes action, a 32-byte name ("x" plus 31
    // zeros), and 4 bytes of padding: 8 + 4 + 32 + 4 = 48.
    event.put<uint64_t>(ts).put<uint32_t>(static_cast<uint32_t>(ts)).bytes("x").zeros(31).zeros(4);
  }
  stamped->appendData(event.event());
  ASSERT_EQ(stamped->chunks().back()->samples.size(), 3u);
  EXPECT_EQ(stamped->getLastTimestamp(), 30u);
  EXPECT_EQ(stamped->lastSample().action, 30u);
  EXPECT_EQ(stamped->lastSample().name, "x");
}

TEST(AsyncReplyAppend, ResultCodeIsZeroExtended) {
  auto node = nodeFor<CoreAsyncReply>(QM_VALUE_ASYNC_REPLY);
  EventBuilder event(QM_VALUE_ASYNC_REPLY, "/zi/async", 3);
  for (uint16_t i = 1; i <= 3; ++i) {
    // A 24-byte record: uint64 timestamp, uint64 sample timestamp, uint16 command, uint16 result
    // code, uint32 tag. The third result code, 65535, must read back as 65535, not as -1.
    event.put<uint64_t>(100 * i)
        .put<uint64_t>(7)
        .put<uint16_t>(i)
        .put<uint16_t>(i == 3 ? 65535 : 0)
        .put<uint32_t>(40 + i);
  }
  node->appendData(event.event());
  const auto& samples = node->chunks().back()->samples;
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_EQ(samples[2].resultcode, 65535);
  EXPECT_EQ(samples[2].command, 3);
  EXPECT_EQ(samples[2].tag, 43u);
  EXPECT_EQ(samples[2].sampletimestamp, 7u);
  EXPECT_EQ(node->getLastTimestamp(), 300u);
  EXPECT_EQ(node->lastSample().tag, 43u);
  // An empty event leaves the three records, checked through the same reference.
  node->appendData(EventBuilder(QM_VALUE_ASYNC_REPLY, "/zi/async", 0).event());
  EXPECT_EQ(samples.size(), 3u);
}

}  // namespace
}  // namespace quelmar

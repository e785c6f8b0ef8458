// Reassembly of vector transfers into vector nodes.
#include "EventBuilder.h"
#include "LogCapture.h"
#include "ValueNodes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace quelmar {
namespace {

// The wave path every frame event is built for.
const char* const kWavePath = "/dev1/awgs/0/waveform/waves/0";

// One block of a vector transfer. The defaults describe uint16 elements, a total of 5, transfer id
// 0 and tick 1000; payload is the raw bytes and may differ in length from elements × element size.
struct Frame {
  uint32_t index;
  uint64_t offset;
  uint32_t elements;
  std::vector<uint8_t> payload;
  uint8_t flags = 0;
  uint8_t elementType = QM_VECTOR_UINT16;
  uint64_t total = 5;
  uint32_t transferId = 0;
  uint64_t timestamp = 1000;
};

// Lays out one block: the header, zero padding up to kEventVectorPayloadOffset, then the payload
// bytes exactly as given.
std::unique_ptr<test::EventBuilder> frameEvent(const Frame& frame) {
  auto event = std::make_unique<test::EventBuilder>(QM_VALUE_VECTOR_DATA, kWavePath, 1);
  EventVectorBlock block{};
  block.timestamp = frame.timestamp;
  block.transferId = frame.transferId;
  block.frameIndex = frame.index;
  block.totalElements = frame.total;
  block.blockOffset = frame.offset;
  block.blockElements = frame.elements;
  block.flags = frame.flags;
  block.elementType = frame.elementType;
  event->put(block).zeros(kEventVectorPayloadOffset - sizeof(block));
  for (uint8_t byte : frame.payload) {
    event->put<uint8_t>(byte);
  }
  return event;
}

// uint16 [1, 2, 3, 4, 5] in two frames, the last padded to four bytes.
const Frame kFirst{0, 0, 4, {1, 0, 2, 0, 3, 0, 4, 0}};
// Starts at element 4, right after kFirst's 4 elements, and holds one element; of its 4 bytes,
// only the first 2 belong to the result.
const Frame kSecond{1, 4, 1, {5, 0, 0, 0}, kVectorFlagLastFrame};

void append(qmData<CoreVectorData>& node, const Frame& frame) { node.appendData(frameEvent(frame)->event()); }

TEST(VectorTransfer, TwoFramesGiveOneVector) {
  qmData<CoreVectorData> node(true);  // without chunk: the first vector adds one
  append(node, kFirst);
  // A half-finished transfer creates no chunk yet.
  EXPECT_TRUE(node.empty());
  append(node, kSecond);
  ASSERT_EQ(node.chunkCount(), 1u);
  const auto& samples = node.chunks().back()->samples;
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(samples[0].flags, 0);
  EXPECT_EQ(samples[0].elementType, static_cast<uint32_t>(QM_VECTOR_UINT16));
  EXPECT_EQ(samples[0].timestamp, 1000u);
  // 4 + 1 uint16 elements give 10 bytes; the 2 padding bytes of the last frame are dropped.
  EXPECT_EQ(*samples[0].vector, (std::vector<uint8_t>{1, 0, 2, 0, 3, 0, 4, 0, 5, 0}));
  // The last sample shares the same byte buffer as the stored record.
  EXPECT_EQ(node.lastSample().vector, samples[0].vector);
  EXPECT_EQ(node.getLastTimestamp(), 1000u);
  EXPECT_EQ(node.lastSample().transferActive, 0);
  EXPECT_TRUE(node.lastSample().blockBuffer.empty());
  // Once the transfer completes, its state is reset, and a vector node has no scalar last value,
  // so getLastValue gives NaN.
  EXPECT_TRUE(std::isnan(node.getLastValue()));
}

TEST(VectorTransfer, MidTransferOperationsDoNotDisturbIt) {
  qmData<CoreVectorData> node(true);
  node.setChunkCount(1);
  append(node, kFirst);
  // Clearing the chunk and cloning mid-transfer leave the ongoing reassembly in the last sample
  // intact.
  node.clearLastBuffer();
  auto copy = std::dynamic_pointer_cast<qmData<CoreVectorData>>(node.clone());
  // The clone starts idle, with no active transfer and an empty block buffer.
  EXPECT_EQ(copy->lastSample().transferActive, 0);
  EXPECT_TRUE(copy->lastSample().blockBuffer.empty());
  append(node, kSecond);
  ASSERT_EQ(node.chunks().back()->samples.size(), 1u);
  // The original node still completes the 10-byte vector after the clear and the clone.
  EXPECT_EQ(node.chunks().back()->samples[0].vector->size(), 10u);
}

struct BrokenCase {
  const char* name;
  std::vector<Frame> frames;
  std::vector<std::string> logLines;
  std::size_t records;
};

// Copies the frame and applies the change, so each table row differs from kFirst or kSecond in one
// field.
Frame with(Frame frame, void (*change)(Frame&)) {
  change(frame);
  return frame;
}

// The lost-frame row sends blocks 0, 2 and then 1: the jump logs block 1 as lost, and the late
// block 1 is then skipped. The failed-transfer row expects 2 records, an empty flagged one for the
// failed frame and the full vector from kFirst and kSecond. The 6-byte row declares 4 uint16
// elements (8 bytes); the total-3 row's first block alone already has 4.
const BrokenCase kBroken[] = {
    {"lost frame",
     {{0, 0, 2, {1, 0, 2, 0}, 0, QM_VECTOR_UINT16, 6},
      {2, 4, 2, {5, 0, 6, 0}, 1, QM_VECTOR_UINT16, 6},
      {1, 2, 2, {3, 0, 4, 0}, 0, QM_VECTOR_UINT16, 6}},
     {"Vector transfer: lost block(s) 1 - 1", "Vector transfer: skipped block 1 due to previous errors"},
     0},
    {"sequence number changes",
     {kFirst, with(kSecond, [](Frame& f) { f.transferId = 9; })},
     {"Vector transfer: sequence number has changed during transfer: 0->9"},
     0},
    {"element type changes",
     {kFirst, with(kSecond, [](Frame& f) { f.elementType = QM_VECTOR_UINT8; })},
     {"Vector transfer: element type has changed during transfer: 1->0"},
     0},
    {"offset jumps",
     {kFirst, with(kSecond, [](Frame& f) { f.offset = 3; })},
     {"Vector transfer: block offset inconsistency 4 != 3"},
     0},
    {"total changes",
     {kFirst, with(kSecond, [](Frame& f) { f.total = 6; })},
     {"Vector transfer: total elements inconsistency 5 != 6"},
     0},
    {"first frame with offset",
     {with(kFirst, [](Frame& f) { f.offset = 2; })},
     {"Vector transfer: invalid block offset 2 for the first block"},
     0},
    {"unknown element type",
     {with(kFirst, [](Frame& f) { f.elementType = 7; })},
     {"Vector transfer: invalid vector element type 7"},
     0},
    {"failed transfer leaves a trace, the next one works",
     {with(kFirst,
           [](Frame& f) {
             // The failed frame carries no elements and no payload, only the error flag.
             f.flags = kVectorFlagError;
             f.elements = 0;
             f.payload.clear();
           }),
      kFirst, kSecond},
     {"Vector transfer: transfer from device failed with flags 2"},
     2},
    {"frame claims more bytes than it carries",
     {with(kFirst, [](Frame& f) { f.payload.resize(6); })},
     {"Vector transfer: block 0 declares 8 bytes but carries 6"},
     0},
    {"frame passes the announced total",
     {with(kFirst, [](Frame& f) { f.total = 3; })},
     {"Vector transfer: block 0 exceeds total elements 3"},
     0},
};

TEST(VectorTransfer, BrokenTransfersAreLoggedNotThrown) {
  for (const auto& c : kBroken) {
    SCOPED_TRACE(c.name);
    qmData<CoreVectorData> node(true);
    node.setChunkCount(1);
    test::LogCapture log;
    for (const auto& frame : c.frames) {
      append(node, frame);
    }
    for (const auto& line : c.logLines) {
      EXPECT_TRUE(log.contains(line)) << log.text();
    }
    // None of these cases throw; each is judged by its log lines and the number of stored records.
    EXPECT_EQ(node.chunks().back()->samples.size(), c.records);
  }
}

TEST(VectorTransfer, FailedFirstFrameGivesAnEmptyFlaggedRecord) {
  qmData<CoreVectorData> node(true);
  node.setChunkCount(1);
  test::LogCapture quiet;
  Frame failed = kFirst;
  failed.flags = kVectorFlagError;
  failed.timestamp = 77;
  append(node, failed);
  ASSERT_EQ(node.chunks().back()->samples.size(), 1u);
  const CoreVectorData& record = node.chunks().back()->samples[0];
  // A failed first frame still stores one record, flagged kFlagFailed, with an empty vector and
  // the frame's own tick of 77.
  EXPECT_EQ(record.flags, CoreVectorData::kFlagFailed);
  EXPECT_TRUE(record.vector->empty());
  EXPECT_EQ(record.timestamp, 77u);
}

TEST(VectorTransfer, ReservationIsBoundedWhateverTheServerAnnounces) {
  CoreVectorData state;
  EventVectorBlock block{};
  // 2^40 doubles is announced, far more than any reservation should honor.
  block.totalElements = uint64_t{1} << 40;
  block.elementType = QM_VECTOR_DOUBLE;
  const uint8_t payload[8] = {};
  block.blockElements = 1;
  reassembleVectorBlock(state, block, payload, sizeof(payload));
  EXPECT_EQ(state.transferActive, 1);
  // Capacity stays within kVectorReserveLimit, while the one 8-byte element is still appended.
  EXPECT_LE(state.blockBuffer.capacity(), kVectorReserveLimit);
  EXPECT_EQ(state.blockBuffer.size(), 8u);
}

TEST(VectorData, CopiesShareBytesAndStartIdle) {
  // Building from doubles sets the element type to double and stores 3 × 8 = 24 bytes.
  CoreVectorData source(std::vector<double>{1.0, 2.0, 3.0});
  EXPECT_EQ(source.elementType, static_cast<uint32_t>(QM_VECTOR_DOUBLE));
  EXPECT_EQ(source.vector->size(), 24u);
  source.transferActive = 1;
  source.blocksReceived = 3;
  CoreVectorData copy(source);
  // Copy construction shares the byte buffer but starts with no transfer in progress.
  EXPECT_EQ(copy.vector, source.vector);
  EXPECT_EQ(copy.transferActive, 0);
  EXPECT_EQ(copy.blocksReceived, 0u);
  CoreVectorData target;
  target.transferActive = 1;
  target.blocksReceived = 2;
  target = CoreVectorData(std::vector<uint8_t>{9});
  // Assignment replaces the vector but keeps the target's own transfer state.
  EXPECT_EQ(target.transferActive, 1);
  EXPECT_EQ(target.blocksReceived, 2u);
  EXPECT_EQ(*target.vector, std::vector<uint8_t>{9});
}

}  // namespace
}  // namespace quelmar

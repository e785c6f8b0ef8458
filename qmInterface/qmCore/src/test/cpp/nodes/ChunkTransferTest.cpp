// Reusing, cutting, copying, moving and pruning chunks.
#include "QMException.h"
#include "TestSupport.h"
#include "ValueNodes.h"
#include "qmNodeNone.h"

#include <gtest/gtest.h>

namespace quelmar {
namespace {

using test::expectThrowWith;
using DoubleNode = qmData<CoreDouble>;

/// A node with one chunk per entry, each holding that many samples 10 ticks apart,
/// and created timestamps 1, 2, 3, ...
std::shared_ptr<DoubleNode> nodeWith(const std::vector<std::size_t>& sizes) {
  // The helper builds a fresh node with no chunks; each size then adds exactly one chunk through
  // grow(1).
  auto node = std::make_shared<DoubleNode>(true);
  tickType created = 1;
  for (std::size_t size : sizes) {
    node->grow(1);
    auto& chunk = *node->chunks().back();
    for (std::size_t i = 0; i < size; ++i) {
      // Sample i gets tick 10 × (i + 1) and value i, so a chunk of size 3 holds ticks 10, 20, 30,
      // and its last tick is 10 × size.
      chunk.samples.push_back(CoreDouble{10 * (i + 1), static_cast<double>(i)});
    }
    // The created counter starts at 1 and rises once per chunk, which gives each chunk a distinct
    // header timestamp for the removeChunk checks in the pruning test.
    chunk.header->createdtimestamp = created++;
    // Kept equal to the last sample's tick; a size of 0 gives 0.
    chunk.lasttimestamp = 10 * size;
  }
  return node;
}

// Turns a node into its per-chunk sample counts, in chunk order, so a single assertion checks both
// the chunk order and each chunk's contents.
std::vector<std::size_t> sizesOf(const DoubleNode& node) {
  std::vector<std::size_t> sizes;
  for (const auto& chunk : node.chunks()) {
    sizes.push_back(chunk->samples.size());
  }
  return sizes;
}

// The oldest chunk, which holds 10 samples, is expected to come back as the new last chunk:
// emptied, but still the same object and still holding its annotation.
TEST(ChunkTransfer, ShiftBufferTurnsTheRing) {
  auto node = nodeWith({10, 20, 30});
  auto reused = node->chunks().front();
  reused->annotations.push_back(makeAnnotation("keep", 0, 0, 0, 0, "", "", "", 0, 0, ""));
  // These flags are set on the last chunk only, so the reused chunk can show only through these
  // values that it takes them from the chunk that was last before the shift.
  node->chunks().back()->detectloss = 1;
  node->chunks().back()->fillholes = 1;
  node->shiftBuffer();
  EXPECT_EQ(sizesOf(*node), (std::vector<std::size_t>{20, 30, 0}));
  EXPECT_EQ(node->chunks().back(), reused);
  EXPECT_EQ(reused->detectloss, 1);
  EXPECT_EQ(reused->fillholes, 1);
  // 300 is 10 × 30, the lasttimestamp of the 30-sample chunk that was last before the shift, so
  // the emptied chunk carries the stream's end time forward.
  EXPECT_EQ(reused->lasttimestamp, 300u);
  EXPECT_EQ(reused->annotations.size(), 1u);
}

TEST(ChunkTransfer, ShiftBufferWithOneChunkKeepsIt) {
  auto node = nodeWith({4});
  // With a single chunk there is nothing to rotate: shiftBuffer throws this message, and the next
  // line checks that the chunk and its 4 samples are left untouched.
  expectThrowWith<QMAPIException>([&] { node->shiftBuffer(); }, "Accessing last data chunk on empty data.");
  EXPECT_EQ(sizesOf(*node), std::vector<std::size_t>{4});
}

TEST(ChunkTransfer, ClearLastBufferTrimsToTwiceTheCount) {
  struct Case {
    std::size_t samples, capacity, expected;
  };
  // The first case expects 100 samples in a 1000 capacity to be trimmed to 200, twice the count.
  // The second expects 10 samples in 1000 to keep the full 1000, so not every oversized buffer is
  // trimmed.
  for (const Case& c : {Case{100, 1000, 200}, Case{10, 1000, 1000}}) {
    SCOPED_TRACE(c.samples);
    auto node = nodeWith({c.samples});
    auto& chunk = *node->chunks().back();
    chunk.samples.reserve(c.capacity);
    chunk.throwonloss = 1;
    node->clearLastBuffer();
    EXPECT_TRUE(chunk.samples.empty());
    EXPECT_EQ(chunk.samples.capacity(), c.expected);
    EXPECT_EQ(chunk.throwonloss, 1);
    // Both the chunk's lasttimestamp and the node's last sample survive the clear, e.g. 10 × 100 =
    // 1000 for the first case.
    EXPECT_EQ(chunk.lasttimestamp, 10 * c.samples);
    EXPECT_EQ(node->lastSample().timestamp, 10 * c.samples);
  }
}

struct SplitCase {
  const char* name;
  bool timestamped;
  std::vector<std::tuple<tickType, bool, bool>> transitions;  // tick, segmentStart, keepWhole
  std::vector<std::vector<tickType>> segments;
};

// The source ticks are 50, 150, 250 and 350. A start at 100 and an end at 200 give {150}; a start
// at 300 with no end runs to the last sample, giving {350}. Two ends with no start both begin at
// the first sample and stop at or below their tick. An end at 10 gives one empty segment.
// Untimestamped nodes ignore the tick: keepWhole false yields the whole chunk, true yields no
// segment.
const SplitCase kSplits[] = {
    {"start end start", true, {{100, true, false}, {200, false, false}, {300, true, false}}, {{150}, {350}}},
    {"end before the first sample", true, {{10, false, false}}, {{}}},
    {"two ends share their start", true, {{200, false, false}, {300, false, false}}, {{50, 150}, {50, 150, 250}}},
    {"untimestamped kept whole", false, {{0, false, false}}, {{50, 150, 250, 350}}},
    {"untimestamped dropped", false, {{0, false, true}}, {}},
};

TEST(ChunkTransfer, SplitAtTransitions) {
  for (const auto& c : kSplits) {
    SCOPED_TRACE(c.name);
    DoubleNode node(c.timestamped);
    // Two chunks are made but only the front one is filled; each expected segment comes from that
    // front chunk's samples.
    node.setChunkCount(2);
    node.chunks().front()->samples = {{50, 1}, {150, 2}, {250, 3}, {350, 4}};
    node.chunks().front()->mindelta = 100;
    // Every segment is expected to carry this last sample (tick 350), even a segment that ends at
    // 150.
    node.lastSample() = CoreDouble{350, 4};
    StreamingTransitions_t transitions;
    for (const auto& [tick, start, whole] : c.transitions) {
      StreamingTransition transition;
      // The unrelated path comes first with 999, so a correct result shows split picked the tick
      // stored under "/dev1/x" rather than the first pair.
      transition.timestamps = {{"/other", 999}, {"/dev1/x", tick}};
      transition.segmentStart = start;
      transition.keepWhole = whole;
      transitions.push_back(transition);
    }
    std::vector<qmNode::Ptr_t> out;
    node.split(out, transitions, "/dev1/x");
    ASSERT_EQ(out.size(), c.segments.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
      auto segment = std::dynamic_pointer_cast<DoubleNode>(out[i]);
      ASSERT_TRUE(segment);
      ASSERT_EQ(segment->chunkCount(), 1u);
      std::vector<tickType> ticks;
      for (const auto& sample : segment->chunks().front()->samples) {
        ticks.push_back(sample.timestamp);
      }
      EXPECT_EQ(ticks, c.segments[i]);
      // mindelta 100 is copied from the source chunk into each segment.
      EXPECT_EQ(segment->chunks().front()->mindelta, 100u);
      EXPECT_EQ(segment->lastSample().timestamp, 350u);
      EXPECT_EQ(segment->timestamped(), c.timestamped ? 1 : 0);
    }
  }
}

// Both refusals use the same message: a node with no chunks given one transition, and a node with
// one chunk given no transitions. The out vector stays empty after either throw.
TEST(ChunkTransfer, SplitRefusals) {
  DoubleNode node(true);
  std::vector<qmNode::Ptr_t> out;
  StreamingTransitions_t one(1);
  expectThrowWith<QMAPIException>([&] { node.split(out, one, "/x"); }, "No chunk available to split.");
  node.setChunkCount(1);
  expectThrowWith<QMAPIException>([&] { node.split(out, {}, "/x"); }, "No chunk available to split.");
  EXPECT_TRUE(out.empty());
}

// For string nodes, k transitions give (k + 1) / 2 segments, so 0, 1, 3 and 4 yield 0, 1, 2 and 2.
// Each segment is a copy of the entire first chunk, whatever the transition ticks are.
TEST(ChunkTransfer, ByteArraySplitCopiesTheWholeFirstChunk) {
  for (std::size_t k : {0u, 1u, 3u, 4u}) {
    SCOPED_TRACE(k);
    qmData<std::string> node(false);
    node.setChunkCount(1);
    // Built with an explicit length of 3 so the embedded NUL byte is part of the sample and must
    // survive the copy.
    node.chunks().front()->samples = {std::string("a\0b", 3), "c"};
    std::vector<qmNode::Ptr_t> out;
    node.split(out, StreamingTransitions_t(k), "/x");
    ASSERT_EQ(out.size(), (k + 1) / 2);
    for (const auto& segment : out) {
      auto typed = std::dynamic_pointer_cast<qmData<std::string>>(segment);
      EXPECT_EQ(typed->chunks().front()->samples, node.chunks().front()->samples);
    }
  }
}

TEST(ChunkTransfer, CopyToChecksBeforeTouchingTheTarget) {
  auto node = nodeWith({1, 2, 3});
  node->setChunkedOutput(true);
  node->chunks().front()->header->status = ChunkHeader::kStatusSelected;
  auto target = nodeWith({5});
  // Asking for 2 of the 3 chunks is rejected; the later calls show that a count of 3, equal to the
  // chunk count, succeeds.
  expectThrowWith<QMAPIException>([&] { node->copyTo(target, 2); }, "Not enough or too many chunks available to copy.");
  expectThrowWith<QMAPIException>([&] { node->copyTo(std::make_shared<qmData<CoreInteger>>(true), 3); },
                                  "Nodes of different types cannot be transferred.");
  // A null target is reported with the type-mismatch message.
  expectThrowWith<QMAPIException>([&] { node->copySelectedTo(nullptr, 3); },
                                  "Nodes of different types cannot be transferred.");
  // None of the failed calls above changed the target, which still holds only its own 5-sample
  // chunk.
  EXPECT_EQ(sizesOf(*target), std::vector<std::size_t>{5});
  node->copyTo(target, 3);
  EXPECT_EQ(sizesOf(*target), (std::vector<std::size_t>{5, 1, 2, 3}));
  // chunkedOutput is carried over to the target with the copy.
  EXPECT_EQ(target->chunkedOutput(), 1);
  // The target gets new chunk objects, not shared pointers to the source chunks.
  EXPECT_NE(target->chunks().back(), node->chunks().back());
  // Only the front chunk was marked kStatusSelected, so only its single sample is appended.
  node->copySelectedTo(target, 3);
  EXPECT_EQ(sizesOf(*target), (std::vector<std::size_t>{5, 1, 2, 3, 1}));
  // The count is read before appending, so only the 3 original chunks are copied, not the ones
  // being added.
  node->copyTo(node, 3);  // into itself: only the old chunks are copied
  EXPECT_EQ(sizesOf(*node), (std::vector<std::size_t>{1, 2, 3, 1, 2, 3}));
}

TEST(ChunkTransfer, TransferMovesThenReportsShortage) {
  auto node = nodeWith({1, 2, 3});
  node->lastSample() = CoreDouble{42, 4.2};
  auto moved = node->chunks().front();
  auto target = std::make_shared<DoubleNode>(true);
  // The 3 available chunks are moved before the shortage of 5 is reported, so the throw comes
  // after the source has already been drained.
  expectThrowWith<QMAPIException>([&] { node->transfer(target, 5); }, "Not enough chunks available to transfer.");
  EXPECT_TRUE(node->empty());
  EXPECT_EQ(sizesOf(*target), (std::vector<std::size_t>{1, 2, 3}));
  // The moved chunk is the same object, not a copy.
  EXPECT_EQ(target->chunks().front(), moved);
  // The node's last sample (tick 42) goes to the target along with the chunks.
  EXPECT_EQ(target->lastSample().timestamp, 42u);
  expectThrowWith<QMAPIException>([&] { node->transfer(std::make_shared<qmNodeNone>(), 1); },
                                  "Nodes of different types cannot be transferred.");
}

TEST(ChunkTransfer, RecyclingGivesEmptyChunks) {
  auto node = nodeWith({1, 2, 3});
  auto target = nodeWith({4});
  target->chunks().back()->detectloss = 1;
  // Asking for 5 chunks when the node has 3 still gives the target 5 empty chunks, and here
  // nothing is thrown.
  node->transferRecycle(target, 5);
  EXPECT_TRUE(node->empty());
  EXPECT_EQ(sizesOf(*target), (std::vector<std::size_t>{4, 0, 0, 0, 0, 0}));
  for (const auto& chunk : target->chunks()) {
    EXPECT_EQ(chunk->detectloss, 1);
    // Every chunk, old and new, reports detectloss 1 and lasttimestamp 40. These are the values of
    // the target's former last chunk, whose 4 samples end at tick 40.
    EXPECT_EQ(chunk->lasttimestamp, 40u);
  }
  auto again = nodeWith({1, 2});
  auto empty = std::make_shared<DoubleNode>(true);
  // transferAndClear with 3 requested and 2 available throws, yet the next line shows the target
  // has already received 2 empty chunks.
  expectThrowWith<QMAPIException>([&] { again->transferAndClear(empty, 3); },
                                  "Not enough chunks available to transfer.");
  EXPECT_EQ(sizesOf(*empty), (std::vector<std::size_t>{0, 0}));
  // The empty target had no last chunk to inherit from, so the new chunks report lasttimestamp 0.
  EXPECT_EQ(empty->chunks().front()->lasttimestamp, 0u);
}

TEST(ChunkTransfer, MoveFirstChunkDataHandsOverSamplesAndHeader) {
  auto node = nodeWith({3, 5});
  auto target = nodeWith({2});
  auto& destination = *target->chunks().back();
  destination.header->status = ChunkHeader::kStatusKeepName;
  destination.header->name = "kept";
  destination.annotations.push_back(makeAnnotation("mine", 0, 0, 0, 0, "", "", "", 0, 0, ""));
  const ChunkHeader::Ptr_t sourceHeader = node->chunks().front()->header;
  // The source's first chunk (3 samples) is moved into the target's last chunk, and the source
  // keeps only its 5-sample chunk.
  node->moveFirstChunkData(target);
  EXPECT_EQ(sizesOf(*node), std::vector<std::size_t>{5});
  EXPECT_EQ(destination.samples.size(), 3u);
  EXPECT_EQ(destination.lasttimestamp, 30u);
  // The destination now holds the source's header object, yet the name stays "kept" because the
  // destination's old header had kStatusKeepName.
  EXPECT_EQ(destination.header, sourceHeader);
  EXPECT_EQ(destination.header->name, "kept");
  // The destination's own annotation stays and none comes from the source.
  EXPECT_EQ(destination.annotations.size(), 1u);
  // Moving into a node of another type neither throws nor removes the source chunk.
  node->moveFirstChunkData(std::make_shared<qmData<CoreInteger>>(true));
  EXPECT_EQ(sizesOf(*node), std::vector<std::size_t>{5});
}

TEST(ChunkTransfer, Pruning) {
  auto node = nodeWith({0, 2, 0, 3, 0});
  node->removeEmptyChunks();
  // Zero-sample chunks are dropped, and the remaining chunks keep their order.
  EXPECT_EQ(sizesOf(*node), (std::vector<std::size_t>{2, 3}));

  auto unfinished = nodeWith({1, 2, 3});
  // Only the last chunk is judged: it lacks kFlagFinished and is dropped, while the earlier chunks
  // survive without that flag.
  unfinished->removeUnfinishedChunks();
  EXPECT_EQ(sizesOf(*unfinished), (std::vector<std::size_t>{1, 2}));
  unfinished->chunks().back()->header->flags = ChunkHeader::kFlagFinished;
  unfinished->removeUnfinishedChunks();
  // Once the last chunk is flagged finished, a second pass removes nothing.
  EXPECT_EQ(sizesOf(*unfinished), (std::vector<std::size_t>{1, 2}));

  auto byTime = nodeWith({1, 2, 3});
  EXPECT_FALSE(byTime->removeChunk(99));
  EXPECT_FALSE(byTime->removeChunk(1));
  EXPECT_TRUE(byTime->removeChunk(3));
  EXPECT_EQ(sizesOf(*byTime), std::vector<std::size_t>{2});
}

}  // namespace
}  // namespace quelmar

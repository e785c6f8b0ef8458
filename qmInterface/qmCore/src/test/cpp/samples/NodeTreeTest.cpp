// Whole-tree merges and the result-chunk header.
#include "CoreNodeTree.h"
#include "QMException.h"
#include "ResultSignalNames.h"
#include "TestSupport.h"
#include "ValueNodes.h"

#include <gtest/gtest.h>

#include <chrono>

namespace quelmar {
namespace {

using DoubleNode = qmData<CoreDouble>;

/// A double node with one chunk per entry holding that many samples.
qmNode::Ptr_t node(const std::vector<std::size_t>& sizes) {
  // Each chunk gets samples with timestamps 0..size−1 and value 1.0; an empty sizes vector gives a
  // node with no chunk at all.
  auto result = std::make_shared<DoubleNode>(true);
  for (std::size_t size : sizes) {
    result->grow(1);
    for (std::size_t i = 0; i < size; ++i) {
      result->chunks().back()->samples.push_back(CoreDouble{i, 1.0});
    }
  }
  return result;
}

// The cast assumes a double node; every node built by node() is one.
std::vector<std::size_t> sizesOf(const qmNode::Ptr_t& entry) {
  std::vector<std::size_t> sizes;
  for (const auto& chunk : std::dynamic_pointer_cast<DoubleNode>(entry)->chunks()) {
    sizes.push_back(chunk->samples.size());
  }
  return sizes;
}

using Sizes = std::vector<std::size_t>;

// The tree is ordered by path, so the expected 3 is the chunk count of "/a" even though "/b" is
// listed first.
TEST(NodeTree, FirstNodeChunkCount) {
  EXPECT_EQ(firstNodeChunkCount(CoreNodeTree{}), 0u);
  EXPECT_EQ(firstNodeChunkCount(CoreNodeTree{{"/b", node({1})}, {"/a", node({1, 2, 3})}}), 3u);
}

// Source nodes arrive as copies with the source's chunk count of 2. The target-only "/b" grows two
// empty chunks, which keeps every node at four, two and two as checked.
TEST(NodeTree, CopyMergesAndKeepsTheTreeInStep) {
  const CoreNodeTree source{{"/a", node({1, 2})}, {"/c", node({3, 4})}};
  CoreNodeTree target{{"/b", node({5, 6})}};
  copyNodeTree(source, target);
  ASSERT_EQ(target.size(), 3u);
  EXPECT_EQ(sizesOf(target.at("/a")), (Sizes{1, 2}));
  EXPECT_EQ(sizesOf(target.at("/b")), (Sizes{5, 6, 0, 0}));
  EXPECT_EQ(sizesOf(target.at("/c")), (Sizes{3, 4}));
  EXPECT_NE(target.at("/a"), source.at("/a"));
  // The copies are independent of the source.
  std::dynamic_pointer_cast<DoubleNode>(target.at("/a"))->chunks().front()->samples.clear();
  EXPECT_EQ(sizesOf(source.at("/a")), (Sizes{1, 2}));

  // An empty source leaves the target as it was.
  CoreNodeTree untouched{{"/x", node({1})}};
  copyNodeTree(CoreNodeTree{}, untouched);
  EXPECT_EQ(sizesOf(untouched.at("/x")), Sizes{1});
}

// "/a" has 2 chunks and "/b" has 1, so the copy throws. "/a" comes first in order, so it has
// already been copied when the throw happens.
TEST(NodeTree, CopyReportsNodesOutOfStep) {
  const CoreNodeTree source{{"/a", node({1, 2})}, {"/b", node({1})}};
  CoreNodeTree target;
  test::expectThrowWith<QMAPIException>([&] { copyNodeTree(source, target); },
                                        "Not enough or too many chunks available to copy.");
  EXPECT_EQ(sizesOf(target.at("/a")), (Sizes{1, 2}));
  CoreNodeTree mixed{{"/a", std::make_shared<qmData<CoreInteger>>(true)}};
  test::expectThrowWith<QMAPIException>([&] { copyNodeTree(source, mixed); },
                                        "Nodes of different types cannot be transferred.");
}

// Moving one chunk takes the oldest (7) from "/b" and leaves 8 in the source. A target-only node
// before the last source path either grows one empty chunk or, if it has no chunk, is removed.
TEST(NodeTree, TransferMovesChunksAndDropsEmptyTargets) {
  struct Case {
    const char* name;
    Sizes targetA;  // chunks of the target-only node /a
    bool aRemains;
    Sizes aAfter;
  };
  const Case cases[] = {{"target-only node without chunk is removed", {}, false, {}},
                        {"target-only node with a chunk grows", {4}, true, {4, 0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CoreNodeTree source{{"/b", node({7, 8})}};
    CoreNodeTree target{{"/a", node(c.targetA)}, {"/z", node({})}};
    transferNodeTree(source, target, 1);
    EXPECT_EQ(target.count("/a"), c.aRemains ? 1u : 0u);
    if (c.aRemains) {
      EXPECT_EQ(sizesOf(target.at("/a")), c.aAfter);
    }
    EXPECT_EQ(sizesOf(target.at("/b")), Sizes{7});
    EXPECT_EQ(sizesOf(source.at("/b")), Sizes{8});
    EXPECT_EQ(target.count("/z"), 1u);  // after the last source path: left alone
  }
}

// shiftBuffers drops each node's oldest chunk and appends an empty one, so {1, 2} becomes {2, 0}.
// growNodesByOne adds one empty chunk everywhere. eraseNodeTreeEntry returns the entry after the
// erased one.
TEST(NodeTree, ShiftAndGrowEveryNode) {
  CoreNodeTree tree{{"/a", node({1, 2})}, {"/b", node({3, 4})}};
  shiftBuffers(tree);
  EXPECT_EQ(sizesOf(tree.at("/a")), (Sizes{2, 0}));
  growNodesByOne(tree);
  EXPECT_EQ(sizesOf(tree.at("/b")), (Sizes{4, 0, 0}));
  auto next = eraseNodeTreeEntry(tree, tree.begin());
  EXPECT_EQ(next->first, "/b");
  EXPECT_EQ(tree.size(), 1u);
}

// systemtime is compared with microseconds since the epoch and must fall within 10 seconds after
// the moment taken here.
TEST(NodeTree, TimestampedChunkHeaderStartsUnfinished) {
  const auto before =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const ChunkHeader::Ptr_t header = makeTimestampedChunkHeader(123456, "shot 1");
  EXPECT_EQ(header->createdtimestamp, 123456u);
  EXPECT_EQ(header->changedtimestamp, 123456u);
  EXPECT_EQ(header->flags, 0x38u);
  EXPECT_EQ(header->name, "shot 1");
  EXPECT_EQ(header->gridrows + header->gridcols + header->gridmode + header->status, 0u);
  EXPECT_GE(static_cast<int64_t>(header->systemtime), before);
  EXPECT_LT(static_cast<int64_t>(header->systemtime), before + 10 * 1000 * 1000);

  auto withHeader = std::dynamic_pointer_cast<DoubleNode>(node({1, 1}));
  // Putting this header on the newest chunk makes removeUnfinishedChunks drop that chunk, which
  // takes the node from 2 chunks to 1.
  withHeader->setLastChunkHeader(header);
  withHeader->removeUnfinishedChunks();
  EXPECT_EQ(withHeader->chunkCount(), 1u);
}

// Each list is checked by its size and its first and last names, plus two fixed positions inside
// the longer lists.
TEST(ResultSignalNames, ListsPerResultType) {
  using namespace signalnames;
  struct Case {
    const std::vector<std::string>& names;
    std::size_t size;
    const char* first;
    const char* last;
  };
  const Case cases[] = {
      {valueSweepDoubleSignalNames(), 5, "grid", "pwr"},
      {valueSweepIntSignalNames(), 1, "count", "count"},
      {demodSweepDoubleSignalNames(), 26, "grid", "auxin1pwr"},
      {demodSweepIntSignalNames(), 3, "count", "nexttimestamp"},
      {impedanceSweepDoubleSignalNames(), 32, "grid", "biaspwr"},
      {impedanceSweepIntSignalNames(), 4, "count", "flags"},
      {spectrumDoubleSignalNames(), 5, "grid", "r"},
      {advisorDoubleSignalNames(), 3, "grid", "y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first + std::string("..") + c.last);
    ASSERT_EQ(c.names.size(), c.size);
    EXPECT_EQ(c.names.front(), c.first);
    EXPECT_EQ(c.names.back(), c.last);
  }
  EXPECT_TRUE(spectrumIntSignalNames().empty());
  EXPECT_EQ(demodSweepDoubleSignalNames()[17], "frequency");
  EXPECT_EQ(impedanceSweepDoubleSignalNames()[20], "param0");
}

}  // namespace
}  // namespace quelmar

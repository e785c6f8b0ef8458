// The storage a session poll gives each fresh node: the storage of the path's node
// from the last finished poll once nobody holds that node, and room for the most the
// path took in its last polls; never beyond a bound, and nothing kept once a burst
// is forgotten.
#include "PollSampleStorage.h"

#include "SampleNodes.h"
#include "ValueNodes.h"
#include "qmNodeNone.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quelmar {
namespace {

using impl::PollSampleStorage;
using DemodNode = qmData<qmDemodSample>;

/// A poll as the storage sees it: each path with the samples its node took.
using Poll = std::vector<std::pair<std::string, std::size_t>>;

std::shared_ptr<DemodNode> demodNode() {
  auto node = std::make_shared<DemodNode>(true);
  node->setChunkCount(1);
  return node;
}

/// Runs the polls (each result dropped before the next poll, as a user's is) and
/// returns the room each path's node had, before its first sample, in the last poll.
std::map<std::string, std::size_t> roomInLastPoll(PollSampleStorage& storage, const std::vector<Poll>& polls) {
  std::map<std::string, std::size_t> room;
  for (const Poll& poll : polls) {
    storage.startPoll();
    CoreNodeTree tree;
    for (const auto& filed : poll) {
      auto node = demodNode();
      storage.prepare(filed.first, *node);
      room[filed.first] = node->lastChunk().samples.capacity();
      EXPECT_TRUE(node->lastChunk().samples.empty());
      node->lastChunk().samples.resize(filed.second);
      tree.emplace(filed.first, node);
    }
    storage.finishPoll(tree);
  }
  return room;
}

struct RoomCase {
  const char* name;
  std::vector<Poll> polls;
  std::vector<std::pair<std::string, std::size_t>> room;  // expected in the last poll
};

const RoomCase kRoomCases[] = {
    {"first poll of a path has no room made", {{{"/a", 1600}}}, {{"/a", 0}}},
    // The helper fills each node exactly, so storage carried from the first poll has no
    // room to spare and the second poll gets room for twice the count instead.
    {"storage left full is replaced by room for twice the count", {{{"/a", 1600}}, {{"/a", 1600}}}, {{"/a", 3200}}},
    {"each path by its own size",
     {{{"/a", 1600}, {"/b", 32}}, {{"/b", 48}, {"/a", 800}}},
     {{"/a", 3200}, {"/b", 64}}},
    {"a burst sizes the next four polls",
     {{{"/a", 160000}}, {{"/a", 16}}, {{"/a", 16}}, {{"/a", 16}}, {{"/a", 16}}},
     {{"/a", 320000}}},
    {"a burst is forgotten after four smaller polls, with room for twice the count",
     {{{"/a", 160000}}, {{"/a", 16}}, {{"/a", 16}}, {{"/a", 16}}, {{"/a", 16}}, {{"/a", 16}}},
     {{"/a", 32}}},
    {"the largest of the last four polls counts",
     {{{"/a", 320}}, {{"/a", 1600}}, {{"/a", 16}}, {{"/a", 480}}, {{"/a", 16}}},
     {{"/a", 3200}}},
    {"a path missing from a poll is forgotten", {{{"/a", 1600}, {"/b", 32}}, {{"/a", 16}}, {{"/b", 32}}}, {{"/b", 0}}},
    {"a node that took nothing leaves nothing", {{{"/a", 0}}, {{"/a", 5}}}, {{"/a", 0}}},
    // The helper's resize beyond the room grows the storage to the count.
    {"storage outgrown mid-poll is replaced by room for four times the count",
     {{{"/a", 100}}, {{"/a", 300}}, {{"/a", 300}}},
     {{"/a", 1200}}},
    {"a stream that keeps outgrowing its room gets four times its count each time",
     {{{"/a", 100}}, {{"/a", 300}}, {{"/a", 1300}}, {{"/a", 10}}},
     {{"/a", 5200}}},
    {"room filled exactly is no growth", {{{"/a", 100}}, {{"/a", 300}}, {{"/a", 1200}}, {{"/a", 10}}},
     {{"/a", 2400}}},
    {"a stream that settles falls back to twice its count",
     {{{"/a", 100}}, {{"/a", 300}}, {{"/a", 300}}, {{"/a", 300}}, {{"/a", 300}}, {{"/a", 300}}, {{"/a", 300}}},
     {{"/a", 600}}},
};

TEST(PollSampleStorage, RoomFollowsTheLastPoll) {
  for (const auto& c : kRoomCases) {
    SCOPED_TRACE(c.name);
    PollSampleStorage storage;
    auto room = roomInLastPoll(storage, c.polls);
    for (const auto& expected : c.room) {
      EXPECT_EQ(room[expected.first], expected.second) << expected.first;
    }
  }
}

TEST(PollSampleStorage, StorageMovesOnlyOnceTheCallerLetsGo) {
  PollSampleStorage storage;
  storage.startPoll();
  auto first = demodNode();
  storage.prepare("/a", *first);
  first->lastChunk().samples.assign(100, qmDemodSample{7});
  storage.finishPoll(CoreNodeTree{{"/a", first}});
  EXPECT_EQ(storage.keptNodes(), 1u);

  // The caller still holds the first result: its samples stay where they are.
  storage.startPoll();
  auto second = demodNode();
  storage.prepare("/a", *second);
  EXPECT_EQ(first->lastChunk().samples.size(), 100u);
  EXPECT_EQ(first->lastChunk().samples.back().timestamp, 7u);
  EXPECT_NE(second->lastChunk().samples.data(), first->lastChunk().samples.data());
  EXPECT_EQ(second->lastChunk().samples.capacity(), 200u);  // room for twice the last count
  second->lastChunk().samples.assign(100, qmDemodSample{8});
  const qmDemodSample* secondStorage = second->lastChunk().samples.data();
  storage.finishPoll(CoreNodeTree{{"/a", second}});

  // Once the caller drops it, the next node takes its storage, emptied.
  second.reset();
  storage.startPoll();
  auto third = demodNode();
  storage.prepare("/a", *third);
  EXPECT_EQ(third->lastChunk().samples.data(), secondStorage);
  EXPECT_TRUE(third->lastChunk().samples.empty());
  EXPECT_EQ(storage.keptNodes(), 0u);
}

struct FirstRoomCase {
  const char* name;
  std::size_t maxBytes;
  std::size_t firstEventSamples;
  std::size_t room;
};

TEST(PollSampleStorage, AFirstPollHasRoomForManyEventsWithinTheBounds) {
  constexpr std::size_t kRecord = sizeof(qmDemodSample);
  constexpr std::size_t kEvents = PollSampleStorage::kFirstPollEvents;
  constexpr std::size_t kByBytes = PollSampleStorage::kFirstPollBytes / kRecord;
  const FirstRoomCase cases[] = {
      {"room for many events of the first one's size", PollSampleStorage::kMaxBytes, 256, 256 * kEvents},
      {"at most the first poll's bytes, in whole events", PollSampleStorage::kMaxBytes, kByBytes / 4, kByBytes / 4 * 4},
      {"no room when not even two such events fit", PollSampleStorage::kMaxBytes, kByBytes / 2 + 1, 0},
      {"no room without a first event", PollSampleStorage::kMaxBytes, 0, 0},
      {"never beyond the storage's bound", 1000 * kRecord, 256, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PollSampleStorage storage(c.maxBytes);
    storage.startPoll();
    auto node = demodNode();
    storage.prepare("/a", *node, c.firstEventSamples);
    EXPECT_EQ(node->lastChunk().samples.capacity(), c.room);
    EXPECT_TRUE(node->lastChunk().samples.empty());
  }
}

TEST(PollSampleStorage, StorageIsKeptByTheSamplesItHeldNotByItsRoom) {
  PollSampleStorage storage;
  auto poll = [&storage](std::size_t samples) {
    storage.startPoll();
    auto node = demodNode();
    storage.prepare("/a", *node, 256);
    const qmDemodSample* data = node->lastChunk().samples.data();
    node->lastChunk().samples.resize(samples);
    storage.finishPoll(CoreNodeTree{{"/a", node}});
    return data;
  };
  // The first poll's room is far more than twice what it took, yet only what it took
  // holds memory: the next polls fill the same storage.
  const qmDemodSample* first = poll(100000);
  EXPECT_EQ(storage.keptNodes(), 1u);
  EXPECT_EQ(poll(150000), first);
  // A burst keeps its storage while it is remembered, and no longer: the storage held
  // the burst's samples, far more than twice the polls after it take.
  for (std::size_t i = 1; i < PollSampleStorage::kRememberedPolls; ++i) {
    EXPECT_EQ(poll(16), first);
    EXPECT_EQ(storage.keptNodes(), 1u);
  }
  EXPECT_EQ(poll(16), first);
  EXPECT_EQ(storage.keptNodes(), 0u);
  EXPECT_NE(poll(16), first);
  EXPECT_EQ(storage.keptNodes(), 1u);
}

TEST(PollSampleStorage, OnlyNodesOfAFinishedPollCount) {
  PollSampleStorage storage;
  storage.startPoll();
  auto made = demodNode();
  storage.prepare("/a", *made);
  made->lastChunk().samples.resize(100);
  storage.finishPoll(CoreNodeTree{{"/a", made}});
  ASSERT_EQ(storage.expectedCount("/a"), 100u);

  // A poll that failed before finishing leaves what is carried as it was ...
  storage.startPoll();
  auto failed = demodNode();
  storage.prepare("/b", *failed);
  failed->lastChunk().samples.resize(70);
  EXPECT_EQ(storage.expectedCount("/a"), 100u);
  // ... and the next poll does not take the failed poll's paths for its own; nodes the
  // caller put into the tree are not the poll's either.
  storage.startPoll();
  auto callers = demodNode();
  callers->lastChunk().samples.resize(50);
  storage.finishPoll(CoreNodeTree{{"/b", failed}, {"/c", callers}});
  EXPECT_EQ(storage.expectedCount("/a"), 0u);
  EXPECT_EQ(storage.expectedCount("/b"), 0u);
  EXPECT_EQ(storage.expectedCount("/c"), 0u);
  EXPECT_EQ(storage.keptNodes(), 0u);
}

TEST(PollSampleStorage, KeptStorageStaysWithinTheBound) {
  // Room for 10 demodulator samples: the first node fits, the second no longer.
  PollSampleStorage storage(10 * sizeof(qmDemodSample));
  storage.startPoll();
  CoreNodeTree tree;
  for (const char* path : {"/a", "/b"}) {
    auto node = demodNode();
    storage.prepare(path, *node);
    node->lastChunk().samples.reserve(6);
    node->lastChunk().samples.resize(6);
    tree.emplace(path, node);
  }
  storage.finishPoll(tree);
  EXPECT_EQ(storage.keptNodes(), 1u);
  EXPECT_EQ(storage.expectedCount("/b"), 6u);

  // Room made from a count is bounded the same way.
  storage.startPoll();
  tree.clear();
  auto node = demodNode();
  storage.prepare("/big", *node);
  node->lastChunk().samples.resize(1000);
  tree.emplace("/big", node);
  storage.finishPoll(tree);
  storage.startPoll();
  auto next = demodNode();
  storage.prepare("/big", *next);
  EXPECT_EQ(next->lastChunk().samples.capacity(), 10u);
}

TEST(PollSampleStorage, KindsWithoutChunksOrDataAreLeftAlone) {
  auto values = std::make_shared<qmData<CoreDouble>>(true);
  values->setChunkCount(2);
  impl::reserveLastChunk(*values, 10, PollSampleStorage::kMaxBytes);
  EXPECT_EQ(values->chunks().front()->samples.capacity(), 0u);  // only the chunk that is appended to
  EXPECT_GE(values->chunks().back()->samples.capacity(), 10u);

  qmData<qmDemodSample> noChunk(true);
  impl::reserveLastChunk(noChunk, 10, PollSampleStorage::kMaxBytes);
  EXPECT_EQ(impl::lastChunkSize(noChunk).samples, 0u);
  qmNodeNone none;
  impl::reserveLastChunk(none, 10, PollSampleStorage::kMaxBytes);
  EXPECT_EQ(impl::lastChunkSize(none).capacity, 0u);

  // Storage moves only between nodes of one kind, into an empty chunk.
  auto demod = demodNode();
  demod->lastChunk().samples.resize(3);
  impl::takeLastChunkStorage(*values, *demod);
  EXPECT_EQ(demod->lastChunk().samples.size(), 3u);
  auto full = demodNode();
  full->lastChunk().samples.resize(1);
  impl::takeLastChunkStorage(*full, *demod);
  EXPECT_EQ(demod->lastChunk().samples.size(), 3u);
  EXPECT_EQ(full->lastChunk().samples.size(), 1u);
}

}  // namespace
}  // namespace quelmar

/*
 * Tests the cache allocator that places waveform blocks in a fixed amount of memory and tracks
 * each block's play state. Blocks are first recorded with insert through record. Then
 * allocateBlock, getBestPosition and allocate are checked against whole layouts read back with
 * getPointers. Refused calls must throw CacheException and leave the layout as it was. play and
 * reuse are driven through step tables whose states carry from one step to the next.
 * Cache::Pointer objects are shared through shared_ptr, so a test sees state changes through a
 * pointer it kept.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Cache.h"
#include "TestSupport.h"
#include "Wavetable.h"

namespace quelmar {
namespace cache_test {
using Ptr = Cache::Pointer::Ptr_t;
using State = Cache::Pointer::State;

// The name matters: contains and reuse match blocks partly by waveform name.
std::shared_ptr<Waveform> makeWave(const std::string& name, bool pinned = false) {
  auto wave = std::make_shared<Waveform>();
  wave->name = name;
  wave->pinned = pinned;
  return wave;
}

/// A block recorded before the call under test.
struct Block {
  uint32_t position;
  uint32_t length;
  State state;
  bool pinned;
};

Ptr makePointer(uint32_t position, uint32_t length, State state, std::shared_ptr<Waveform> wave) {
  auto pointer = std::make_shared<Cache::Pointer>();
  pointer->position = position;
  pointer->length = length;
  pointer->state = state;
  pointer->waveform = std::move(wave);
  return pointer;
}

// The waveforms are named w0, w1, ... in list order, so blocks of one call never share a name.
void record(Cache& cache, const std::vector<Block>& blocks) {
  int index = 0;
  for (const auto& b : blocks) {
    cache.insert(makePointer(b.position, b.length, b.state, makeWave("w" + std::to_string(index++), b.pinned)));
  }
}

/// The recorded blocks as (position, length) pairs, to compare a whole layout at once.
std::vector<std::pair<uint32_t, uint32_t>> layout(const Cache& cache) {
  std::vector<std::pair<uint32_t, uint32_t>> result;
  for (const auto& p : cache.getPointers()) result.emplace_back(p->position, p->length);
  return result;
}

constexpr State kInUse = State::InUse;
constexpr State kFree = State::Free;

// memory, granularity and fixed configure the cache, and before is inserted first. size and split
// go to allocateBlock. position and length are the expected block, and after is the expected
// layout.
struct PlacementCase {
  const char* name;
  uint32_t memory;
  uint32_t granularity;
  bool fixed;
  std::vector<Block> before;
  uint32_t size;
  bool split;
  uint32_t position;
  uint32_t length;
  std::vector<std::pair<uint32_t, uint32_t>> after;
};

// A block goes behind the last recorded block, a free one included, when it fits before the memory
// end. Otherwise it takes the smallest gap, the first of equal ones. A gap is space not covered by
// a kept block, and free unpinned blocks count as gap. The size is rounded up to the granularity,
// or to twice it when split. For example, blocks ending at 100, 400, 500 and 1000 leave gaps of
// 200, 50 and 100, so a 40-byte or 50-byte block goes to 400.
const PlacementCase kPlacementCases[] = {
    {"fixed placement records nothing", 1024, 32, true, {}, 100, false, 0, 128, {}},
    {"fixed placement ignores recorded blocks",
     1024,
     32,
     true,
     {{0, 512, kInUse, false}},
     64,
     false,
     0,
     64,
     {{0, 512}}},
    {"empty cache places at 0", 1024, 32, false, {}, 100, false, 0, 128, {{0, 128}}},
    {"second block appends behind the first",
     1024,
     32,
     false,
     {{0, 128, kInUse, false}},
     100,
     false,
     128,
     128,
     {{0, 128}, {128, 128}}},
    {"append until the memory is exactly full",
     1024,
     32,
     false,
     {{0, 896, kInUse, false}},
     128,
     false,
     896,
     128,
     {{0, 896}, {896, 128}}},
    {"append position counts a free last block",
     1024,
     1,
     false,
     {{0, 100, kInUse, false}, {100, 100, kFree, false}},
     50,
     false,
     200,
     50,
     {{0, 100}, {100, 100}, {200, 50}}},
    {"exact gap ends the walk before a larger earlier gap",
     1000,
     1,
     false,
     {{0, 100, kInUse, false}, {300, 100, kInUse, false}, {450, 50, kInUse, false}, {600, 400, kInUse, false}},
     50,
     false,
     400,
     50,
     {{0, 100}, {300, 100}, {400, 50}, {450, 50}, {600, 400}}},
    {"smallest sufficient gap wins",
     1000,
     1,
     false,
     {{0, 100, kInUse, false}, {300, 100, kInUse, false}, {450, 50, kInUse, false}, {600, 400, kInUse, false}},
     40,
     false,
     400,
     40,
     {{0, 100}, {300, 100}, {400, 40}, {450, 50}, {600, 400}}},
    {"first of equal gaps wins",
     1000,
     1,
     false,
     {{0, 100, kInUse, false}, {200, 100, kInUse, false}, {400, 600, kInUse, false}},
     60,
     false,
     100,
     60,
     {{0, 100}, {100, 60}, {200, 100}, {400, 600}}},
    {"gap at the memory start counts",
     1000,
     1,
     false,
     {{200, 800, kInUse, false}},
     150,
     false,
     0,
     150,
     {{0, 150}, {200, 800}}},
    // Pinned blocks are no gaps: the gap of 220 bytes around the pinned block is two gaps.
    {"free blocks are gaps and are evicted, pinned blocks are not",
     1000,
     1,
     false,
     {{0, 100, kInUse, false},
      {100, 50, kFree, false},
      {150, 100, kInUse, true},
      {250, 70, kFree, false},
      {320, 680, kInUse, false}},
     60,
     false,
     250,
     60,
     {{0, 100}, {100, 50}, {150, 100}, {250, 60}, {320, 680}}},
    {"a pinned block stays occupied once played and freed",
     1000,
     1,
     false,
     {{0, 100, kInUse, false}, {100, 100, kFree, true}, {200, 100, kFree, false}, {300, 700, kInUse, false}},
     100,
     false,
     200,
     100,
     {{0, 100}, {100, 100}, {200, 100}, {300, 700}}},
    {"no gap falls back behind the last kept block",
     1000,
     1,
     false,
     {{0, 500, kInUse, false}, {500, 500, kFree, false}},
     300,
     false,
     500,
     300,
     {{0, 500}, {500, 300}}},
    {"a block reaching past the memory end leaves no room behind it",
     1000,
     1,
     false,
     {{900, 200, kInUse, false}},
     100,
     false,
     0,
     100,
     {{0, 100}, {900, 200}}},
    {"granularity 32 rounds 70 to 96", 1024, 32, false, {}, 70, false, 0, 96, {{0, 96}}},
    {"split rounds 70 to twice the granularity", 1024, 32, false, {}, 70, true, 0, 128, {{0, 128}}},
    {"aligned size stays", 1024, 32, false, {}, 64, false, 0, 64, {{0, 64}}},
    {"aligned split size stays", 1024, 32, false, {}, 64, true, 0, 64, {{0, 64}}},
    {"a block of 0 bytes in an empty cache is recorded once", 1024, 32, false, {}, 0, false, 0, 0, {{0, 0}}},
    {"a zero-length block inside a kept one does not open a gap over it", 1000, 1, false,
     {{0, 100, kInUse, false}, {0, 0, kInUse, false}, {300, 700, kInUse, false}}, 50, false, 100, 50,
     {{0, 100}, {0, 0}, {100, 50}, {300, 700}}},
    {"granularity 0 does not align", 1024, 0, false, {}, 7, false, 0, 7, {{0, 7}}},
    {"granularity 0 still gives a split block two equal halves", 1024, 0, false, {}, 7, true, 0, 8, {{0, 8}}},
};

TEST(Cache, PlacesBlocks) {
  for (const auto& c : kPlacementCases) {
    SCOPED_TRACE(c.name);
    // With fixed set, allocateBlock returns a block at 0 of the aligned size without recording it,
    // which is why contains is expected false for those cases.
    Cache cache(c.memory, c.granularity, c.fixed);
    record(cache, c.before);
    auto wave = makeWave("placed");
    const auto pointer = cache.allocateBlock(wave, c.size, c.split);
    // Asserted so a null result ends the case before the field checks dereference it.
    ASSERT_TRUE(pointer);
    EXPECT_EQ(pointer->position, c.position);
    EXPECT_EQ(pointer->length, c.length);
    EXPECT_EQ(pointer->state, State::InUse);
    EXPECT_EQ(pointer->waveform, wave);
    EXPECT_EQ(pointer->toggleMask, 0u);
    EXPECT_EQ(pointer->pieceCount, 1u);
    // The layout is sorted by position, so the new block appears between its neighbours, and every
    // overlapped free block is gone from it.
    EXPECT_EQ(layout(cache), c.after);
    EXPECT_EQ(cache.contains(pointer), !c.fixed);
  }
}

// Only in an empty cache does getBestPosition record its result: a Free block with no waveform.
// Once anything is recorded, it only reports a position.
TEST(Cache, BestPositionRecordsOnlyInAnEmptyCache) {
  Cache cache(1000, 1, false);
  const auto first = cache.getBestPosition(100, false);
  EXPECT_EQ(first->state, State::Free);
  EXPECT_FALSE(first->waveform);
  ASSERT_EQ(cache.getPointers().size(), 1u);
  EXPECT_EQ(cache.getPointers()[0], first);

  // The recorded free block covers 0 to 100, so the append rule puts the next position at 100, and
  // nothing more is recorded.
  const auto second = cache.getBestPosition(100, false);
  EXPECT_EQ(second->position, 100u);
  EXPECT_EQ(cache.getPointers().size(), 1u);
  // bestFit skips the append position; the only block is free and counts as a gap, so
  // the new block may go to 0.
  EXPECT_EQ(cache.getBestPosition(100, true)->position, 0u);
}

// insert evicts every recorded block that overlaps the new one, but a block that only touches it
// is kept.
TEST(Cache, InsertKeepsTouchingBlocks) {
  Cache cache(1000, 1, false);
  record(cache, {{0, 100, State::InUse, false}, {200, 100, State::InUse, false}});
  cache.insert(makePointer(100, 100, State::InUse, makeWave("mid")));
  using Layout = std::vector<std::pair<uint32_t, uint32_t>>;
  EXPECT_EQ(layout(cache), (Layout{{0, 100}, {100, 100}, {200, 100}}));
  // One byte more on either side reaches a neighbour.
  cache.insert(makePointer(99, 2, State::InUse, makeWave("left")));
  EXPECT_EQ(layout(cache), (Layout{{99, 2}, {200, 100}}));
  // The range 150 to 201 reaches one byte into the block at 200, which is evicted, while the one
  // ending at 101 stays.
  cache.insert(makePointer(150, 51, State::InUse, makeWave("right")));
  EXPECT_EQ(layout(cache), (Layout{{99, 2}, {150, 51}}));
}

// divisor and whole go to allocate. toggleMask and pieceCount are the expected fields of the
// returned block.
struct SplitCase {
  const char* name;
  uint32_t memory;
  uint32_t granularity;
  std::vector<Block> before;
  uint32_t size;
  uint32_t divisor;
  bool whole;
  uint32_t position;
  uint32_t length;
  uint32_t toggleMask;
  uint32_t pieceCount;
};

// allocate splits a waveform once its size reaches the share, the free memory divided by divisor:
// 131071 stays whole and 131072 splits. whole skips that test. Free memory counts free blocks but
// not pinned ones. A split block is as long as two halves, and its mask maps one half's start to
// the other's.
const SplitCase kSplitCases[] = {
    // pieces = max(200000 / 131072 + 1, 200000 / 65536) = 3; 66666 rounded to 64 bytes.
    {"larger than the memory splits into halves of 33344", 131072, 32, {}, 200000, 1, false, 0, 66688, 0xFFFF7DBF, 6},
    {"below the share stays whole", 131072, 32, {}, 131071, 1, false, 0, 131072, 0, 1},
    {"equal to the share splits", 131072, 32, {}, 131072, 1, false, 0, 65536, 0xFFFF7FFF, 5},
    {"divisor narrows the share", 131072, 32, {}, 65536, 2, false, 0, 32768, 0xFFFFBFFF, 5},
    {"whole skips the split", 131072, 32, {}, 100000, 4, true, 0, 100000, 0, 1},
    {"free blocks count as free memory", 131072, 32, {{0, 131072, kFree, false}}, 131071, 1, false, 0, 131072, 0, 1},
    // free 67072: pieces = max(2 + 1, 3); the mask now depends on the position 64000.
    {"split behind a block in use",
     131072,
     32,
     {{0, 64000, kInUse, false}},
     200000,
     1,
     false,
     64000,
     66688,
     0xFFFE79BF,
     6},
};

TEST(Cache, AllocatesWholeOrSplit) {
  for (const auto& c : kSplitCases) {
    SCOPED_TRACE(c.name);
    Cache cache(c.memory, c.granularity, false);
    record(cache, c.before);
    const auto pointer = cache.allocate(makeWave("big"), c.size, c.divisor, c.whole);
    EXPECT_EQ(pointer->position, c.position);
    EXPECT_EQ(pointer->length, c.length);
    EXPECT_EQ(pointer->toggleMask, c.toggleMask);
    EXPECT_EQ(pointer->pieceCount, c.pieceCount);
    EXPECT_EQ(pointer->state, State::InUse);
    // Only split blocks have two halves to map between, so whole ones skip the mask check.
    if (c.pieceCount > 1) {
      // The mask turns either half's position into the other's.
      const uint32_t half = pointer->position + pointer->length / 2;
      // The mask is ~(position ^ half), so applying it from either side gives the other. At
      // position 0 with halves of 33344 this is ~33344 = 0xFFFF7DBF. At 64000 the second half
      // starts at 97344, giving 0xFFFE79BF.
      EXPECT_EQ(~(pointer->position ^ pointer->toggleMask), half);
      EXPECT_EQ(~(half ^ pointer->toggleMask), pointer->position);
    }
  }
}

struct RefusalCase {
  const char* name;
  uint32_t memory;
  uint32_t granularity;
  std::vector<Block> before;
  std::function<void(Cache&)> call;
  const char* message;
};

// Each call must fail with the message and change nothing. In "share 0", 24 bytes are free and 24
// / 32 is 0. In "no gap and no room behind", the gaps 400 to 500 and 900 to 1000 hold 100 bytes
// each, one short of 101. In "aligned size beyond 32 bits", rounding 0xFFFFFFF0 up to 32 passes
// 2^32.
const RefusalCase kRefusalCases[] = {
    {"divisor 0",
     131072,
     32,
     {},
     [](Cache& c) { c.allocate(makeWave("refused"), 1000, 0, false); },
     "cache memory full"},
    {"divisor 0 even when whole",
     131072,
     32,
     {},
     [](Cache& c) { c.allocate(makeWave("refused"), 1000, 0, true); },
     "cache memory full"},
    {"memory of 1 byte", 1, 0, {}, [](Cache& c) { c.allocate(makeWave("refused"), 1, 1, true); }, "cache memory full"},
    {"memory of 0 bytes",
     0,
     0,
     {},
     [](Cache& c) { c.allocate(makeWave("refused"), 0, 1, false); },
     "cache memory full"},
    {"share 0: less free memory than the divisor",
     1024,
     32,
     {{0, 1000, kInUse, false}},
     [](Cache& c) { c.allocate(makeWave("refused"), 100, 32, false); },
     "cache memory full"},
    {"split halves of 0 bytes",
     1024,
     0,
     {{0, 1023, kInUse, false}},
     [](Cache& c) { c.allocate(makeWave("refused"), 1, 1, false); },
     "cache memory full"},
    // share 3 gives halves of 1 byte and 2^32 pieces.
    {"piece count beyond 32 bits",
     0xFFFFFFFF,
     0,
     {},
     [](Cache& c) { c.allocate(makeWave("refused"), 0xFFFFFFFF, 1431655765, false); },
     "cache memory full"},
    {"whole waveform larger than an empty cache",
     131072,
     32,
     {},
     [](Cache& c) { c.allocate(makeWave("refused"), 200000, 1, true); },
     "cache memory full"},
    {"aligned size beyond 32 bits",
     0xFFFFFFFF,
     32,
     {},
     [](Cache& c) { c.allocateBlock(makeWave("refused"), 0xFFFFFFF0, false); },
     "cache memory full"},
    {"no gap and no room behind",
     1000,
     1,
     {{0, 400, kInUse, false}, {500, 400, kInUse, false}},
     [](Cache& c) { c.getBestPosition(101, false); },
     "cache memory full"},
    {"append would pass the memory end",
     0xFFFFFFFF,
     1,
     {{0, 0xFFFFFF00, kInUse, false}, {0xFFFFFF00, 0xFF, kInUse, false}},
     [](Cache& c) { c.allocateBlock(makeWave("refused"), 0x200, false); },
     "cache memory full"},
    {"a pinned block is no gap",
     1000,
     1,
     {{0, 100, kInUse, false}, {100, 100, kInUse, true}, {200, 800, kInUse, false}},
     [](Cache& c) { c.allocateBlock(makeWave("refused"), 100, false); },
     "cache memory full"},
    {"a pinned block, even freed, is no free memory",
     131072,
     32,
     {{0, 131072, kFree, true}},
     [](Cache& c) { c.allocate(makeWave("refused"), 131071, 1, false); },
     "cache memory full"},
    {"play of no block", 1000, 1, {}, [](Cache& c) { c.play(nullptr, 3); }, "tried to play a NULL pointer"},
};

TEST(Cache, RefusesWithoutChange) {
  for (const auto& c : kRefusalCases) {
    SCOPED_TRACE(c.name);
    Cache cache(c.memory, c.granularity, false);
    record(cache, c.before);
    // The layout is taken before the call so a refusal that evicted or recorded anything is
    // caught.
    const auto before = layout(cache);
    test::expectThrowWith<CacheException>([&] { c.call(cache); }, c.message);
    EXPECT_EQ(layout(cache), before);
  }
}

TEST(Cache, ExceptionWithoutMessage) {
  // An empty message falls back to "Cache Exception". Any other message is reported as given.
  EXPECT_STREQ(CacheException("").what(), "Cache Exception");
  EXPECT_STREQ(CacheException("cache memory full").what(), "cache memory full");
}

enum class Op { Play, Reuse };

struct StateStep {
  const char* name;
  Op op;
  // Blocks 0 to 2 are the three allocated below, so their positions come from the cache, not from
  // the table.
  int block;  // index into the three recorded blocks, or 3 for an unrecorded one
  // The mode passed to play. 3 leads to PlayingThenFree, and any other value leads to Playing.
  int mode;
  std::vector<State> states;
};

// Steps run in order on one cache, each starting from the states the last step left. play first
// moves the previously played block on: PlayingThenFree becomes Free and Playing becomes InUse.
// Then it marks the probed block, if recorded. In the last step, block 1 is first moved from
// PlayingThenFree to Free and then set Playing again by the same call.
const StateStep kStateSteps[] = {
    {"play with mode 3", Op::Play, 0, 3, {State::PlayingThenFree, kInUse, kInUse}},
    {"next play frees the previous", Op::Play, 1, 0, {kFree, State::Playing, kInUse}},
    {"next play keeps a Playing block in use", Op::Play, 2, 3, {kFree, kInUse, State::PlayingThenFree}},
    {"reuse takes a free block back", Op::Reuse, 0, 0, {kInUse, kInUse, State::PlayingThenFree}},
    {"any mode but 3 keeps the block", Op::Play, 0, 1, {State::Playing, kInUse, kFree}},
    {"play of an unrecorded block still moves the last one on", Op::Play, 3, 3, {kInUse, kInUse, kFree}},
    {"replay of the same block", Op::Play, 1, 3, {kInUse, State::PlayingThenFree, kFree}},
    {"same block played again stays being played", Op::Play, 1, 0, {kInUse, State::Playing, kFree}},
};

TEST(Cache, PlayAndReuseMoveTheStates) {
  Cache cache(1000, 1, false);
  std::vector<Ptr> blocks;
  // In an empty cache with granularity 1 the three 100-byte blocks append at 0, 100 and 200.
  for (int i = 0; i < 3; ++i) blocks.push_back(cache.allocateBlock(makeWave("w" + std::to_string(i)), 100, false));
  for (const auto& step : kStateSteps) {
    SCOPED_TRACE(step.name);
    // Play and reuse compare by position and length (and name), not by object.
    auto probe = step.block < 3 ? makePointer(blocks[step.block]->position, blocks[step.block]->length, State::Free,
                                              makeWave("w" + std::to_string(step.block)))
                                : makePointer(500, 100, State::Free, makeWave("w3"));
    if (step.op == Op::Play) {
      // Renamed before play yet still found, so play matches by position and length alone; reuse
      // below keeps the name and does match on it.
      probe->waveform = makeWave("played under another name");
      cache.play(probe, step.mode);
    } else {
      cache.reuse(probe);
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(blocks[i]->state, step.states[i]) << "block " << i;
  }
}

TEST(Cache, PlayMovesOnlyTheFirstPlayedBlock) {
  // Copies share pointers, so one list can hold more than one block being played.
  struct Case {
    const char* name;
    std::vector<State> before;
    std::vector<State> after;
  };
  const Case cases[] = {
      {"played-then-free first", {State::PlayingThenFree, State::Playing}, {kFree, State::Playing}},
      {"playing first", {State::Playing, State::PlayingThenFree}, {kInUse, State::PlayingThenFree}},
      {"two playing", {State::Playing, State::Playing}, {kInUse, State::Playing}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Cache cache(1000, 1, false);
    record(cache, {{0, 100, c.before[0], false}, {100, 100, c.before[1], false}});
    // The probe at 500 matches no recorded block, so the only visible change is the move of the
    // first Playing or PlayingThenFree block found in list order.
    cache.play(makePointer(500, 10, State::Free, nullptr), 3);
    EXPECT_EQ(cache.getPointers()[0]->state, c.after[0]);
    EXPECT_EQ(cache.getPointers()[1]->state, c.after[1]);
  }
}

// contains and reuse find a block only when position, length and waveform name all match. A null
// waveform or a null pointer matches nothing, and reuse of a non-match leaves the free block
// alone.
TEST(Cache, ContainsAndReuseMatchPositionLengthAndName) {
  Cache cache(1000, 1, false);
  const auto placed = cache.allocateBlock(makeWave("a"), 100, false);
  placed->state = State::Free;
  struct Case {
    const char* name;
    Ptr probe;
    bool found;
  };
  const Case cases[] = {
      {"same block, another object of the same name", makePointer(0, 100, kInUse, makeWave("a")), true},
      {"other name", makePointer(0, 100, kInUse, makeWave("b")), false},
      {"other length", makePointer(0, 96, kInUse, makeWave("a")), false},
      {"other position", makePointer(4, 100, kInUse, makeWave("a")), false},
      {"no waveform", makePointer(0, 100, kInUse, nullptr), false},
      {"empty pointer", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cache.contains(c.probe), c.found);
    cache.reuse(c.probe);
    EXPECT_EQ(placed->state, c.found ? State::InUse : State::Free);
    // Set back to Free so each case starts from the same state.
    placed->state = State::Free;
  }
}

TEST(Cache, CopiesSharePointersButNotTheList) {
  Cache original(1000, 1, false);
  const auto a = original.allocateBlock(makeWave("a"), 100, false);
  // The copy holds the same Pointer objects, so a state change made through one cache shows in the
  // other, while recording and eviction touch one list only.
  Cache copy(original);
  EXPECT_EQ(copy.getSize(), 1000u);
  ASSERT_EQ(copy.getPointers().size(), 1u);
  EXPECT_EQ(copy.getPointers()[0], a);

  copy.play(a, 3);
  EXPECT_EQ(a->state, State::PlayingThenFree);
  EXPECT_EQ(original.getPointers()[0]->state, State::PlayingThenFree);

  const auto b = copy.allocateBlock(makeWave("b"), 100, false);
  EXPECT_EQ(copy.getPointers().size(), 2u);
  EXPECT_EQ(original.getPointers().size(), 1u);
  EXPECT_FALSE(original.contains(b));
  // An eviction in the copy leaves the original's entry in place.
  copy.insert(makePointer(0, 50, kInUse, makeWave("c")));
  EXPECT_TRUE(original.contains(a));
  EXPECT_FALSE(copy.contains(a));
}

}  // namespace cache_test
}  // namespace quelmar

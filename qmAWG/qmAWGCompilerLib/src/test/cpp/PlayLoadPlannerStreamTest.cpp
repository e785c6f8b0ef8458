// When a play resends its configuration, the loop that streams a waveform through a
// double-buffered cache block, and the summary of the configurations sent.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Cache.h"
#include "PlayLoadPlannerTestTrees.h"

namespace quelmar {
namespace play_load_planner_stream_test {

using play_load_planner_test_trees::Bench;
using play_load_planner_test_trees::NodePtr;
using play_load_planner_test_trees::WavePtr;
using play_load_planner_test_trees::render;

/// A play on output 1 at rate 0 with the given rate changed.
NodePtr play(Bench& bench, int32_t rate = 0) {
  return bench.commands->playNode(bench.wave("w", 64), false, rate, 0x3fff, false, 0, 0, 0).node;
}

/// Gives node the settings of model (what the planner's settings pass leaves on non-plays).
void sameSettings(const NodePtr& node, const NodePtr& model) { PlayConfigRecord::of(*model).applyTo(*node); }

TEST(PlayLoadPlannerNeedsConfig, ConsecutivePlays) {
  const struct {
    const char* name;
    int32_t secondRate;
    bool secondNow;
    bool needs;
  } cases[] = {
      {"same settings", 0, false, false},
      {"another rate", 3, false, true},
      {"only start-now differs", 0, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    const NodePtr first = play(bench);
    const NodePtr second = play(bench, c.secondRate);
    second->now = c.secondNow;
    bench.setTree({first, second});
    EXPECT_EQ(bench.emitter().needsPlayConfig(second), c.needs);
  }
}

TEST(PlayLoadPlannerNeedsConfig, FirstPlayOfALoopBody) {
  const struct {
    const char* name;
    bool leadingNode;  // a non-play node with the head's settings starts the body
    int32_t beforeRate;
    int32_t lastRate;
    bool needs;
  } cases[] = {
      {"behind a leading node, body ends with other settings", true, 0, 3, true},
      {"behind a leading node, body ends alike", true, 0, 0, false},
      {"heading the body, body ends with other settings", false, 0, 3, true},
      {"heading the body, body ends alike, node before agrees", false, 0, 0, false},
      {"heading the body, body ends alike, node before differs", false, 5, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    const NodePtr before = play(bench, c.beforeRate);
    const NodePtr head = play(bench);
    const NodePtr last = play(bench, c.lastRate);
    const NodePtr leading = bench.commands->setVarNode(4).node;
    sameSettings(leading, head);
    const NodePtr loop = bench.loop(c.leadingNode ? Bench::chain({leading, head, last}) : Bench::chain({head, last}));
    sameSettings(loop, last);  // the loop holds the settings its body ends with
    bench.setTree({before, loop});
    EXPECT_EQ(bench.emitter().needsPlayConfig(head), c.needs);
    // The last play follows the head: only their own settings count.
    EXPECT_EQ(bench.emitter().needsPlayConfig(last), c.lastRate != 0);
  }
}

TEST(PlayLoadPlannerNeedsConfig, NestedLoopHeads) {
  for (const int32_t beforeRate : {0, 5}) {
    SCOPED_TRACE(beforeRate);
    Bench bench;
    const NodePtr before = play(bench, beforeRate);
    const NodePtr head = play(bench);
    const NodePtr inner = bench.loop(head);
    const NodePtr outer = bench.loop(inner);
    sameSettings(inner, head);
    sameSettings(outer, head);
    bench.setTree({before, outer});
    EXPECT_EQ(bench.emitter().needsPlayConfig(head), beforeRate != 0);
  }
}

TEST(PlayLoadPlannerNeedsConfig, BranchArmsCompareWithTheNodeBeforeTheBranch) {
  Bench bench;
  const NodePtr before = play(bench);
  const NodePtr alike = play(bench);
  const NodePtr other = play(bench, 3);
  const NodePtr branch = bench.branch({alike, other});
  sameSettings(branch, other);  // not what the arms are compared with
  bench.setTree({before, branch});
  EXPECT_FALSE(bench.emitter().needsPlayConfig(alike));
  EXPECT_TRUE(bench.emitter().needsPlayConfig(other));

  // An arm of a branch at the head of a loop body: the loop, then what precedes it.
  Bench inLoop;
  const NodePtr before2 = play(inLoop);
  const NodePtr arm = play(inLoop);
  const NodePtr branch2 = inLoop.branch({arm, play(inLoop)});
  const NodePtr loop = inLoop.loop(branch2);
  sameSettings(loop, arm);
  inLoop.setTree({before2, loop});
  EXPECT_FALSE(inLoop.emitter().needsPlayConfig(arm));
  before2->rate = 7;
  EXPECT_TRUE(inLoop.emitter().needsPlayConfig(arm));
}

TEST(PlayLoadPlannerNeedsConfig, NothingKnownBeforeMeansResend) {
  Bench bench;
  // No predecessor at all.
  EXPECT_TRUE(bench.emitter().needsPlayConfig(play(bench)));
  // An arm of a branch that hangs in no tree: the climb runs out.
  const NodePtr arm = play(bench);
  const NodePtr branch = bench.branch({arm});
  arm->predecessor = branch;
  EXPECT_TRUE(bench.emitter().needsPlayConfig(arm));
  // Linked to a node that does not hold it.
  const NodePtr stray = play(bench);
  const NodePtr holder = play(bench);
  stray->predecessor = holder;
  EXPECT_TRUE(bench.emitter().needsPlayConfig(stray));
}

/// A play of w (position register R1 from its load) streamed through a block of 66,688
/// bytes in 6 pieces, halves at 0 and 33,344; the waveform lies at address 65,536 and the
/// play and its load share the address register R2.
struct StreamBench {
  StreamBench(Bench& bench, const WavePtr& w, int32_t samples = 0, int32_t offsetRegister = 0)
      : node(bench.commands->playNode(w, false, 0, 0x3fff, false, offsetRegister, samples, 0).node) {
    w->address = 65536;
    bench.setTree({node});
    bench.planner.attachLoads();
    load = node->load.lock();
    if (!bench.config.cacheFlag) node->segmentRegister = load->segmentRegister = bench.resources->newRegister();
    auto block = std::make_shared<CachePointer>();
    block->position = 0;
    block->length = 66688;
    block->pieceCount = 6;
    block->toggleMask = 0xFFFF7DBF;  // ~(0 ^ 33344)
    load->cacheSlot = block;
  }
  NodePtr node;
  NodePtr load;
};

TEST(PlayLoadPlannerStream, WithLastSegment) {
  Bench bench;
  StreamBench setup(bench, bench.wave("w", 100000));  // 200,000 bytes
  // 200,000 < 66,688 x 6 / 2: five halves (166,720 bytes) in the loop, 33,280 behind it.
  EXPECT_EQ(render(bench.emitter().streamRecords(setup.node)),
            "addi R3, R0, 232256\n"  // end: 166,720 + 65,536
            "addi R4, R1, 0\n"
            "addi R5, R2, 0\n"
            "play0:\n"
            "wvf R4, R0, 33344\n"
            "xnori R4, R4, -33345\n"
            "addi R5, R5, 33344\n"
            "addi R6, R5, 1\n"
            "subr R6, R3\n"
            "prf R5, R4, 33344\n"
            "wprf\n"
            "brgz R6, last1\n"
            "brz R0, play0\n"
            "last1:\n"
            "wvf R4, R0, 33280\n"
            "xnori R4, R4, -33345\n"
            "done2:\n");
}

TEST(PlayLoadPlannerStream, FullHalvesOnly) {
  Bench bench;
  // 100,032 samples: 200,064 bytes, as much as the six halves hold.
  StreamBench setup(bench, bench.wave("w", 100032), 100032);
  EXPECT_EQ(render(bench.emitter().streamRecords(setup.node)),
            "addi R3, R0, 265600\n"  // end: 200,064 + 65,536
            "addi R4, R1, 0\n"
            "addi R5, R2, 0\n"
            "play0:\n"
            "wvf R4, R0, 33344\n"
            "xnori R4, R4, -33345\n"
            "addi R5, R5, 33344\n"
            "addi R6, R5, 1\n"
            "subr R6, R3\n"
            "brgz R6, done2\n"
            "prf R5, R4, 33344\n"
            "wprf\n"
            "brz R0, play0\n"
            "done2:\n");
}

TEST(PlayLoadPlannerStream, DirectPlaybackNeedsNoPositionRegister) {
  Bench bench(DeviceType::TORVA, 1, 0, true);
  StreamBench setup(bench, bench.wave("w", 100000));  // 200,000 bytes; address register R1
  EXPECT_EQ(render(bench.emitter().streamRecords(setup.node)),
            "addi R2, R0, 232256\n"
            "addi R3, R1, 0\n"
            "play0:\n"
            "wvfe R3, 33344\n"
            "addi R3, R3, 33344\n"
            "addi R4, R3, 1\n"
            "subr R4, R2\n"
            "brgz R4, last1\n"
            "jmp play0\n"
            "last1:\n"
            "wvfe R3, 33280\n"
            "done2:\n");
}

TEST(PlayLoadPlannerStream, EachLoopHasItsOwnLabelsAndIndexedEnd) {
  Bench bench;
  StreamBench setup(bench, bench.wave("w", 100000));
  bench.emitter().streamRecords(setup.node);
  // The same play again, now from a run-time offset in R20 (one channel: one shift).
  setup.node->valueRegister = 20;
  setup.node->length = 90000;  // 180,000 bytes: five halves in the loop, 13,280 behind it
  EXPECT_EQ(render(bench.emitter().streamRecords(setup.node)),
            "addi R7, R0, 232256\n"
            "addi R8, R20, 0\n"
            "ssl R8, R8\n"
            "addr R7, R8\n"
            "addi R9, R1, 0\n"
            "addi R10, R2, 0\n"
            "play3:\n"
            "wvf R9, R0, 33344\n"
            "xnori R9, R9, -33345\n"
            "addi R10, R10, 33344\n"
            "addi R11, R10, 1\n"
            "subr R11, R7\n"
            "prf R10, R9, 33344\n"
            "wprf\n"
            "brgz R11, last4\n"
            "brz R0, play3\n"
            "last4:\n"
            "wvf R9, R0, 13280\n"
            "xnori R9, R9, -33345\n"
            "done5:\n");
}

TEST(PlayLoadPlannerStream, SizeBelowTheFullHalvesHasNoRemainder) {
  // 120,000 bytes through a block made for more: the remainder would be negative. The loop
  // ends at the waveform's end instead of playing a wrapped length behind it.
  Bench bench;
  StreamBench setup(bench, bench.wave("w", 100000), 60000);
  const std::string text = render(bench.emitter().streamRecords(setup.node));
  EXPECT_EQ(text.substr(0, text.find('\n')), "addi R3, R0, 185536");  // 120,000 + 65,536
  EXPECT_NE(text.find("brgz R6, done2\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("last1:"), std::string::npos) << text;
}

TEST(PlayLoadPlannerStream, PlayOfASplitBlockStreams) {
  Bench bench;
  StreamBench setup(bench, bench.wave("w", 100000));
  std::vector<AsmEntry> records;
  AsmEntry carrier;
  carrier.id = setup.node->id;
  carrier.node = setup.node;
  records.push_back(carrier);
  bench.emitter().emitNode(records, setup.node);
  // The configuration (the load before it has other settings), then the loop.
  ASSERT_GE(records.size(), 3u);
  EXPECT_EQ(records[0].instruction.toString(), "\tcwvf 1048513");
  EXPECT_EQ(records[1].instruction.toString(), "\taddi R3, R0, 232256");
  EXPECT_EQ(records[records.size() - 2].instruction.toString(), "done2:");
}

TEST(PlayLoadPlannerStream, TableEntryOfASplitBlockStreams) {
  // Only the configuration entry is written; the loop plays the waveform.
  Bench bench;
  const NodePtr table = bench.table(bench.wave("w", 100000));  // 200,000 bytes at address 0
  bench.setTree({table});
  bench.planner.attachLoads();
  const NodePtr load = table->load.lock();
  table->segmentRegister = load->segmentRegister = bench.resources->newRegister();
  auto block = std::make_shared<CachePointer>();
  block->length = 66688;
  block->pieceCount = 6;
  block->toggleMask = 0xFFFF7DBF;
  load->cacheSlot = block;
  AsmEntry carrier;
  carrier.id = table->id;
  carrier.node = table;
  std::vector<AsmEntry> records{carrier};
  bench.emitter().emitNode(records, table);
  records.pop_back();
  EXPECT_EQ(render(records),
            "addi R4, R0, 4033\naddiu R4, R4, 255\n"  // 0xFFFC1
            "addi R3, R0, 1025\nst R3, 98\nst R4, 99\n"
            "addi R5, R0, 166720\n"
            "addi R6, R1, 0\n"
            "addi R7, R2, 0\n"
            "play0:\n"
            "wvf R6, R0, 33344\n"
            "xnori R6, R6, -33345\n"
            "addi R7, R7, 33344\n"
            "addi R8, R7, 1\n"
            "subr R8, R5\n"
            "prf R7, R6, 33344\n"
            "wprf\n"
            "brgz R8, last1\n"
            "brz R0, play0\n"
            "last1:\n"
            "wvf R6, R0, 33280\n"
            "xnori R6, R6, -33345\n"
            "done2:\n");
}

TEST(PlayLoadPlannerSummary, OutputsAndAux) {
  Bench bench;
  EXPECT_EQ(bench.emitter().usedOutputMask(), 0u);
  EXPECT_FALSE(bench.emitter().usesAux());
  // A play with nothing before it sends its configuration, which is recorded.
  const NodePtr node = bench.commands->playNode(nullptr, false, 0, 0x3FFE, false, 0, 32, 0).node;
  std::vector<AsmEntry> records;
  AsmEntry carrier;
  carrier.id = node->id;
  carrier.node = node;
  records.push_back(carrier);
  bench.emitter().emitNode(records, node);
  EXPECT_EQ(bench.emitter().usedOutputMask(), 0xFFFFC001u);  // bit 0 and bits 14 to 31
  EXPECT_FALSE(bench.emitter().usesAux());
  node->aux = true;
  node->playMask = 0x3F7F;
  bench.emitter().emitNode(records, node);
  EXPECT_EQ(bench.emitter().usedOutputMask(), 0xFFFFC081u);
  EXPECT_TRUE(bench.emitter().usesAux());
}

}  // namespace play_load_planner_stream_test
}  // namespace quelmar

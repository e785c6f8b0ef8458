// Planning and emission together, as the compiler runs them: what the planning passes
// leave in the tree is what the emission reads, so small programs are planned and emitted
// and their whole record lists compared with lists worked out by hand.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "Cache.h"
#include "PlayLoadPlannerTestTrees.h"

namespace quelmar {
namespace play_load_planner_pipeline_test {

using play_load_planner_test_trees::Bench;
using play_load_planner_test_trees::NodePtr;
using play_load_planner_test_trees::carrier;
using play_load_planner_test_trees::render;

/// The program's record list: the root's entry, then one pseudo-entry per node.
std::vector<AsmEntry> carriers(const Bench& bench, std::initializer_list<NodePtr> nodes) {
  std::vector<AsmEntry> records{bench.rootEntry};
  for (const NodePtr& node : nodes) records.push_back(carrier(node));
  return records;
}

TEST(PlayLoadPlannerPipeline, FittingProgramWithUniformPlays) {
  Bench bench;
  const auto a = bench.wave("a", 64);  // 128 bytes
  const NodePtr first = bench.play(a);
  const NodePtr second = bench.play(a);
  bench.setTree({first, second});
  bench.planner.plan();
  ASSERT_TRUE(bench.planner.allFit());
  ASSERT_TRUE(bench.planner.uniformPlays());
  // What the emission is handed is what planning left.
  const PlannedTree planned = bench.planner.planned();
  EXPECT_EQ(planned.root, bench.planner.getRoot());
  EXPECT_TRUE(planned.allFit);
  EXPECT_TRUE(planned.uniformPlays);
  EXPECT_EQ(planned.firstPlay, first);
  EXPECT_TRUE(planned.firstPlaySettings.sameAs(PlayConfigRecord::of(*first)));
  // One load right after the root serves both plays; the plays send no configuration of
  // their own: the root sends the common one (channel 1, outputs 0x3FFF, rate 0).
  EXPECT_EQ(render(bench.emitter().emit(carriers(bench, {first, second}))),
            "cwvf 1048513\n"
            "addi R4, R0, 0\n"
            "addi R3, R0, 0\n"
            "prf R4, R3, 128\n"
            "wprf\n"
            "<0>\n"
            "wvf R3, R0, 128\n"
            "<1>\n"
            "wvf R3, R0, 128\n"
            "<2>\n");
  EXPECT_EQ(bench.emitter().usedOutputMask(), ~uint32_t{0x3FFF});
  EXPECT_FALSE(bench.emitter().usesAux());
}

TEST(PlayLoadPlannerPipeline, PlaysWithOtherSettingsSendTheirOwn) {
  Bench bench;
  const auto a = bench.wave("a", 64);
  const auto b = bench.wave("b", 64);
  b->address = 128;
  const NodePtr first = bench.play(a);
  const NodePtr second = bench.play(b);
  second->rate = 2;
  bench.setTree({first, second});
  bench.planner.plan();
  ASSERT_FALSE(bench.planner.uniformPlays());
  // The start word first; b is placed behind a; each play sends its word, the second with
  // rate 2 in bits 2 to 5.
  EXPECT_EQ(render(bench.emitter().emit(carriers(bench, {first, second}))),
            "cwvf 5242816\n"
            "addi R5, R0, 0\n"
            "addi R3, R0, 0\n"
            "prf R5, R3, 128\n"
            "wprf\n"
            "addi R6, R0, 128\n"
            "addi R4, R0, 128\n"
            "prf R6, R4, 128\n"
            "wprf\n"
            "<0>\n"
            "cwvf 1048513\n"
            "wvf R3, R0, 128\n"
            "<1>\n"
            "cwvf 1048521\n"
            "wvf R4, R0, 128\n"
            "<2>\n");
}

TEST(PlayLoadPlannerPipeline, WaveformLargerThanTheCacheIsStreamed) {
  Bench bench;
  const NodePtr play = bench.play(bench.wave("w", 100000));  // 200,000 bytes
  bench.setTree({play});
  bench.planner.plan();
  ASSERT_FALSE(bench.planner.allFit());
  // Four parts for the planner, a double-buffered block of 66,688 bytes in six halves for
  // the cache; the load fetches the first half, the play streams the rest.
  const Cache::Pointer::Ptr_t& slot = play->load.lock()->cacheSlot;
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->length, 66688u);
  EXPECT_EQ(slot->pieceCount, 6u);
  EXPECT_EQ(render(bench.emitter().emit(carriers(bench, {play}))),
            "cwvf 1048513\n"
            "addi R2, R0, 0\n"
            "addi R1, R0, 0\n"
            "prf R2, R1, 33344\n"
            "wprf\n"
            "<0>\n"
            "addi R3, R0, 166720\n"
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
            "done2:\n"
            "<1>\n");
}

}  // namespace play_load_planner_pipeline_test
}  // namespace quelmar

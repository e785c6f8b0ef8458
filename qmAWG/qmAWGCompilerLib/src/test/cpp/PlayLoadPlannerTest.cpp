// The planner's construction, taking over a tree, the waveform sizes and the tree print.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Cache.h"
#include "PlayLoadPlannerTestTrees.h"
#include "QMException.h"
#include "TestSupport.h"

namespace quelmar {
namespace play_load_planner_test {

using play_load_planner_test_trees::Bench;
using play_load_planner_test_trees::makeConfig;
using play_load_planner_test_trees::NodePtr;

/// Every node reachable from root names the node that holds it as predecessor.
void expectPredecessorsConsistent(const NodePtr& root) {
  // Walks the tree depth first with an explicit stack instead of recursion, through the three
  // kinds of link a node can hold: its successor, each branch arm and its loop body. The root
  // itself is not checked, since nothing holds it.
  std::vector<NodePtr> stack{root};
  while (!stack.empty()) {
    NodePtr node = stack.back();
    stack.pop_back();
    // Null children, such as an empty branch arm, are skipped. A child whose predecessor is unset
    // or names another node fails with both ids in the message, and the walk still goes on below
    // it.
    auto check = [&](const NodePtr& child) {
      if (!child) return;
      EXPECT_EQ(child->predecessor.lock(), node) << "node " << child->id << " below node " << node->id;
      stack.push_back(child);
    };
    check(node->successor);
    for (const NodePtr& arm : node->branchArms) check(arm);
    check(node->loopBody);
  }
}

// Each case builds a configuration with its core count and index and only constructs a planner.
// The refusals show the rule: the index must lie below the count, so {2, 2} is refused, and with
// zero cores even index 0 is.
TEST(PlayLoadPlannerConstruction, CoreIndexMustLieWithinTheGroup) {
  struct Case {
    uint64_t cores;
    uint64_t core;
    const char* refusal;  // nullptr: accepted
  };
  const uint64_t huge = std::numeric_limits<uint64_t>::max();
  const Case cases[] = {
      {1, 0, nullptr},
      {2, 1, nullptr},
      {2, 2, "invalid device nr 2, just 2 devices activated"},
      {0, 0, "invalid device nr 0, just 0 devices activated"},
      {1, 5, "invalid device nr 5, just 1 devices activated"},
      // Accepted without reserving anything per core.
      {huge, huge - 1, nullptr},
  };
  const DeviceConstants constants = getDeviceConstants(DeviceType::VRZ);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.core) + " of " + std::to_string(c.cores));
    const AWGCompilerConfig config = makeConfig(DeviceType::VRZ, c.cores, c.core, false);
    // Only construction is tried, with null commands, resources and warning callback.
    auto make = [&] { PlayLoadPlanner planner(config, constants, nullptr, nullptr, nullptr); };
    if (c.refusal) {
      test::expectThrowWith<QMAWGCompilerException>(make, c.refusal);
    } else {
      EXPECT_NO_THROW(make());
    }
  }
}

// setRoot puts a new load node above the given first node. That load carries the root entry's id,
// the entry points back at it, and it has no waveform and no predecessor. Its cache space depends
// on the device: 131,072 on VRZ and 1,048,576 on TORVA.
TEST(PlayLoadPlannerSetRoot, RootIsALoadCarriedByTheRootEntry) {
  for (DeviceType type : {DeviceType::VRZ, DeviceType::TORVA}) {
    Bench bench(type);
    const NodePtr first = bench.commands->syncNode().node;
    bench.planner.setRoot(first, bench.rootEntry);
    const NodePtr& root = bench.planner.getRoot();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->kind, kNodeLoad);
    EXPECT_FALSE(root->waveform);
    EXPECT_EQ(root->id, bench.rootEntry.id);
    EXPECT_EQ(bench.rootEntry.node, root);
    EXPECT_EQ(root->successor, first);
    EXPECT_EQ(static_cast<uint32_t>(root->cacheSpace), type == DeviceType::VRZ ? 131072u : 1048576u);
    EXPECT_FALSE(root->predecessor.lock());
  }
}

// The tree mixes every kind of link: a branch whose arms are a chain, a null arm and a loop, a
// loop without a body, and plays before and after. After setTree the walk must find every
// predecessor pointing at its holder, including that of inner, whose stale link named the root
// entry's node.
TEST(PlayLoadPlannerSetRoot, EveryNodeLearnsItsPredecessor) {
  Bench bench;
  const auto w = bench.wave("w", 64);
  // Stale links as an evaluation might leave them: setRoot must overwrite every one.
  const NodePtr inner = bench.play(w);
  inner->predecessor = bench.rootEntry.node;
  const NodePtr branch = bench.branch({Bench::chain({bench.play(w), inner}), nullptr,
                                       bench.loop(Bench::chain({bench.commands->syncNode().node, bench.play(w)}))});
  bench.setTree({bench.play(w), branch, bench.loop(nullptr), bench.play(w)});
  expectPredecessorsConsistent(bench.planner.getRoot());

  // Even without a first node, setRoot makes the root load, and the dump prints it alone.
  Bench empty;
  empty.planner.setRoot(nullptr, empty.rootEntry);
  EXPECT_EQ(empty.dump(), "load asmID 0\n");
}

// Bytes of a waveform as the cache holds it. Traced on the first case: 1,001 values on two
// channels make 500 whole frames, with the 501st value dropped. These are padded to 504 frames of
// four bytes each, which gives 2,016 bytes. The two 17-value cases show that the padding step
// depends on the device.
TEST(PlayLoadPlannerSize, BytesInTheCache) {
  struct Case {
    const char* name;
    DeviceType type;
    std::size_t values;
    uint16_t channels;
    uint32_t bytes;
  };
  const Case cases[] = {
      {"two channels, 1,001 values: 500 frames padded to 504", DeviceType::VRZ, 1001, 2, 2016},
      {"four channels: two bytes per frame", DeviceType::VRZ, 4000, 4, 2000},
      {"three channels, incomplete frame dropped", DeviceType::VRZ, 10, 3, 6},
      {"one value padded to 8", DeviceType::VRZ, 1, 1, 16},
      {"one channel on a multiple of 8", DeviceType::VRZ, 64, 1, 128},
      {"17 values padded to 32 on TORVA", DeviceType::TORVA, 17, 1, 64},
      {"17 values padded to 24 on VRZ", DeviceType::VRZ, 17, 1, 48},
      {"empty", DeviceType::VRZ, 0, 1, 0},
      {"no channels", DeviceType::VRZ, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new bench per case, since the device type is fixed when the bench is built and each
    // waveform points at its own bench's constants.
    Bench bench(c.type);
    EXPECT_EQ(bench.planner.waveformSize(*bench.wave("w", c.values, c.channels)), c.bytes);
  }
}

// The trailing numbers are the ids the command builders hand out in order, starting from 1 because
// the root entry took 0. The hand-made nodes stand outside that count: plainSync takes id 40, and
// the load reuses its play's id 3.
TEST(PlayLoadPlannerDump, EveryKindHasItsLine) {
  Bench bench;
  const auto w = bench.wave("w", 64);
  const NodePtr setvar = bench.commands->setVarNode(5).node;        // 1
  const NodePtr rate = bench.commands->rateNode(3).node;            // 2
  const NodePtr play = bench.play(w, 64);                           // 3
  const NodePtr loop = bench.loop(nullptr);                         // 4
  const NodePtr wtrig = bench.commands->wtrigNode(7).node;          // 5
  const NodePtr sync = bench.commands->syncNode().node;             // 6
  const NodePtr branch = bench.branch({wtrig, nullptr, sync});      // 7
  const NodePtr lock = bench.commands->lockNode(w).node;            // 8
  const NodePtr unlock = bench.commands->unlockNode(w).node;        // 9
  const NodePtr dummy = bench.commands->dummyPlayNode().node;       // 10
  const NodePtr precomp = bench.commands->setPrecompNode(2).node;   // 11
  const NodePtr plainLoad = bench.commands->plainLoadNode(w, 0, 64).node;  // 12
  const NodePtr table = bench.table(w, 64);                         // 13
  const NodePtr silent = bench.play(nullptr);                       // 14
  auto plainSync = std::make_shared<Node>();
  plainSync->kind = kNodePlainSync;
  plainSync->id = 40;
  // A load placed at 256 serving the play: 128 bytes in, 64 samples played out.
  auto load = std::make_shared<Node>();
  load->kind = kNodeLoad;
  load->id = play->id;
  load->waveform = w;
  load->waveRegister = play->waveRegister = 9;
  load->segmentRegister = 4;  // shown only when the cache is bypassed
  // The load and its play are linked both ways, since the load lists the play and the play names
  // its load, and they share register 9. This is how the play's line can show the load's position
  // 256 and its asmID.
  load->plays = {play};
  load->cacheSlot = std::make_shared<CachePointer>();
  load->cacheSlot->position = 256;
  play->load = load;
  loop->loopBody = Bench::chain({load, play});
  // A node of no known kind ends its chain: what follows it is not printed.
  auto unknown = std::make_shared<Node>();
  unknown->successor = bench.commands->syncNode().node;

  // setTree links all of these by successor under the root load. The loop's body already carries
  // the load and the play.
  bench.setTree({setvar, rate, loop, branch, lock, unlock, dummy, precomp, plainSync, plainLoad, table, silent,
                 unknown});
  // A branch prints one "branch" header for each arm that is not null, with the arm indented under
  // it, so three arms with one null give two headers. The node of no known kind prints nothing and
  // ends the output.
  EXPECT_EQ(bench.dump(),
            "load asmID 0\n"
            "setvar  R5 asmID 1\n"
            "rate 3\n"
            "loop\n"
            "  load w (1) @ 256 with R9 asmID 3 pointing to asmID 3 (64,0)\n"
            "  play w (1) @ 256 (load-asmID 3) with R9 asmID 3 rate 0 defaultRate -1 precompFlags 0\n"
            "branch\n"
            "  wtrig 7\n"
            "branch\n"
            "  sync\n"
            "lock w\n"
            "unlock w\n"
            "dummyPlay asmID 10\n"
            "setPrecomp 0\n"
            "plainSync asmID 40\n"
            "plainload w (1) with R-1 asmID 12\n"
            "table w (1) with R-1 asmID 13 rate 0 defaultRate -1 precompFlags 0\n"
            "play\n");

  // From a given node and indentation, only that node's chain is printed.
  EXPECT_EQ(bench.dump(load, 4),
            "    load w (1) @ 256 with R9 asmID 3 pointing to asmID 3 (64,0)\n"
            "    play w (1) @ 256 (load-asmID 3) with R9 asmID 3 rate 0 defaultRate -1 precompFlags 0\n");
}

// Every level of nesting adds two spaces: the loop body sits at two and the branch arms inside it
// at four.
TEST(PlayLoadPlannerDump, NestingIndentsByTwo) {
  Bench bench;
  const NodePtr inner = bench.branch({bench.commands->wtrigNode(1).node, bench.commands->wtrigNode(2).node});
  const NodePtr outer = bench.loop(Bench::chain({inner, bench.commands->rateNode(4).node}));
  // A loop without body prints its indentation only, so the next line carries it twice.
  const NodePtr bare = bench.loop(nullptr);
  bench.setTree({outer, bare, bench.commands->syncNode().node});
  EXPECT_EQ(bench.dump(),
            "load asmID 0\n"
            "loop\n"
            "  branch\n"
            "    wtrig 1\n"
            "  branch\n"
            "    wtrig 2\n"
            "  rate 4\n"
            "sync\n");
  // The indentation counts spaces, as the dump from the load at 4 showed. Starting from 1, the
  // bare loop writes one space without ending a line, and sync then writes its own one space,
  // which gives two.
  EXPECT_EQ(bench.dump(bare, 1), "  sync\n");
}

// The fourth bench argument sets the cache flag. A play then names its segment register, R4, while
// a table keeps naming its wave register, R9. Neither line shows a position, since no load was
// attached.
TEST(PlayLoadPlannerDump, BypassedCacheShowsTheAddressRegister) {
  Bench bench(DeviceType::TORVA, 1, 0, true);
  const auto w = bench.wave("w", 64);
  const NodePtr play = bench.play(w);
  const NodePtr table = bench.table(w);
  play->segmentRegister = 4;
  play->waveRegister = 9;
  table->segmentRegister = 4;
  table->waveRegister = 9;
  bench.setTree({play, table});
  // A table names its cache register either way.
  EXPECT_EQ(bench.dump(),
            "load asmID 0\n"
            "play w (1) with R4 asmID 1 rate 0 defaultRate -1 precompFlags 0\n"
            "table w (1) with R9 asmID 2 rate 0 defaultRate -1 precompFlags 0\n");
}

// Without setRoot there is no root, so nothing is printed. This differs from setRoot(nullptr),
// which still prints the root load.
TEST(PlayLoadPlannerDump, NothingWithoutRoot) {
  Bench bench;
  EXPECT_EQ(bench.dump(), "");
}

}  // namespace play_load_planner_test
}  // namespace quelmar

// The planning passes: loads in front of plays, branch normalisation, setvar copies, branch
// widths and the split of large waveforms, checked through the printed tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "PlayLoadPlannerTestTrees.h"
#include "QMException.h"
#include "TestSupport.h"

namespace quelmar {
namespace play_load_planner_passes_test {

using play_load_planner_test_trees::Bench;
using play_load_planner_test_trees::NodePtr;

TEST(PlayLoadPlannerAttach, EveryPlayGetsItsOwnLoad) {
  Bench bench;
  // attachLoads puts a separate load in front of every play that has a waveform, even when the
  // same waveform was loaded just before. Registers R1 to R3 follow walk order, and each load
  // takes its play's asmID. The play without a waveform gets no load.
  const auto a = bench.wave("a", 64);     // 128 bytes
  const auto b = bench.wave("b", 64, 2);  // 32 frames: 128 bytes
  // A play of nullptr prints as a bare "play" and is skipped by the load pass.
  bench.setTree({bench.play(a), bench.play(a), bench.play(b), bench.play(nullptr)});
  bench.planner.attachLoads();
  const std::string planned =
      "load asmID 0\n"
      "load a (1) with R1 asmID 1 pointing to asmID 1 (0,0)\n"
      "play a (1) (load-asmID 1) with R1 asmID 1 rate 0 defaultRate -1 precompFlags 0\n"
      "load a (1) with R2 asmID 2 pointing to asmID 2 (0,0)\n"
      "play a (1) (load-asmID 2) with R2 asmID 2 rate 0 defaultRate -1 precompFlags 0\n"
      "load b (1) with R3 asmID 3 pointing to asmID 3 (0,0)\n"
      "play b (1) (load-asmID 3) with R3 asmID 3 rate 0 defaultRate -1 precompFlags 0\n"
      "play\n";
  EXPECT_EQ(bench.dump(), planned);
  // playedWaveforms lists each waveform of core 0 once, in order of first play, so a is not
  // repeated for its second play.
  EXPECT_EQ(bench.planner.playedWaveforms(0), (std::vector<std::shared_ptr<Waveform>>{a, b}));
  // A second run finds every play served already.
  bench.planner.attachLoads();
  // The tree printed after the second run equals the first, so no load is added or renumbered.
  EXPECT_EQ(bench.dump(), planned);
}

// The first number printed with a load is the running usage from that load to the program's end.
// The second load adds 128 and its releasing play takes off 32, giving 96. The first load adds 128
// to that, and its kept play takes off nothing, giving 224.
TEST(PlayLoadPlannerAttach, UsageCountsReleasingPlaysOnly) {
  Bench bench;
  const auto a = bench.wave("a", 64);
  const NodePtr kept = bench.play(a, 32);
  // planState 0 is what marks this play as one that gives nothing back; the other play keeps the
  // Bench's default.
  kept->planState = 0;
  const NodePtr released = bench.play(a, 32);
  bench.setTree({kept, released});
  bench.planner.attachLoads();
  // Loads add the whole 128 bytes; the releasing play gives back its 32 samples.
  EXPECT_EQ(bench.dump(),
            "load asmID 0\n"
            "load a (1) with R1 asmID 1 pointing to asmID 1 (224,0)\n"
            "play a (1) (load-asmID 1) with R1 asmID 1 rate 0 defaultRate -1 precompFlags 0\n"
            "load a (1) with R2 asmID 2 pointing to asmID 2 (96,0)\n"
            "play a (1) (load-asmID 2) with R2 asmID 2 rate 0 defaultRate -1 precompFlags 0\n");
  // The root adds nothing of its own, so its net usage equals the first load's total of 224.
  EXPECT_EQ(bench.planner.netUsage(bench.planner.getRoot()), 224u);
}

// The branch's alternative b is reached first and gets R1, then a gets R2, then the loop body's
// load gets R3 and the trailing play's load R4. The asmIDs still follow construction order rather
// than walk order.
TEST(PlayLoadPlannerAttach, WalkOrderGivesRegisters) {
  Bench bench;
  const auto a = bench.wave("a", 64);
  const auto b = bench.wave("b", 64);
  // The last alternative pushed is walked first, the branch's successor last; a loop's body
  // before what follows the loop.
  bench.setTree({bench.branch({bench.play(a), bench.play(b)}), bench.loop(bench.table(b, 16)), bench.play(a)});
  bench.planner.attachLoads();
  EXPECT_EQ(bench.dump(),
            "load asmID 0\n"
            "branch\n"
            "  load a (1) with R2 asmID 1 pointing to asmID 1 (0,0)\n"
            "  play a (1) (load-asmID 1) with R2 asmID 1 rate 0 defaultRate -1 precompFlags 0\n"
            "branch\n"
            "  load b (1) with R1 asmID 2 pointing to asmID 2 (0,0)\n"
            "  play b (1) (load-asmID 2) with R1 asmID 2 rate 0 defaultRate -1 precompFlags 0\n"
            "loop\n"
            "  load b (1) with R3 asmID 4 pointing to asmID 4 (128,0)\n"
            "  table b (1) (load-asmID 4) with R3 asmID 4 rate 0 defaultRate -1 precompFlags 0\n"
            "load a (1) with R4 asmID 6 pointing to asmID 6 (0,0)\n"
            "play a (1) (load-asmID 6) with R4 asmID 6 rate 0 defaultRate -1 precompFlags 0\n");
}

// Normalisation during attachLoads: a branch with one real way is replaced by that way's chain, a
// branch with none disappears, and links are re-joined around the removed nodes.
TEST(PlayLoadPlannerAttach, BranchesWithFewerThanTwoWaysDissolve) {
  Bench bench;
  const auto a = bench.wave("a", 64);
  // A nullptr alternative does not count as a way, so this branch has one. Its play and wtrig 1
  // end up directly in the loop body, ahead of wtrig 2.
  const NodePtr single = bench.branch({nullptr, Bench::chain({bench.play(a), bench.commands->wtrigNode(1).node})});
  const NodePtr none = bench.branch({nullptr, nullptr});
  // A branch with no alternatives at all inside a loop leaves the loop with nothing to print.
  const NodePtr noneInLoop = bench.branch({});
  bench.setTree({bench.loop(Bench::chain({single, bench.commands->wtrigNode(2).node})), none,
                 bench.loop(noneInLoop), bench.commands->syncNode().node});
  bench.planner.attachLoads();
  EXPECT_EQ(bench.dump(),
            "load asmID 0\n"
            "loop\n"
            "  load a (1) with R1 asmID 1 pointing to asmID 1 (0,0)\n"
            "  play a (1) (load-asmID 1) with R1 asmID 1 rate 0 defaultRate -1 precompFlags 0\n"
            "  wtrig 1\n"
            "  wtrig 2\n"
            "sync\n");
  // Every link back is right after the edits.
  std::vector<NodePtr> stack{bench.planner.getRoot()};
  // This is an explicit stack walk over successor and loop-body links. It checks that every
  // child's weak predecessor link names the node that reaches it; no branches remain to check arms
  // of.
  while (!stack.empty()) {
    NodePtr node = stack.back();
    stack.pop_back();
    for (const NodePtr& child : {node->successor, node->loopBody}) {
      if (!child) continue;
      EXPECT_EQ(child->predecessor.lock(), node);
      stack.push_back(child);
    }
  }
}

// A setvar inside nested loops is copied to the head of each enclosing loop body, keeping its
// register R5 and asmID 1. The setvar after the outer loop is not copied.
TEST(PlayLoadPlannerAttach, SetvarIsCopiedToTheHeadOfEveryLoopAroundIt) {
  Bench bench;
  const NodePtr inside = bench.commands->setVarNode(5).node;  // 1
  const NodePtr outside = bench.commands->setVarNode(6).node;  // 2
  // The inner body runs sync then setvar. After the pass the inner loop's copy sits ahead of the
  // sync, and the outer loop's copy sits ahead of the inner loop.
  const NodePtr inner = bench.loop(Bench::chain({bench.commands->syncNode().node, inside}));
  bench.setTree({bench.loop(inner), outside});
  bench.planner.attachLoads();
  EXPECT_EQ(bench.dump(),
            "load asmID 0\n"
            "loop\n"
            "  setvar  R5 asmID 1\n"
            "  loop\n"
            "    setvar  R5 asmID 1\n"
            "    sync\n"
            "    setvar  R5 asmID 1\n"
            "setvar  R6 asmID 2\n");
}

// The Bench here has two TORVA cores. A channelWaveforms list with one entry per core decides each
// core's waveforms in place of the play's own waveform, and a nullptr entry adds nothing.
TEST(PlayLoadPlannerAttach, WaveformsPerCore) {
  Bench bench(DeviceType::TORVA, 2, 1);
  const auto own = bench.wave("own", 64);
  const auto first = bench.wave("first", 64);
  const auto second = bench.wave("second", 64);
  const NodePtr grouped = bench.play(own);
  grouped->channelWaveforms = {first, second};
  const NodePtr dummy = bench.commands->dummyPlayNode().node;
  dummy->channelWaveforms = {nullptr, own};
  const NodePtr single = bench.play(first);
  // A one-entry list on two cores falls back to the play's own waveform on every core. So first is
  // added to core 1 and is not repeated on core 0.
  single->channelWaveforms = {first};  // not one per core: the play's own waveform counts
  bench.setTree({grouped, dummy, single});
  bench.planner.attachLoads();
  using List = std::vector<std::shared_ptr<Waveform>>;
  EXPECT_EQ(bench.planner.playedWaveforms(0), (List{first}));
  EXPECT_EQ(bench.planner.playedWaveforms(1), (List{second, own, first}));
  // A core index with no plays, here 7, yields an empty list.
  EXPECT_TRUE(bench.planner.playedWaveforms(7).empty());
}

// The first play after a lock has its load moved in front of the lock, taking the lock's asmID 1.
// A second play inside the locked region gets its own load, and plays after the unlock are loaded
// as usual.
TEST(PlayLoadPlannerAttach, LockHoldsTheFirstLoadInFrontOfIt) {
  Bench bench;
  const auto w = bench.wave("w", 64);
  bench.setTree({bench.commands->lockNode(w).node, bench.play(w), bench.play(w), bench.commands->unlockNode(w).node,
                 bench.play(w)});
  bench.planner.attachLoads();
  EXPECT_EQ(bench.dump(),
            "load asmID 0\n"
            "load w (1) with R1 asmID 1 pointing to asmID 2 (0,0)\n"
            "lock w\n"
            "play w (1) (load-asmID 1) with R1 asmID 2 rate 0 defaultRate -1 precompFlags 0\n"
            "load w (1) with R2 asmID 3 pointing to asmID 3 (0,0)\n"
            "play w (1) (load-asmID 3) with R2 asmID 3 rate 0 defaultRate -1 precompFlags 0\n"
            "unlock w\n"
            "load w (1) with R3 asmID 5 pointing to asmID 5 (0,0)\n"
            "play w (1) (load-asmID 5) with R3 asmID 5 rate 0 defaultRate -1 precompFlags 0\n");

  // A play of the locked waveform that has its load already gives it up to the lock's.
  Bench served;
  // A play inside the locked region that already has a load (own, R7) is taken over by the load in
  // front of the lock. That load then points to both plays 2 and 3, and both use R1.
  const auto v = served.wave("v", 64);
  const NodePtr lock = served.commands->lockNode(v).node;  // 1
  const NodePtr first = served.play(v);                     // 2
  const NodePtr second = served.play(v);                    // 3
  const NodePtr own = served.commands->loadNode().node;
  own->waveform = v;
  own->waveRegister = 7;
  own->plays = {second};
  second->load = own;
  served.setTree({lock, first, own, second});
  served.planner.attachLoads();
  // The usage wraps as an unsigned 32-bit value. One load of 128 minus two whole plays of 128 each
  // is -128, printed as 4294967296 - 128 = 4294967168.
  EXPECT_EQ(served.dump(),
            "load asmID 0\n"
            "load v (1) with R1 asmID 1 pointing to asmID 2 3 (4294967168,0)\n"
            "lock v\n"
            "play v (1) (load-asmID 1) with R1 asmID 2 rate 0 defaultRate -1 precompFlags 0\n"
            "play v (1) (load-asmID 1) with R1 asmID 3 rate 0 defaultRate -1 precompFlags 0\n");

  // With the cache bypassed a lock holds nothing.
  Bench direct(DeviceType::TORVA, 1, 0, true);
  const auto d = direct.wave("d", 64);
  direct.setTree({direct.commands->lockNode(d).node, direct.play(d)});
  direct.planner.attachLoads();
  EXPECT_EQ(direct.dump(),
            "load asmID 0\n"
            "lock d\n"
            "load d (1) with R1 asmID 2 pointing to asmID 2 (0,0)\n"
            "play d (1) (load-asmID 2) with R1 asmID 2 rate 0 defaultRate -1 precompFlags 0\n");
}

// The memory required is in bytes. Core 0 plays small (128) and large (256) for 384, with small
// counted once though played twice. Core 1 plays other, 512 values, for 1,024.
TEST(PlayLoadPlannerFit, RequiredMemoryCountsTheCoresThatMustAgree) {
  struct Case {
    const char* name;
    DeviceType type;
    uint64_t cores;
    uint64_t required;
  };
  // Core 0 plays 128 + 256 bytes, core 1 plays 1,024 bytes.
  const Case cases[] = {
      {"VRZ counts its own core only", DeviceType::VRZ, 2, 384},
      {"a TORVA group counts its largest core", DeviceType::TORVA, 2, 1024},
      {"a lone TORVA core counts itself", DeviceType::TORVA, 1, 384},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench(c.type, c.cores, 0);
    const auto small = bench.wave("small", 64);
    const auto large = bench.wave("large", 128);
    const auto other = bench.wave("other", 512);
    const NodePtr grouped = bench.play(small);
    // Per-core waveforms are set only with two cores. A single core therefore sees small, large,
    // small, and its requirement is 384.
    if (c.cores == 2) grouped->channelWaveforms = {small, other};
    bench.setTree({grouped, bench.play(large), bench.play(small)});
    bench.planner.attachLoads();
    EXPECT_EQ(bench.planner.requiredMemory(), c.required);
  }
  // A program with no play requires no memory.
  Bench nothing;
  nothing.setTree({nothing.commands->syncNode().node});
  nothing.planner.attachLoads();
  EXPECT_EQ(nothing.planner.requiredMemory(), 0u);
}

// loadAllAtStart replaces the per-play loads with one load per waveform right after the root, each
// taking asmID 0 and pointing to every play of its waveform. The new loads take the next free
// registers R4 and R5 after the three that attachLoads handed out.
TEST(PlayLoadPlannerFit, AllLoadsMoveToTheStart) {
  struct Case {
    DeviceType type;
    uint64_t cores;
    const char* sync;
  };
  const Case cases[] = {
      {DeviceType::VRZ, 1, ""},
      {DeviceType::VRZ, 2, ""},
      {DeviceType::TORVA, 1, ""},
      {DeviceType::TORVA, 2, "plainSync asmID 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cores) + " cores");
    Bench bench(c.type, c.cores, 0);
    const auto a = bench.wave("a", 64);
    const auto b = bench.wave("b", 64);
    bench.setTree({bench.play(a), bench.loop(bench.play(b)), bench.play(a)});
    bench.planner.attachLoads();
    // The printed totals run from each load to the end. For b: +128, then three plays each release
    // 128, giving -256, printed 4294967040. For a: +128 on top of that, giving -128, printed
    // 4294967168.
    bench.planner.loadAllAtStart();
    // The net usage wraps: the loads bring each waveform in once, the plays release it each time.
    EXPECT_EQ(bench.dump(), std::string("load asmID 0\n"
                                        "load a (1) with R4 asmID 0 pointing to asmID 1 4 (4294967168,0)\n"
                                        "load b (1) with R5 asmID 0 pointing to asmID 2 (4294967040,0)\n") +
                                c.sync +
                                "play a (1) (load-asmID 0) with R4 asmID 1 rate 0 defaultRate -1 precompFlags 0\n"
                                "loop\n"
                                "  play b (1) (load-asmID 0) with R5 asmID 2 rate 0 defaultRate -1 precompFlags 0\n"
                                "play a (1) (load-asmID 0) with R4 asmID 4 rate 0 defaultRate -1 precompFlags 0\n");
  }

  // Nothing played: nothing loaded, nothing synchronised.
  Bench silent(DeviceType::TORVA, 2, 0);
  // With only a waveform-less play there is nothing to load, so the printed tree is the root, the
  // plainSync expected for two TORVA cores, and the bare play.
  silent.setTree({silent.play(nullptr)});
  silent.planner.attachLoads();
  silent.planner.loadAllAtStart();
  EXPECT_EQ(silent.dump(), "load asmID 0\nplainSync asmID 0\nplay\n");
}

// moveLoadsBeforeSync moves a load that directly follows a sync to just before it, and the load
// takes the sync's asmID 1. b's load follows a loop, not the sync inside the loop body, so it
// stays with b's own asmID 5.
TEST(PlayLoadPlannerMoves, LoadsGoInFrontOfSyncs) {
  Bench bench;
  const auto a = bench.wave("a", 64);
  const auto b = bench.wave("b", 64);
  // The load after a loop whose body ends with a sync follows the loop, not the sync.
  bench.setTree({bench.commands->syncNode().node, bench.play(a), bench.loop(bench.commands->syncNode().node),
                 bench.play(b)});
  bench.planner.attachLoads();
  bench.planner.moveLoadsBeforeSync();
  EXPECT_EQ(bench.dump(),
            "load asmID 0\n"
            "load a (1) with R1 asmID 1 pointing to asmID 2 (0,0)\n"
            "sync\n"
            "play a (1) (load-asmID 1) with R1 asmID 2 rate 0 defaultRate -1 precompFlags 0\n"
            "loop\n"
            "  sync\n"
            "load b (1) with R2 asmID 5 pointing to asmID 5 (0,0)\n"
            "play b (1) (load-asmID 5) with R2 asmID 5 rate 0 defaultRate -1 precompFlags 0\n");

  // Two loads in a row both end up in front; a load serving nothing prints no plays.
  Bench pair;  // ids: the loads 1 and 2, the rate 3, the sync 4
  const NodePtr first = pair.commands->loadNode().node;
  const NodePtr second = pair.commands->loadNode().node;
  first->waveform = pair.wave("x", 64);
  second->waveform = pair.wave("y", 64);
  pair.setTree({pair.commands->rateNode(1).node, pair.commands->syncNode().node, first, second});
  pair.planner.moveLoadsBeforeSync();
  EXPECT_EQ(pair.dump(),
            "load asmID 0\n"
            "rate 1\n"
            "load x (1) with R-1 asmID 4(256,0)\n"
            "load y (1) with R-1 asmID 4(128,0)\n"
            "sync\n");
}

// swapWithParent lifts the first node of a loop body or branch alternative out in front of the
// container, and the body continues with x's successor.
TEST(PlayLoadPlannerMoves, SwapWithParent) {
  struct Case {
    const char* name;
    bool inBranch;
    bool alone;      // x has no successor
    bool underRoot;  // the container follows the root directly
    const char* printed;
  };
  const Case cases[] = {
      {"heading a loop body", false, false, false,
       "load asmID 0\nrate 1\nwtrig 3\nloop\n  wtrig 4\n"},
      // The emptied loop prints nothing: a loop without body shows its indentation only.
      {"alone in a loop body", false, true, false, "load asmID 0\nrate 1\nwtrig 3\n"},
      {"heading a branch alternative", true, false, false,
       "load asmID 0\nrate 1\nwtrig 3\nbranch\n  wtrig 4\nbranch\n  sync\n"},
      {"alone in a branch alternative", true, true, false, "load asmID 0\nrate 1\nwtrig 3\nbranch\n  sync\n"},
      {"below the root", false, false, true, "load asmID 0\nwtrig 3\nloop\n  wtrig 4\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    const NodePtr rate = bench.commands->rateNode(1).node;  // 1
    const NodePtr x = bench.commands->wtrigNode(3).node;    // 2
    if (!c.alone) x->successor = bench.commands->wtrigNode(4).node;
    const NodePtr container =
        c.inBranch ? bench.branch({x, bench.commands->syncNode().node}) : bench.loop(x);
    if (c.underRoot) {
      bench.setTree({container});
    } else {
      bench.setTree({rate, container});
    }
    // The container is the parent here and x the child; the call leaves x as the container's
    // predecessor.
    PlayLoadPlanner::swapWithParent(container, x);
    EXPECT_EQ(bench.dump(), c.printed);
    // x is placed at the first node above that is neither loop nor branch, unless that is the root.
    EXPECT_EQ(x->id, c.underRoot ? 2 : 1);
    EXPECT_EQ(x->predecessor.lock(), c.underRoot ? bench.planner.getRoot() : rate);
    EXPECT_EQ(container->predecessor.lock(), x);
  }
}

// Each refused call throws the same compiler exception, and the tree prints unchanged afterwards.
// The pairs are a and c, which are not adjacent, b before a, which is the wrong order, and the
// root, which may not be displaced.
TEST(PlayLoadPlannerMoves, SwapRefusesNodesThatAreNotParentAndChild) {
  Bench bench;
  const NodePtr a = bench.commands->syncNode().node;
  const NodePtr b = bench.commands->syncNode().node;
  const NodePtr c = bench.commands->syncNode().node;
  bench.setTree({a, b, c});
  const std::string text = "prefetch Error: tried to swap two not connected nodes";
  test::expectThrowWith<QMAWGCompilerException>([&] { PlayLoadPlanner::swapWithParent(a, c); }, text);
  test::expectThrowWith<QMAWGCompilerException>([&] { PlayLoadPlanner::swapWithParent(b, a); }, text);
  // Moving a node in front of the root would leave the tree without its root.
  test::expectThrowWith<QMAWGCompilerException>(
      [&] { PlayLoadPlanner::swapWithParent(bench.planner.getRoot(), a); }, text);
  EXPECT_EQ(bench.dump(), "load asmID 0\nsync\nsync\nsync\n");
}

// copyLoad duplicates a load's id, waveform, segments, and wave, segment and value registers. It
// also shares the weak play list, but the play still names the original load. The copy starts
// unlinked, with no successor, predecessor or load of its own.
TEST(PlayLoadPlannerMoves, CopyLoadSharesThePlaysButNotTheLinks) {
  Bench bench;
  const auto w = bench.wave("w", 64);
  // The third play argument, 6, ends up as the load's valueRegister.
  const NodePtr play = bench.play(w, 0, 6);
  bench.setTree({play});
  bench.planner.attachLoads();
  const NodePtr load = play->load.lock();
  ASSERT_TRUE(load);
  load->segments = 3;
  load->segmentRegister = 8;
  const NodePtr copy = PlayLoadPlanner::copyLoad(*load);
  EXPECT_EQ(copy->kind, kNodeLoad);
  EXPECT_EQ(copy->id, load->id);
  EXPECT_EQ(copy->waveform, w);
  EXPECT_EQ(copy->segments, 3);
  EXPECT_EQ(copy->segmentRegister, 8);
  EXPECT_EQ(copy->waveRegister, 1);
  EXPECT_EQ(copy->valueRegister, 6);
  ASSERT_EQ(copy->plays.size(), 1u);
  EXPECT_EQ(copy->plays[0].lock(), play);
  EXPECT_EQ(play->load.lock(), load);
  EXPECT_FALSE(copy->successor);
  EXPECT_FALSE(copy->predecessor.lock());
  EXPECT_TRUE(copy->load.expired());
}

// hoistLoads merges and lifts loads that attachLoads put in front of each play. Each case prints
// where a load ends up and which asmID it takes from the node it now stands in front of.
TEST(PlayLoadPlannerHoist, LoadsMergeAndMoveUp) {
  struct Case {
    const char* name;
    std::function<void(Bench&)> build;
    const char* printed;
  };
  const Case cases[] = {
      {"a waveform played again is loaded once and kept after the first play",
       [](Bench& b) {
         const auto w = b.wave("w", 64);
         b.setTree({b.play(w), b.play(w)});
       },
       "load asmID 0\n"
       "load w (1) with R1 asmID 0 pointing to asmID 1 2 (0,0)\n"
       "play w (1) (load-asmID 0) with R1 asmID 1 rate 0 defaultRate -1 precompFlags 0\n"
       "play w (1) (load-asmID 0) with R1 asmID 2 rate 0 defaultRate -1 precompFlags 0\n"},
      {"a load goes above every trigger wait, whatever the memory",
       [](Bench& b) {
         const auto w = b.wave("w", 64);
         b.setTree({b.commands->syncNode().node, b.commands->wtrigNode(1).node, b.commands->wtrigNode(2).node,
                    b.play(w)});
       },
       "load asmID 0\n"
       "sync\n"
       "load w (1) with R1 asmID 2 pointing to asmID 4 (0,0)\n"
       "wtrig 1\n"
       "wtrig 2\n"
       "play w (1) (load-asmID 2) with R1 asmID 4 rate 0 defaultRate -1 precompFlags 0\n"},
      {"below a play right after the root the memory allows the move",
       [](Bench& b) {
         const auto w = b.wave("w", 64);
         b.setTree({b.play(nullptr), b.play(w)});
       },
       "load asmID 0\n"
       "load w (1) with R1 asmID 0 pointing to asmID 2 (0,0)\n"
       "play\n"
       "play w (1) (load-asmID 0) with R1 asmID 2 rate 0 defaultRate -1 precompFlags 0\n"},
      {"deeper down no free memory is known and the load stays",
       [](Bench& b) {
         const auto a = b.wave("a", 64);
         const auto w = b.wave("w", 64);
         b.setTree({b.play(a), b.play(w)});
       },
       "load asmID 0\n"
       "load a (1) with R1 asmID 0 pointing to asmID 1 (0,0)\n"
       "play a (1) (load-asmID 0) with R1 asmID 1 rate 0 defaultRate -1 precompFlags 0\n"
       "load w (1) with R2 asmID 2 pointing to asmID 2 (0,0)\n"
       "play w (1) (load-asmID 2) with R2 asmID 2 rate 0 defaultRate -1 precompFlags 0\n"},
      {"never above the setting of its own offset register",
       [](Bench& b) {
         const auto w = b.wave("w", 64);
         b.setTree({b.commands->syncNode().node, b.commands->setVarNode(5).node, b.play(w, 0, 5)});
       },
       "load asmID 0\n"
       "sync\n"
       "setvar  R5 asmID 2\n"
       "load w (1) with R1 asmID 2 pointing to asmID 3 (0,0)\n"
       "play w (1) (load-asmID 2) with R1 asmID 3 rate 0 defaultRate -1 precompFlags 0\n"},
      {"a setvar of another register is like any other node",
       [](Bench& b) {
         const auto w = b.wave("w", 64);
         b.setTree({b.commands->syncNode().node, b.commands->setVarNode(6).node, b.play(w, 0, 5)});
       },
       "load asmID 0\n"
       "sync\n"
       "setvar  R6 asmID 2\n"
       "load w (1) with R1 asmID 3 pointing to asmID 3 (0,0)\n"
       "play w (1) (load-asmID 3) with R1 asmID 3 rate 0 defaultRate -1 precompFlags 0\n"},
      {"a load heading a loop body stays in the loop",
       [](Bench& b) {
         const auto w = b.wave("w", 64);
         b.setTree({b.commands->syncNode().node, b.loop(b.play(w))});
       },
       "load asmID 0\n"
       "sync\n"
       "loop\n"
       "  load w (1) with R1 asmID 2 pointing to asmID 2 (0,0)\n"
       "  play w (1) (load-asmID 2) with R1 asmID 2 rate 0 defaultRate -1 precompFlags 0\n"},
      {"an empty waveform needs no memory and leaves the loop; its copy merges back",
       [](Bench& b) {
         const auto z = b.wave("z", 0);
         b.setTree({b.commands->syncNode().node, b.loop(b.play(z))});
       },
       "load asmID 0\n"
       "load z (1) with R1 asmID 0 pointing to asmID 2 (0,0)\n"
       "sync\n"
       "loop\n"
       "  play z (1) (load-asmID 0) with R1 asmID 2 rate 0 defaultRate -1 precompFlags 0\n"},
  };
  // Each case runs on a fresh Bench: attachLoads first, so there are loads to hoist, then
  // hoistLoads.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    c.build(bench);
    bench.planner.attachLoads();
    bench.planner.hoistLoads();
    EXPECT_EQ(bench.dump(), c.printed);
  }
}

// computeBranchWidths sets planDepth for every node. The outer branch's arms get 2; the inner
// branch's three arms, inside one of those, reach 4, which is also the maximum. Nodes outside any
// branch get 1.
TEST(PlayLoadPlannerWidths, AlternativesAddUp) {
  Bench bench;
  const NodePtr x = bench.commands->wtrigNode(1).node;
  const NodePtr y = bench.commands->wtrigNode(2).node;
  const NodePtr z = bench.commands->wtrigNode(3).node;
  const NodePtr afterInner = bench.commands->syncNode().node;
  const NodePtr inner = bench.branch({x, y, z});
  const NodePtr top = bench.branch({bench.commands->rateNode(1).node, Bench::chain({inner, afterInner})});
  const NodePtr body = bench.commands->rateNode(2).node;
  const NodePtr after = bench.loop(body);
  bench.setTree({top, after});
  bench.planner.computeBranchWidths();
  EXPECT_EQ(bench.planner.maxBranchWidth(), 4);
  EXPECT_EQ(top->branchArms[0]->planDepth, 2);
  EXPECT_EQ(inner->planDepth, 2);
  for (const NodePtr& arm : {x, y, z}) EXPECT_EQ(arm->planDepth, 4);
  EXPECT_EQ(afterInner->planDepth, 2);  // a branch's successor keeps the branch's width
  EXPECT_EQ(after->planDepth, 1);
  EXPECT_EQ(body->planDepth, 1);
}

// splitLargeWaveforms gives a play and its load the same part count. The boundary cases show one
// part up to 131072 and three just past it, never two. Length 0 means the whole waveform, tables
// stay whole, and a branch width of 2 raises 150,000 samples from 3 parts to 5.
TEST(PlayLoadPlannerSplit, LargePlaysArePlayedInPieces) {
  struct Case {
    const char* name;
    std::size_t values;
    uint16_t channels;
    int32_t length;
    bool twoWays;
    bool table;
    int32_t parts;
  };
  const Case cases[] = {
      {"150,000 samples", 150000, 1, 150000, false, false, 3},
      {"150,000 samples at width 2", 150000, 1, 150000, true, false, 5},
      {"the length played decides, not the waveform", 100000, 1, 100000, false, false, 1},
      {"whole 200,000-byte waveform", 100000, 1, 0, false, false, 4},
      {"indexed 70,000 on two channels", 200000, 2, 70000, false, false, 3},
      {"exactly the cache", 131072, 1, 131072, false, false, 1},
      {"one sample more", 131073, 1, 131073, false, false, 3},
      {"whole waveform of exactly the cache", 65536, 1, 0, false, false, 1},
      {"whole waveform one frame more", 65544, 1, 0, false, false, 3},
      {"tables are never split", 150000, 1, 150000, false, true, 1},
      // 2^31 - 1 samples on two channels at width 2: the product needs more than 32 bits.
      {"a length whose product needs 64 bits", 16, 2, 2147483647, true, false, 131072},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    // Samples are two bytes each, so 100,000 values make the 200,000-byte waveform.
    const auto w = bench.wave("w", c.values, c.channels);
    const NodePtr play = c.table ? bench.table(w, c.length) : bench.play(w, c.length);
    if (c.twoWays) {
      bench.setTree({bench.branch({play, bench.commands->syncNode().node})});
    } else {
      bench.setTree({play});
    }
    bench.planner.attachLoads();
    bench.planner.computeBranchWidths();
    bench.planner.splitLargeWaveforms();
    const NodePtr load = play->load.lock();
    ASSERT_TRUE(load);
    EXPECT_EQ(play->segments, c.parts);
    EXPECT_EQ(load->segments, c.parts);
    EXPECT_EQ(load->segmentRegister, play->segmentRegister);
    // A split play and its load share a segment register, number 2 because the load holds R1. An
    // unsplit play keeps -1.
    if (c.parts > 1) {
      EXPECT_EQ(play->segmentRegister, 2);  // the load took register 1
    } else {
      EXPECT_EQ(play->segmentRegister, -1);
    }
  }
}

// The number in parentheses after the waveform name is the part count, here 4 for 200,000 bytes.
TEST(PlayLoadPlannerSplit, PrintedWithPartsAndRegister) {
  Bench bench;
  const auto w = bench.wave("w", 100000);  // 200,000 bytes
  bench.setTree({bench.play(w)});
  bench.planner.attachLoads();
  bench.planner.computeBranchWidths();
  bench.planner.splitLargeWaveforms();
  EXPECT_EQ(bench.dump(),
            "load asmID 0\n"
            "load w (4) with R1 asmID 1 pointing to asmID 1 (0,0)\n"
            "play w (4) (load-asmID 1) with R1 asmID 1 rate 0 defaultRate -1 precompFlags 0\n");
}

// Each of the 50,000 levels is a loop whose body is a play followed by the next level. Every pass
// must walk this without recursion, and each load's 128 is released by its play, so the root
// totals 0.
TEST(PlayLoadPlannerDepth, DeepTreesNeedNoDeepStack) {
  // Far deeper than a recursive walk could go on a worker thread's stack.
  constexpr int kDepth = 50000;
  Bench bench;
  const auto w = bench.wave("w", 64);
  NodePtr body = bench.commands->setVarNode(3).node;
  for (int level = 0; level < kDepth; ++level) body = bench.loop(Bench::chain({bench.play(w), body}));
  bench.setTree({body});
  bench.planner.attachLoads();
  bench.planner.computeBranchWidths();
  bench.planner.splitLargeWaveforms();
  EXPECT_EQ(bench.planner.netUsage(bench.planner.getRoot()), 0u);

  // A long chain prints without recursion too.
  Bench flat;
  NodePtr first;
  NodePtr last;
  // The chain of 100,000 plays is linked only through successor pointers and handed to the planner
  // with setRoot.
  for (int i = 0; i < 2 * kDepth; ++i) {
    NodePtr node = flat.play(w);
    if (last) {
      last->successor = node;
    } else {
      first = node;
    }
    last = node;
  }
  flat.planner.setRoot(first, flat.rootEntry);
  flat.planner.attachLoads();
  std::ostringstream out;
  flat.planner.dumpTree(out);
  const std::string text = out.str();
  // Each play prints two lines, its load and itself, so 2 × 50,000 plays give 4 × 50,000 lines,
  // plus one for the root's load line.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + 4 * kDepth);
}

}  // namespace play_load_planner_passes_test
}  // namespace quelmar

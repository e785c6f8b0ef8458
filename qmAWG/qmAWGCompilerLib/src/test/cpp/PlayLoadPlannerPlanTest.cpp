// Planning as a whole and its last two passes: the play settings in force at every node and
// the cache position of every load, checked through the printed tree and the cache's blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Cache.h"
#include "PlayLoadPlannerTestTrees.h"
#include "QMException.h"
#include "TestSupport.h"

namespace quelmar {
namespace play_load_planner_plan_test {

using play_load_planner_test_trees::Bench;
using play_load_planner_test_trees::NodePtr;
using play_load_planner_test_trees::WavePtr;

const std::string kNotFitting =
    "waveforms are not fitting into cache memory, load not aligned across AWGs - every play will be prepended by sync";

std::size_t countOf(const std::vector<std::string>& texts, const std::string& text) {
  return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
}

/// A play that takes the rate in force (the play built-ins give -1 when the call names none).
NodePtr playWithoutRate(Bench& bench, const WavePtr& waveform) {
  NodePtr node = bench.play(waveform);
  node->rate = -1;
  return node;
}

bool recorded(const Cache& cache, const CachePointer::Ptr_t& pointer) {
  const auto& pointers = cache.getPointers();
  return std::find(pointers.begin(), pointers.end(), pointer) != pointers.end();
}

TEST(PlayLoadPlannerPlan, EverythingFitsAndIsLoadedOnceAfterTheRoot) {
  Bench bench;
  const auto b = bench.wave("b", 64);  // 128 bytes each
  const auto a = bench.wave("a", 64);
  const NodePtr first = bench.play(b);
  bench.setTree({first, bench.play(a), bench.play(b)});
  bench.planner.plan();
  // The loads of pass 1 (registers 1 to 3) are gone; one load per waveform follows the
  // root in the order of first play, placed one behind the other.
  EXPECT_EQ(bench.dump(),
            "load asmID 0\n"
            "load b (1) @ 0 with R4 asmID 0 pointing to asmID 1 3 (4294967168,0)\n"
            "load a (1) @ 128 with R5 asmID 0 pointing to asmID 2 (4294967040,0)\n"
            "play b (1) @ 0 (load-asmID 0) with R4 asmID 1 rate 0 defaultRate -1 precompFlags 0\n"
            "play a (1) @ 128 (load-asmID 0) with R5 asmID 2 rate 0 defaultRate -1 precompFlags 0\n"
            "play b (1) @ 0 (load-asmID 0) with R4 asmID 3 rate 0 defaultRate -1 precompFlags 0\n");
  EXPECT_TRUE(bench.planner.allFit());
  EXPECT_TRUE(bench.planner.uniformPlays());
  EXPECT_EQ(bench.planner.firstPlay(), first);
  EXPECT_EQ(bench.planner.firstPlaySettings().channelMask, 1);
  EXPECT_TRUE(bench.warnings.empty());
}

TEST(PlayLoadPlannerPlan, GroupCoresStartTogetherAfterTheStartLoads) {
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
    SCOPED_TRACE(std::string(c.type == DeviceType::TORVA ? "TORVA " : "VRZ ") + std::to_string(c.cores));
    Bench bench(c.type, c.cores, 0);
    const auto a = bench.wave("a", 64);  // 128 bytes on both device types
    bench.setTree({bench.play(a), bench.play(a)});
    bench.planner.plan();
    EXPECT_EQ(bench.dump(), std::string("load asmID 0\n"
                                        "load a (1) @ 0 with R3 asmID 0 pointing to asmID 1 2 (4294967168,0)\n") +
                                c.sync +
                                "play a (1) @ 0 (load-asmID 0) with R3 asmID 1 rate 0 defaultRate -1 precompFlags 0\n"
                                "play a (1) @ 0 (load-asmID 0) with R3 asmID 2 rate 0 defaultRate -1 precompFlags 0\n");
    EXPECT_TRUE(bench.warnings.empty());
  }
}

TEST(PlayLoadPlannerPlan, DirectPlaybackLoadsEverythingAtTheStart) {
  Bench bench(DeviceType::TORVA, 1, 0, true);
  const auto d = bench.wave("d", 600000);  // 1,200,000 bytes: more than the 1 MiB cache
  const auto e = bench.wave("e", 64);
  bench.setTree({bench.commands->lockNode(d).node, bench.play(d), bench.commands->unlockNode(d).node, bench.play(e)});
  bench.planner.plan();
  // The lock makes no load; the split (register 3) is kept by the play, and every block lies
  // at 0. The registers are the address registers.
  EXPECT_EQ(bench.dump(),
            "load asmID 0\n"
            "load d (1) @ 0 with R4 asmID 0 pointing to asmID 2 (800000,0)\n"
            "load e (1) @ 0 with R5 asmID 0 pointing to asmID 4 (4294567296,0)\n"
            "lock d\n"
            "play d (3) @ 0 (load-asmID 0) with R4 asmID 2 rate 0 defaultRate -1 precompFlags 0\n"
            "unlock d\n"
            "play e (1) @ 0 (load-asmID 0) with R5 asmID 4 rate 0 defaultRate -1 precompFlags 0\n");
  EXPECT_TRUE(bench.planner.allFit());
  EXPECT_TRUE(bench.planner.cache()->getPointers().empty());
  EXPECT_FALSE(d->pinned);
  EXPECT_TRUE(bench.warnings.empty());
}

TEST(PlayLoadPlannerPlan, NotFittingIsAnnouncedOnceInATorvaGroupOnly) {
  struct Case {
    const char* name;
    DeviceType type;
    uint64_t cores;
    bool direct;
    std::size_t values;
    bool allFit;
    std::size_t warnings;
  };
  // 600,000 samples are 1,200,000 bytes on TORVA (1 MiB cache); 70,000 are 140,000 bytes on
  // VRZ (128 KiB cache).
  const Case cases[] = {
      {"TORVA group, not fitting", DeviceType::TORVA, 2, false, 600000, false, 1},
      {"TORVA group, fitting", DeviceType::TORVA, 2, false, 64, true, 0},
      {"TORVA group, direct playback", DeviceType::TORVA, 2, true, 600000, true, 0},
      {"lone TORVA core, not fitting", DeviceType::TORVA, 1, false, 600000, false, 0},
      {"VRZ group, not fitting", DeviceType::VRZ, 2, false, 70000, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench(c.type, c.cores, 0, c.direct);
    const auto w = bench.wave("w", c.values);
    bench.setTree({bench.play(w), bench.commands->syncNode().node, bench.play(w)});
    bench.planner.plan();
    EXPECT_EQ(bench.planner.allFit(), c.allFit);
    EXPECT_EQ(countOf(bench.warnings, kNotFitting), c.warnings);
    EXPECT_EQ(bench.warnings.size(), c.warnings);
  }
}

TEST(PlayLoadPlannerPlan, ProgramWithoutPlays) {
  Bench bench;
  bench.setTree({bench.commands->syncNode().node, bench.commands->wtrigNode(1).node});
  bench.planner.plan();
  EXPECT_EQ(bench.dump(), "load asmID 0\nsync\nwtrig 1\n");
  EXPECT_TRUE(bench.planner.allFit());
  EXPECT_EQ(bench.planner.requiredMemory(), 0u);
  EXPECT_FALSE(bench.planner.uniformPlays());
  EXPECT_FALSE(bench.planner.firstPlay());
  EXPECT_EQ(bench.planner.firstPlaySettings().channelMask, -1);

  // Nothing at all after the root.
  Bench empty;
  empty.setTree({});
  empty.planner.plan();
  EXPECT_EQ(empty.dump(), "load asmID 0\n");
  EXPECT_TRUE(empty.planner.allFit());
}

TEST(PlayLoadPlannerPlan, LoadsAreHoistedMergedAndPlacedWhenNotAllFit) {
  struct Case {
    const char* name;
    std::function<void(Bench&)> build;
    const char* printed;
  };
  // "big" (140,000 bytes, streamed in 3 parts through a split block of 70,016 bytes at 0) keeps
  // the program from fitting; the loads of the other waveforms follow its block.
  const Case cases[] = {
      {"above trigger waits, in front of the sync, and merged into the load of the play before",
       [](Bench& b) {
         const auto big = b.wave("big", 70000);
         const auto w = b.wave("w", 64);
         b.setTree({b.play(big), b.commands->syncNode().node, b.commands->wtrigNode(1).node,
                    b.commands->wtrigNode(2).node, b.play(w), b.play(w)});
       },
       "load asmID 0\n"
       "load big (3) @ 0 with R1 asmID 0 pointing to asmID 1 (0,0)\n"
       "play big (3) @ 0 (load-asmID 0) with R1 asmID 1 rate 0 defaultRate -1 precompFlags 0\n"
       "load w (1) @ 70016 with R2 asmID 2 pointing to asmID 5 6 (0,0)\n"
       "sync\n"
       "wtrig 1\n"
       "wtrig 2\n"
       "play w (1) @ 70016 (load-asmID 2) with R2 asmID 5 rate 0 defaultRate -1 precompFlags 0\n"
       "play w (1) @ 70016 (load-asmID 2) with R2 asmID 6 rate 0 defaultRate -1 precompFlags 0\n"},
      {"into the end of the loop that sets its index register",
       [](Bench& b) {
         const auto big = b.wave("big", 70000);
         const auto z = b.wave("z", 0);
         b.setTree({b.play(big), b.loop(b.commands->setVarNode(5).node), b.play(z, 0, 5)});
       },
       "load asmID 0\n"
       "load big (3) @ 0 with R1 asmID 0 pointing to asmID 1 (0,0)\n"
       "play big (3) @ 0 (load-asmID 0) with R1 asmID 1 rate 0 defaultRate -1 precompFlags 0\n"
       "loop\n"
       "  setvar  R5 asmID 2\n"
       "  setvar  R5 asmID 2\n"
       "  load z (1) @ 70016 with R2 asmID 2 pointing to asmID 4 (0,0)\n"
       "play z (1) @ 70016 (load-asmID 2) with R2 asmID 4 rate 0 defaultRate -1 precompFlags 0\n"},
      {"a lock holds its load in front of it; the plays after the unlock load again",
       [](Bench& b) {
         const auto big = b.wave("big", 70000);
         const auto w = b.wave("w", 64);
         b.setTree({b.play(big), b.commands->lockNode(w).node, b.play(w), b.play(w), b.commands->unlockNode(w).node,
                    b.play(w)});
       },
       "load asmID 0\n"
       "load big (3) @ 0 with R1 asmID 0 pointing to asmID 1 (0,0)\n"
       "play big (3) @ 0 (load-asmID 0) with R1 asmID 1 rate 0 defaultRate -1 precompFlags 0\n"
       "load w (1) @ 70016 with R2 asmID 2 pointing to asmID 3 4 (0,0)\n"
       "lock w\n"
       "play w (1) @ 70016 (load-asmID 2) with R2 asmID 3 rate 0 defaultRate -1 precompFlags 0\n"
       "play w (1) @ 70016 (load-asmID 2) with R2 asmID 4 rate 0 defaultRate -1 precompFlags 0\n"
       "unlock w\n"
       "load w (1) @ 70144 with R4 asmID 6 pointing to asmID 6 (0,0)\n"
       "play w (1) @ 70144 (load-asmID 6) with R4 asmID 6 rate 0 defaultRate -1 precompFlags 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    c.build(bench);
    bench.planner.plan();
    EXPECT_FALSE(bench.planner.allFit());
    EXPECT_EQ(bench.dump(), c.printed);
    const auto& blocks = bench.planner.cache()->getPointers();
    ASSERT_FALSE(blocks.empty());
    // The streamed block: halves of 35,008 bytes, 140,000 / 35,008 + 1 pieces.
    EXPECT_EQ(blocks.front()->length, 70016u);
    EXPECT_EQ(blocks.front()->pieceCount, 4u);
    EXPECT_EQ(blocks.front()->toggleMask, ~(0u ^ 35008u));
  }
}

TEST(PlayLoadPlannerPlan, LoadMergedIntoACopyKeepsItsPlaysServed) {
  // z is empty, so its loads need no memory and move freely: the first one leaves the loop
  // and leaves a copy in front of play y; the one after the loop moves into the body and is
  // merged into that copy. Its play is served by the copy's source, which shares the copy's
  // register.
  Bench bench;
  const auto big = bench.wave("big", 70000);
  const auto z = bench.wave("z", 0);
  const auto y = bench.wave("y", 64);
  bench.setTree({bench.play(big), bench.commands->syncNode().node,
                 bench.loop(Bench::chain({bench.play(z), bench.play(y)})), bench.play(z)});
  bench.planner.plan();
  EXPECT_EQ(bench.dump(),
            "load asmID 0\n"
            "load big (3) @ 0 with R1 asmID 0 pointing to asmID 1 (0,0)\n"
            "load z (1) @ 70016 with R2 asmID 0 pointing to asmID 3 6 (4294920630,0)\n"
            "play big (3) @ 0 (load-asmID 0) with R1 asmID 1 rate 0 defaultRate -1 precompFlags 0\n"
            "sync\n"
            "loop\n"
            "  play z (1) @ 70016 (load-asmID 0) with R2 asmID 3 rate 0 defaultRate -1 precompFlags 0\n"
            "  load y (1) @ 70016 with R3 asmID 4 pointing to asmID 4 (0,0)\n"
            "  load z (1) @ 70144 with R2 asmID 4 pointing to asmID 3 (4294967168,0)\n"
            "  play y (1) @ 70016 (load-asmID 4) with R3 asmID 4 rate 0 defaultRate -1 precompFlags 0\n"
            "play z (1) @ 70016 (load-asmID 0) with R2 asmID 6 rate 0 defaultRate -1 precompFlags 0\n");
}

TEST(PlayLoadPlannerPlan, LockedWaveformIsNotEvicted) {
  // p1 and p2 fill the cache up to 120,000; w then goes into the gap left by the played p1.
  // x no longer fits behind p2, and the only room is right behind w: over the freed p2, not
  // over w, whose pin keeps it even though it has been played.
  Bench bench;
  const auto p1 = bench.wave("p1", 20000);  // 40,000 bytes
  const auto p2 = bench.wave("p2", 40000);  // 80,000 bytes
  const auto w = bench.wave("w", 16000);    // 32,000 bytes
  const auto x = bench.wave("x", 32000);    // 64,000 bytes
  bench.setTree({bench.play(p1), bench.play(p2), bench.commands->lockNode(w).node, bench.play(w), bench.play(x),
                 bench.play(w), bench.commands->unlockNode(w).node});
  bench.planner.plan();
  EXPECT_EQ(bench.dump(),
            "load asmID 0\n"
            "load p1 (1) @ 0 with R1 asmID 0 pointing to asmID 1 (0,0)\n"
            "play p1 (1) @ 0 (load-asmID 0) with R1 asmID 1 rate 0 defaultRate -1 precompFlags 0\n"
            "load p2 (1) @ 40000 with R2 asmID 2 pointing to asmID 2 (0,0)\n"
            "play p2 (1) @ 40000 (load-asmID 2) with R2 asmID 2 rate 0 defaultRate -1 precompFlags 0\n"
            "load w (1) @ 0 with R3 asmID 3 pointing to asmID 4 (0,0)\n"
            "lock w\n"
            "play w (1) @ 0 (load-asmID 3) with R3 asmID 4 rate 0 defaultRate -1 precompFlags 0\n"
            "load x (1) @ 32000 with R4 asmID 5 pointing to asmID 5 (0,0)\n"
            "play x (1) @ 32000 (load-asmID 5) with R4 asmID 5 rate 0 defaultRate -1 precompFlags 0\n"
            "load w (1) @ 96000 with R5 asmID 6 pointing to asmID 6 (0,0)\n"
            "play w (1) @ 96000 (load-asmID 6) with R5 asmID 6 rate 0 defaultRate -1 precompFlags 0\n"
            "unlock w\n");
  const NodePtr held = bench.planner.getRoot()->successor->successor->successor->successor->successor;
  ASSERT_EQ(held->waveform, w);
  EXPECT_TRUE(recorded(*bench.planner.cache(), held->cacheSlot));
  EXPECT_FALSE(w->pinned);

  // With w taking all but 32 bytes, x (112 bytes) can only be streamed through a block of 64
  // bytes, for which there is no room beside w: planning fails instead of overwriting w.
  Bench tight;
  const auto wide = tight.wave("w", 65520);  // 131,040 bytes
  const auto small = tight.wave("x", 50);    // 112 bytes
  tight.setTree({tight.commands->lockNode(wide).node, tight.play(wide), tight.play(small), tight.play(wide),
                 tight.commands->unlockNode(wide).node});
  test::expectThrowWith<QMAWGCompilerException>([&] { tight.planner.plan(); }, "prefetch Error: cache memory full");
  ASSERT_EQ(tight.planner.cache()->getPointers().size(), 1u);
  EXPECT_EQ(tight.planner.cache()->getPointers()[0]->waveform, wide);
}

TEST(PlayLoadPlannerPlan, ErrorsAreReportedAsPrefetchErrors) {
  // Sizes add up to exactly the cache, but the second block is aligned to 32 bytes: the start
  // loads find no room for it.
  Bench aligned;
  const auto most = aligned.wave("most", 65528);  // 131,056 bytes, placed as 131,072
  const auto rest = aligned.wave("rest", 8);      // 16 bytes, placed as 32
  aligned.setTree({aligned.play(most), aligned.play(rest)});
  test::expectThrowWith<QMAWGCompilerException>([&] { aligned.planner.plan(); }, "prefetch Error: cache memory full");
  EXPECT_TRUE(aligned.planner.allFit());
}

TEST(PlayLoadPlannerSettings, RateAndPrecompensationInForce) {
  struct Case {
    const char* name;
    std::function<void(Bench&)> build;
    const char* printed;
  };
  const Case cases[] = {
      {"a rate reaches the plays without one; a play with its own keeps it",
       [](Bench& b) {
         const auto a = b.wave("a", 64);
         const NodePtr rate = b.commands->rateNode(4).node;  // 1
         const NodePtr taken = playWithoutRate(b, a);        // 2
         const NodePtr own = b.play(a);                      // 3
         own->rate = 2;
         b.setTree({rate, taken, own});
       },
       "load asmID 0\n"
       "rate 4\n"
       "play a (1) with R-1 asmID 2 rate 4 defaultRate 4 precompFlags 0\n"
       "play a (1) with R-1 asmID 3 rate 2 defaultRate 4 precompFlags 0\n"},
      // The setPrecomp line prints the settings in force before it, not the value it sets.
      {"precompensation reaches the plays after it",
       [](Bench& b) {
         const auto a = b.wave("a", 64);
         b.setTree({b.commands->setPrecompNode(2).node, b.play(a), b.commands->setPrecompNode(3).node, b.play(a)});
       },
       "load asmID 0\n"
       "setPrecomp 0\n"
       "play a (1) with R-1 asmID 2 rate 0 defaultRate -1 precompFlags 2\n"
       "setPrecomp 2\n"
       "play a (1) with R-1 asmID 4 rate 0 defaultRate -1 precompFlags 3\n"},
      {"a loop body starts from its own first node's rate",
       [](Bench& b) {
         const auto a = b.wave("a", 64);
         const NodePtr rate = b.commands->rateNode(4).node;        // 1
         const NodePtr first = b.loop(playWithoutRate(b, a));      // play 2, loop 3
         const NodePtr inner = b.commands->rateNode(5).node;       // 4
         const NodePtr second = b.loop(Bench::chain({inner, playWithoutRate(b, a)}));  // play 5, loop 6
         b.setTree({rate, first, second, playWithoutRate(b, a)});  // 7
       },
       "load asmID 0\n"
       "rate 4\n"
       "loop\n"
       "  play a (1) with R-1 asmID 2 rate -1 defaultRate -1 precompFlags 0\n"
       "loop\n"
       "  rate 5\n"
       "  play a (1) with R-1 asmID 5 rate 5 defaultRate 5 precompFlags 0\n"
       "play a (1) with R-1 asmID 7 rate 4 defaultRate 4 precompFlags 0\n"},
      {"alternatives start from the branch, except what their first node sets; after the branch "
       "what stood before it holds",
       [](Bench& b) {
         const auto a = b.wave("a", 64);
         const NodePtr rate = b.commands->rateNode(4).node;            // 1
         const NodePtr precomp = b.commands->setPrecompNode(1).node;   // 2
         const NodePtr branch = b.commands->branchNode().node;         // 3
         const NodePtr arm1 = b.commands->rateNode(6).node;            // 4
         arm1->successor = playWithoutRate(b, a);                      // 5
         const NodePtr arm2 = b.commands->setPrecompNode(3).node;      // 6
         arm2->successor = playWithoutRate(b, a);                      // 7
         const NodePtr arm3 = b.commands->syncNode().node;             // 8
         arm3->successor = playWithoutRate(b, a);                      // 9
         const NodePtr arm4 = playWithoutRate(b, a);                   // 10
         branch->branchArms = {arm1, arm2, arm3, arm4};
         b.setTree({rate, precomp, branch, playWithoutRate(b, a)});  // 11
       },
       "load asmID 0\n"
       "rate 4\n"
       "setPrecomp 0\n"
       "branch\n"
       "  rate 6\n"
       "  play a (1) with R-1 asmID 5 rate 6 defaultRate 6 precompFlags 1\n"
       "branch\n"
       "  setPrecomp 0\n"
       "  play a (1) with R-1 asmID 7 rate 4 defaultRate 4 precompFlags 3\n"
       "branch\n"
       "  sync\n"
       "  play a (1) with R-1 asmID 9 rate 4 defaultRate 4 precompFlags 1\n"
       "branch\n"
       "  play a (1) with R-1 asmID 10 rate 4 defaultRate 4 precompFlags 1\n"
       "play a (1) with R-1 asmID 11 rate 4 defaultRate 4 precompFlags 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    c.build(bench);
    bench.planner.propagatePlaySettings(bench.planner.getRoot());
    EXPECT_EQ(bench.dump(), c.printed);
  }
}

TEST(PlayLoadPlannerSettings, PlaysRecordThePrecompensationInForce) {
  Bench bench;
  const auto a = bench.wave("a", 64);
  const NodePtr setting = bench.commands->setPrecompNode(2).node;
  const NodePtr play = bench.play(a);
  bench.setTree({setting, play});
  bench.planner.propagatePlaySettings(bench.planner.getRoot());
  EXPECT_EQ(play->precompFlags, 2);
  EXPECT_EQ(play->precompValue, 2);
  EXPECT_EQ(setting->precompValue, 2);
  EXPECT_EQ(setting->precompFlags, 0);
}

TEST(PlayLoadPlannerSettings, BranchRecordsWhatItsAlternativesEndWith) {
  struct Case {
    const char* name;
    std::size_t secondChannels;  // channels of the waveform ending the second alternative
    bool secondNow;
    int32_t channelMask;         // the branch's afterwards
    int32_t playMask;
  };
  const Case cases[] = {
      {"equal endings are recorded", 2, false, 3, 0x3fff},
      {"endings differing only in playing now still agree", 2, true, 3, 0x3fff},
      {"different endings leave no channel and zeros", 1, false, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    const auto before = bench.wave("before", 64);
    const auto pair = bench.wave("pair", 64, 2);
    const auto other = bench.wave("other", 64, static_cast<uint16_t>(c.secondChannels));
    const NodePtr second = bench.play(other);
    second->now = c.secondNow;
    const NodePtr branch =
        bench.branch({bench.play(pair), Bench::chain({bench.commands->syncNode().node, second})});
    const NodePtr after = bench.commands->wtrigNode(1).node;
    bench.setTree({bench.play(before), branch, after});
    bench.planner.propagatePlaySettings(bench.planner.getRoot());
    EXPECT_EQ(branch->channelMask, c.channelMask);
    EXPECT_EQ(branch->playMask, c.playMask);
    EXPECT_EQ(branch->now, c.secondNow && c.channelMask != -1);
    // What follows the branch continues with the settings of the play before it.
    EXPECT_EQ(after->channelMask, 1);
    EXPECT_EQ(after->playMask, 0x3fff);
  }
}

TEST(PlayLoadPlannerSettings, TablesHeadingAlternativesAndBodiesKeepTheirSettings) {
  Bench bench;
  const auto a = bench.wave("a", 64);
  const auto t = bench.wave("t", 64, 2);
  const NodePtr armTable = bench.table(t);
  armTable->playMask = 0x0f;
  const NodePtr bodyTable = bench.table(t);
  bodyTable->playMask = 0x0f;
  const NodePtr sync = bench.commands->syncNode().node;
  bench.setTree({bench.play(a), bench.branch({armTable, sync}), bench.loop(bodyTable)});
  bench.planner.propagatePlaySettings(bench.planner.getRoot());
  for (const NodePtr& table : {armTable, bodyTable}) {
    EXPECT_EQ(table->channelMask, 3);
    EXPECT_EQ(table->playMask, 0x0f);
  }
  // Any other first node takes the settings in force.
  EXPECT_EQ(sync->channelMask, 1);
  EXPECT_EQ(sync->playMask, 0x3fff);
}

TEST(PlayLoadPlannerSettings, UniformPlays) {
  struct Case {
    const char* name;
    std::function<void(Node&)> change;
    bool uniform;
  };
  const Case cases[] = {
      {"same settings", [](Node&) {}, true},
      {"only playing now differs", [](Node& n) { n.now = true; }, true},
      {"marker bits differ", [](Node& n) { n.markerBits = 1; }, false},
      {"rate differs", [](Node& n) { n.rate = 3; }, false},
      {"output mask differs", [](Node& n) { n.playMask = 0x3ffe; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    const auto a = bench.wave("a", 64);
    const NodePtr first = bench.play(a);
    const NodePtr second = bench.play(a);
    c.change(*second);
    bench.setTree({first, bench.commands->syncNode().node, second});
    bench.planner.propagatePlaySettings(bench.planner.getRoot());
    EXPECT_EQ(bench.planner.uniformPlays(), c.uniform);
    EXPECT_EQ(bench.planner.firstPlay(), first);
  }

  // Tables send their own configuration with every entry: they neither start nor break it.
  Bench tables;
  const auto a = tables.wave("a", 64);
  const NodePtr table = tables.table(tables.wave("t", 64, 2));
  const NodePtr first = tables.play(a);
  tables.setTree({table, first, tables.table(tables.wave("u", 64, 2))});
  tables.planner.propagatePlaySettings(tables.planner.getRoot());
  EXPECT_TRUE(tables.planner.uniformPlays());
  EXPECT_EQ(tables.planner.firstPlay(), first);
}

TEST(PlayLoadPlannerPositions, AlternativesAndBodiesPlaceInCopies) {
  Bench bench;
  const auto a = bench.wave("a", 64);
  const auto b = bench.wave("b", 64);
  const auto c = bench.wave("c", 64);
  const auto e = bench.wave("e", 64);
  const auto f = bench.wave("f", 64);
  bench.setTree({bench.branch({bench.play(a), bench.play(b)}), bench.play(c), bench.loop(bench.play(e)), bench.play(f)});
  bench.planner.attachLoads();
  bench.planner.computeBranchWidths();
  bench.planner.assignPositions(bench.planner.getRoot(), bench.planner.cache());
  // Each alternative starts from the empty cache; after the branch it is still empty, so c
  // lies at 0 too. e, placed in the loop's copy behind c, is unknown after the loop: f takes
  // the same place.
  EXPECT_EQ(bench.dump(),
            "load asmID 0\n"
            "branch\n"
            "  load a (1) @ 0 with R2 asmID 1 pointing to asmID 1 (0,0)\n"
            "  play a (1) @ 0 (load-asmID 1) with R2 asmID 1 rate 0 defaultRate -1 precompFlags 0\n"
            "branch\n"
            "  load b (1) @ 0 with R1 asmID 2 pointing to asmID 2 (0,0)\n"
            "  play b (1) @ 0 (load-asmID 2) with R1 asmID 2 rate 0 defaultRate -1 precompFlags 0\n"
            "load c (1) @ 0 with R3 asmID 4 pointing to asmID 4 (0,0)\n"
            "play c (1) @ 0 (load-asmID 4) with R3 asmID 4 rate 0 defaultRate -1 precompFlags 0\n"
            "loop\n"
            "  load e (1) @ 128 with R4 asmID 5 pointing to asmID 5 (0,0)\n"
            "  play e (1) @ 128 (load-asmID 5) with R4 asmID 5 rate 0 defaultRate -1 precompFlags 0\n"
            "load f (1) @ 128 with R5 asmID 7 pointing to asmID 7 (0,0)\n"
            "play f (1) @ 128 (load-asmID 7) with R5 asmID 7 rate 0 defaultRate -1 precompFlags 0\n");
  const auto& blocks = bench.planner.cache()->getPointers();
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0]->waveform, c);
  EXPECT_EQ(blocks[1]->waveform, f);
  // State changes reach the shared blocks: e's play in the loop freed c, f's play freed e.
  EXPECT_EQ(blocks[0]->state, CachePointer::State::Free);
}

TEST(PlayLoadPlannerPositions, AllFitPlacesWholeWhateverTheWidth) {
  Bench bench;
  const auto w = bench.wave("w", 50000);  // 100,000 bytes: more than half the cache
  bench.setTree({bench.branch({bench.play(w), bench.commands->syncNode().node})});
  bench.planner.plan();
  EXPECT_EQ(bench.planner.maxBranchWidth(), 2);
  ASSERT_TRUE(bench.planner.allFit());
  const NodePtr load = bench.planner.getRoot()->successor;
  ASSERT_TRUE(load->cacheSlot);
  EXPECT_EQ(load->cacheSlot->position, 0u);
  EXPECT_EQ(load->cacheSlot->length, 100000u);
  EXPECT_EQ(load->cacheSlot->pieceCount, 1u);
}

/// A load of waveform in front of a loop whose body plays it and ends with a copy of the load,
/// as the hoisting leaves them: the copy fetches the waveform again after every pass.
struct CopiedLoad {
  explicit CopiedLoad(Bench& bench, const WavePtr& waveform) {
    source = bench.commands->loadNode().node;  // 1
    play = bench.play(waveform);               // 2
    source->waveform = waveform;
    source->waveRegister = 7;
    source->plays = {play};
    play->load = source;
    play->waveRegister = 7;
    copy = PlayLoadPlanner::copyLoad(*source);
    copy->load = source;
    bench.setTree({source, bench.loop(Bench::chain({play, copy}))});
  }
  NodePtr source;
  NodePtr play;
  NodePtr copy;
};

TEST(PlayLoadPlannerPositions, CopiedLoads) {
  // The source is streamed: the copy streams through the same block.
  Bench streamed;
  const auto big = streamed.wave("big", 70000);
  CopiedLoad split(streamed, big);
  streamed.planner.assignPositions(streamed.planner.getRoot(), streamed.planner.cache());
  ASSERT_TRUE(split.source->cacheSlot);
  EXPECT_GT(split.source->cacheSlot->pieceCount, 1u);
  EXPECT_EQ(split.copy->cacheSlot, split.source->cacheSlot);

  // The source's block is still in the cache: the copy is dropped, its play served by the
  // first load of the waveform, whose block is in use again.
  Bench kept;
  const auto w = kept.wave("w", 64);
  CopiedLoad again(kept, w);
  kept.planner.assignPositions(kept.planner.getRoot(), kept.planner.cache());
  EXPECT_EQ(kept.dump(),
            "load asmID 0\n"
            "load w (1) @ 0 with R7 asmID 1 pointing to asmID 2 (0,0)\n"
            "loop\n"
            "  play w (1) @ 0 (load-asmID 1) with R7 asmID 2 rate 0 defaultRate -1 precompFlags 0\n");
  EXPECT_EQ(again.play->load.lock(), again.source);
  EXPECT_EQ(again.source->cacheSlot->state, CachePointer::State::InUse);

  // The source's block is no longer in the cache: the copy fetches into a block of its own.
  // (The loop alone is walked, its source placed beforehand in a block since overwritten.)
  Bench lost;
  const auto v = lost.wave("v", 64);
  CopiedLoad refetch(lost, v);
  refetch.source->cacheSlot = std::make_shared<CachePointer>();
  refetch.source->cacheSlot->position = 256;
  refetch.source->cacheSlot->length = 128;
  refetch.source->cacheSlot->waveform = v;
  lost.planner.assignPositions(refetch.source->successor, lost.planner.cache());
  ASSERT_TRUE(refetch.copy->cacheSlot);
  EXPECT_NE(refetch.copy->cacheSlot, refetch.source->cacheSlot);
  EXPECT_EQ(refetch.copy->cacheSlot->position, 0u);
  EXPECT_EQ(refetch.copy->cacheSlot->length, 128u);
  EXPECT_EQ(refetch.play->successor, refetch.copy);
}

TEST(PlayLoadPlannerPositions, PlaysNeedTheirLoad) {
  struct Case {
    const char* name;
    std::function<void(Bench&)> build;
    const char* message;  // nullptr: passes
  };
  const Case cases[] = {
      {"a play whose load is gone",
       [](Bench& b) {
         const NodePtr play = b.play(b.wave("w", 64));
         b.setTree({play});
         b.planner.attachLoads();
         NodePtr load = play->load.lock();
         Node::unlink(load);
       },
       "prefetch Error: play without load"},
      {"a table whose load is gone",
       [](Bench& b) {
         const NodePtr table = b.table(b.wave("w", 64));
         b.setTree({table});
         b.planner.attachLoads();
         NodePtr load = table->load.lock();
         Node::unlink(load);
       },
       "prefetch Error: play without load"},
      {"a play whose load comes after it has no block to play",
       [](Bench& b) {
         const auto w = b.wave("w", 64);
         const NodePtr play = b.play(w);
         const NodePtr load = b.commands->loadNode().node;
         load->waveform = w;
         load->plays = {play};
         play->load = load;
         b.setTree({play, load});
       },
       "prefetch Error: tried to play a NULL pointer"},
      {"a play without waveform needs none", [](Bench& b) { b.setTree({b.play(nullptr)}); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    c.build(bench);
    auto run = [&] { bench.planner.assignPositions(bench.planner.getRoot(), bench.planner.cache()); };
    if (c.message) {
      test::expectThrowWith<QMAWGCompilerException>(run, c.message);
    } else {
      EXPECT_NO_THROW(run());
    }
  }
}

TEST(PlayLoadPlannerPositions, LockAndUnlockPinTheWaveform) {
  Bench bench;
  const auto w = bench.wave("w", 64);
  const auto v = bench.wave("v", 64);
  bench.setTree({bench.commands->lockNode(w).node, bench.commands->lockNode(v).node,
                 bench.commands->unlockNode(v).node});
  bench.planner.assignPositions(bench.planner.getRoot(), bench.planner.cache());
  EXPECT_TRUE(w->pinned);
  EXPECT_FALSE(v->pinned);
}

TEST(PlayLoadPlannerPositions, LoadSizes) {
  struct Case {
    const char* name;
    int32_t length;     // of the play served
    bool withPlay;      // false: the load serves no live play
    uint32_t expected;  // block length
  };
  // A 2-channel waveform of 1,000 frames: 4,000 bytes.
  const Case cases[] = {
      {"the length played, two bytes per sample of each channel", 100, true, 416},  // 400 -> 416
      {"no length: the whole waveform", 0, true, 4000},
      {"no live play: the whole waveform", 100, false, 4000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    const auto w = bench.wave("w", 2000, 2);
    NodePtr play = bench.play(w, c.length);
    bench.setTree({bench.commands->syncNode().node, play});
    bench.planner.attachLoads();
    const NodePtr load = play->load.lock();
    if (!c.withPlay) Node::unlink(play);
    bench.planner.assignPositions(bench.planner.getRoot(), bench.planner.cache());
    ASSERT_TRUE(load->cacheSlot);
    EXPECT_EQ(load->cacheSlot->length, c.expected);
  }
}

TEST(PlayLoadPlannerDepth, DeepTreesArePlannedWithoutDeepStack) {
  constexpr int kDepth = 50000;
  Bench bench;
  const auto w = bench.wave("w", 64);
  NodePtr body = bench.commands->setVarNode(3).node;
  NodePtr innermost;
  for (int level = 0; level < kDepth; ++level) {
    NodePtr play = bench.play(w);
    if (!innermost) innermost = play;
    body = bench.loop(Bench::chain({play, body}));
  }
  bench.setTree({body});
  bench.planner.plan();
  EXPECT_TRUE(bench.planner.allFit());
  EXPECT_TRUE(bench.planner.uniformPlays());
  const NodePtr start = bench.planner.getRoot()->successor;
  ASSERT_TRUE(start->cacheSlot);
  EXPECT_EQ(start->plays.size(), static_cast<std::size_t>(kDepth));
  EXPECT_EQ(innermost->load.lock(), start);

  Bench flat;
  NodePtr first;
  NodePtr last;
  for (int i = 0; i < 2 * kDepth; ++i) {
    NodePtr play = flat.play(w);
    if (last) {
      last->successor = play;
    } else {
      first = play;
    }
    last = play;
  }
  flat.planner.setRoot(first, flat.rootEntry);
  flat.planner.plan();
  EXPECT_TRUE(flat.planner.uniformPlays());
  const NodePtr load = flat.planner.getRoot()->successor;
  ASSERT_TRUE(load->cacheSlot);
  EXPECT_EQ(load->plays.size(), static_cast<std::size_t>(2 * kDepth));
}

}  // namespace play_load_planner_plan_test
}  // namespace quelmar

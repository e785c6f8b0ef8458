// The emission of the plan: the records each node kind leaves in front of its entry, the
// play configuration word, the chain walk with its cancel check, and deep trees.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Cache.h"
#include "CompileCancelCallback.h"
#include "CompilerExceptions.h"
#include "PlayLoadPlannerTestTrees.h"
#include "QMException.h"
#include "TestSupport.h"

namespace quelmar {

namespace play_load_planner_emit_test {

using play_load_planner_test_trees::Bench;
using play_load_planner_test_trees::NodePtr;
using play_load_planner_test_trees::WavePtr;
using play_load_planner_test_trees::carrier;
using play_load_planner_test_trees::render;

// Builds a cache block marked in use; the piece count and toggle mask default to a single piece
// with no toggling, and the load cases pass a mask only when there is more than one piece.
CachePointer::Ptr_t block(uint32_t position, uint32_t length, uint32_t pieces = 1, uint32_t toggleMask = 0) {
  auto pointer = std::make_shared<CachePointer>();
  pointer->position = position;
  pointer->length = length;
  pointer->pieceCount = pieces;
  pointer->toggleMask = toggleMask;
  pointer->state = CachePointer::State::InUse;
  return pointer;
}

/// The records emitNode leaves for node alone (its carrier removed).
std::string emitted(Bench& bench, const NodePtr& node) {
  // The node's own carrier entry starts the list, so whatever emitNode inserts lands in front of
  // it. The carrier renders as "<id>", which is checked and then cut off, leaving only the new
  // records.
  std::vector<AsmEntry> records{carrier(node)};
  bench.emitter().emitNode(records, node);
  std::string text = render(records);
  const std::string tail = "<" + std::to_string(node->id) + ">\n";
  // Fails the test, without aborting it, if emitNode moved or dropped the carrier, or if it wrote
  // anything after it.
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  return text.substr(0, text.size() - tail.size());
}

// Fills only the channel mask, rate and output mask. Every flag the cases change later (now,
// empty, aux, markers, trigger, precompensation) keeps its default.
PlayConfigRecord settings(int32_t channelMask, int32_t rate, int32_t playMask) {
  PlayConfigRecord record;
  record.channelMask = channelMask;
  record.rate = rate;
  record.playMask = playMask;
  return record;
}

TEST(PlayLoadPlannerEmitConfig, WordLayout) {
  // Takes the record by value, so each case edits a copy and the shared out1 stays as it was for
  // the cases after it.
  auto with = [](PlayConfigRecord record, const std::function<void(PlayConfigRecord&)>& change) {
    change(record);
    return record;
  };
  // Output 1, no own rate, full 14-bit output mask: the word every play in these tests starts
  // from.
  const PlayConfigRecord out1 = settings(1, -1, 0x3FFF);
  const struct {
    const char* name;
    PlayConfigRecord settings;
    int32_t fallbackRate;
    uint32_t word;
  } cases[] = {
      {"output 1, no rate: the start word plus channel 1", out1, -1, 0x4FFFC0 + 1},
      {"own rate 2, no fallback", settings(1, 2, 0x3FFF), -1, 0x0FFFC9},
      {"start now", with(out1, [](PlayConfigRecord& r) { r.now = 1; }), -1, 0xCFFFC1},
      {"fallback rate 5 for a play without rate", out1, 5, 0x0FFFD5},
      {"own rate wins over the fallback", settings(1, 3, 0x3FFF), 5, 0x0FFFCD},
      {"rate kept to 4 bits", settings(1, 17, 0x3FFF), -1, 0x0FFFC5},
      {"no waveform: channel bits 1", with(settings(0, 0, 0x3FFF), [](PlayConfigRecord& r) { r.empty = 1; }), -1,
       0x0FFFC1},
      {"both channels, output mask 0x3FFE, aux", with(settings(3, 0, 0x3FFE), [](PlayConfigRecord& r) { r.aux = 1; }),
       -1, 0x3FFF83},
      {"aux of the second channel", with(settings(2, 0, 0), [](PlayConfigRecord& r) { r.aux = 1; }), -1, 0x200002},
      {"output mask kept to 14 bits, channel mask to 2", settings(-1, 0, 0x7FFFF), -1, 0x0FFFC3},
      {"marker bits kept to 4 bits", with(settings(1, 0, 0), [](PlayConfigRecord& r) { r.markerBits = 0xF5; }), -1,
       0x05000001},
      {"trigger index kept to 2 bits", with(settings(1, 0, 0), [](PlayConfigRecord& r) { r.digTrigger = 7; }), -1,
       0x30000001},
      {"precompensation: its two low bits on top", with(settings(1, 0, 0), [](PlayConfigRecord& r) {
         r.precompFlags = 5;
       }),
       -1, 0x40000001},
      {"everything below the register limit",
       with(settings(3, 15, 0x3FFF), [](PlayConfigRecord& r) {
         r.aux = 1;
         r.now = 1;
       }),
       -1, 0xBFFFFF},
  };
  // The table shows the layout: channel mask in bits 0-1, rate in bits 2-5 and output mask in bits
  // 6-19. Aux sits at bit 20 for the first channel and bit 21 for the second, start-word at bit
  // 22, now at bit 23, markers at 24-27, trigger at 28-29 and precompensation at 30-31. For
  // example, rate 2 gives 0xFFFC1 | 2 << 2 = 0xFFFC9.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PlayLoadEmitter::playConfigWord(c.settings, c.fallbackRate), c.word);
  }
}

// Words that do not fit the immediate of cwvf are built in R1 and sent with cwvfr.
TEST(PlayLoadPlannerEmitConfig, LargeWordsGoThroughARegister) {
  const struct {
    const char* name;
    PlayConfigRecord settings;
    std::string records;
  } cases[] = {
      {"below 0x1000000: one CWVF", settings(1, -1, 0x3FFF), "cwvf 5242817\n"},
      {"marker bits", [] {
         // Marker bit 1 sets bit 24 and pushes the word to 0x10FFFC1, above the immediate's range.
         PlayConfigRecord r = settings(1, 0, 0x3FFF);
         r.markerBits = 1;
         return r;
       }(),
       // 0x10FFFC1 = 0x10FF << 12 | 0xFC1
       "addi R1, R0, 4033\naddiu R1, R1, 4351\norr R1, R0\ncwvfr R1\n"},
      {"precompensation: above 2^31", [] {
         // Precompensation 3 sets bits 30 and 31, so the word passes 2^31 as well.
         PlayConfigRecord r = settings(1, -1, 0x3FFF);
         r.precompFlags = 3;
         return r;
       }(),
       // 0xC04FFFC1 = 0xC04FF << 12 | 0xFC1
       "addi R1, R0, 4033\naddiu R1, R1, 787711\norr R1, R0\ncwvfr R1\n"},
  };
  // A fresh bench per case keeps register numbering from carrying over, so R1 is the first
  // register in every expectation.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    EXPECT_EQ(render(bench.emitter().configRecords(c.settings, -1)), c.records);
  }
}

// Runs the same one-play program with and without uniform plays and compares where the play's
// configuration word goes.
TEST(PlayLoadPlannerEmitChain, StartWordOnlyWhenThePlaysDiffer) {
  for (const bool uniform : {false, true}) {
    SCOPED_TRACE(uniform ? "uniform plays" : "differing plays");
    Bench bench;
    const WavePtr a = bench.wave("a", 64);  // 128 bytes
    const NodePtr play = bench.play(a);
    bench.setTree({play});
    // The load is attached as the play's predecessor and shares the play's entry, so its fetch
    // records sit before the play's carrier.
    bench.planner.attachLoads();  // the load takes R1 and the play's id
    const NodePtr load = play->load.lock();
    // A 128-byte block at cache position 0, which is where the addi R1, R0, 0 below comes from.
    load->cacheSlot = block(0, 128);
    bench.plan().uniformPlays = uniform;
    // With uniform plays the emitter reads the shared settings from this first play.
    if (uniform) bench.setFirstPlay(play);
    const std::vector<AsmEntry> records{bench.rootEntry, carrier(play, 7, 3)};
    const std::vector<AsmEntry> out = bench.emitter().emit(records);
    // The play is on output 1 with rate 0: 0xFFFC1. With uniform plays the root sends it once.
    const std::string loadAndPlay =
        "addi R2, R0, 0\n"
        "addi R1, R0, 0\n"
        "prf R2, R1, 128\n"
        "wprf\n";
    // Differing plays: the root sends the default start word 0x4FFFC0 (5242816) and the play then
    // sends its own 0xFFFC1 (1048513). Uniform plays: the root sends 0xFFFC1 itself and the play
    // sends nothing.
    EXPECT_EQ(render(out), uniform ? "cwvf 1048513\n<0>\n" + loadAndPlay + "wvf R1, R0, 128\n<1>\n"
                                   : "cwvf 5242816\n<0>\n" + loadAndPlay + "cwvf 1048513\nwvf R1, R0, 128\n<1>\n");
    ASSERT_EQ(bench.emitter().playConfigs().size(), 1u);
    // The expected value is the complement of the play's output mask 0x3FFF.
    EXPECT_EQ(bench.emitter().usedOutputMask(), ~0x3FFFu);
    // The input is not edited; the play's records carry its entry's line and element.
    EXPECT_EQ(records.size(), 2u);
    // Skips the root's cwvf and carrier at indices 0 and 1 and stops before the play's carrier, so
    // only the inserted load and play records are checked.
    for (std::size_t i = 2; i + 1 < out.size(); ++i) {
      EXPECT_EQ(out[i].line, 7);
      EXPECT_EQ(out[i].elementId, 3);
    }
  }
}

// With no plays the root still sends the default start word, and no output or aux use is reported.
TEST(PlayLoadPlannerEmitChain, ProgramWithoutPlaysStartsWithTheDefaultWord) {
  Bench bench;
  const NodePtr wait = bench.commands->wtrigNode(4).node;
  bench.setTree({wait});
  const std::vector<AsmEntry> out = bench.emitter().emit({bench.rootEntry, carrier(wait)});
  EXPECT_EQ(render(out), "cwvf 5242816\n<0>\nwtrigi 4\n<1>\n");
  EXPECT_EQ(bench.emitter().usedOutputMask(), 0u);
  EXPECT_FALSE(bench.emitter().usesAux());
}

TEST(PlayLoadPlannerEmitChain, APlanBuiltByHandIsEmittedWithoutAPlanner) {
  // Only the bench's configuration and builders are used: the emitter takes the tree and
  // the facts about its plays as a value.
  Bench bench;
  const NodePtr wait = bench.commands->wtrigNode(4).node;
  const NodePtr play = bench.play(bench.wave("a", 64));  // in no tree: its settings only
  // The root is made by hand as a load node holding the root entry's id, linked both ways to the
  // wait.
  PlannedTree plan;
  plan.root = std::make_shared<Node>();
  plan.root->kind = kNodeLoad;
  plan.root->id = bench.rootEntry.id;
  plan.root->successor = wait;
  wait->predecessor = plan.root;
  // The plan is passed in as a value, so it is edited between the two emitters and each sees its
  // own copy of the fields set so far.
  PlayLoadEmitter differing(bench.config, bench.constants, bench.commands, plan);
  EXPECT_EQ(render(differing.emit({bench.rootEntry, carrier(wait)})), "cwvf 5242816\n<0>\nwtrigi 4\n<1>\n");
  EXPECT_EQ(differing.usedOutputMask(), 0u);

  plan.uniformPlays = true;
  plan.firstPlay = play;
  PlayLoadEmitter uniform(bench.config, bench.constants, bench.commands, plan);
  // Uniform plays with a first play: the root sends that play's word 0xFFFC1 instead of the
  // default start word.
  EXPECT_EQ(render(uniform.emit({bench.rootEntry, carrier(wait)})), "cwvf 1048513\n<0>\nwtrigi 4\n<1>\n");
  EXPECT_EQ(uniform.usedOutputMask(), ~0x3FFFu);
  // The emitter fills firstPlaySettings itself; the test set only firstPlay.
  EXPECT_EQ(uniform.plan().firstPlaySettings.playMask, 0x3fff) << "taken from the first play";
}

TEST(PlayLoadPlannerEmitChain, CoreOutsideTheGroupIsRefused) {
  // The constructor refuses such a configuration; the emission checks again because the
  // configuration is borrowed and may have changed since.
  Bench bench(DeviceType::VRZ, 2, 1);
  const NodePtr wait = bench.commands->wtrigNode(4).node;
  bench.setTree({wait});
  std::vector<AsmEntry> records{bench.rootEntry, carrier(wait)};
  // Two cores with this one at index 1: root cwvf, root carrier, wtrigi and wait carrier make four
  // records.
  bench.emitter().emitChain(records, bench.planner.getRoot());  // core 1 of 2 passes
  EXPECT_EQ(records.size(), 4u);
  // Index 2 is outside a group of two, which is what the message names.
  bench.config.coreIndex = 2;
  std::vector<AsmEntry> again{bench.rootEntry, carrier(wait)};
  test::expectThrowWith<QMAWGCompilerException>(
      [&] { bench.emitter().emitChain(again, bench.planner.getRoot()); }, "invalid device nr 2, just 2 devices activated");
  // The throw happens before anything is inserted; only the two carriers remain.
  EXPECT_EQ(render(again), "<0>\n<1>\n");
}

TEST(PlayLoadPlannerEmitChain, MissingEntry) {
  Bench bench;
  const NodePtr wait = bench.commands->wtrigNode(4).node;
  bench.setTree({wait});
  const std::string text = "invalid identifier while placing the fetch and play commands";
  // The wait node has no carrier in the list, so the emitter cannot find where to put its records.
  test::expectThrowWith<QMAWGCompilerException>([&] { bench.emitter().emit({bench.rootEntry}); }, text);
  test::expectThrowWith<QMAWGCompilerException>(
      [&] { PlayLoadEmitter::findRecord({bench.rootEntry}, *wait); }, text);
  // With the wait's carrier present twice, findRecord returns the first match at index 1.
  const std::vector<AsmEntry> records{bench.rootEntry, carrier(wait), carrier(wait)};
  EXPECT_EQ(PlayLoadEmitter::findRecord(records, *wait), 1u);
}

// Lengths up to 0xFFFFF fit the immediate. 0x100000 is built in R1 as 256 << 12 with low part 0,
// and the play then takes its length from R1 with immediate 0.
TEST(PlayLoadPlannerEmitChain, PlayRecords) {
  const struct {
    const char* name;
    DeviceType type;
    int32_t length;
    bool now;
    std::string records;
  } cases[] = {
      {"longest immediate", DeviceType::VRZ, 0xFFFFF, false, "wvf R5, R0, 1048575\n"},
      {"longest immediate, now", DeviceType::VRZ, 0xFFFFF, true, "wvfi R5, R0, 1048575\n"},
      {"second generation, short form", DeviceType::TORVA, 0xFFFFF, false, "wvfe R5, 1048575\n"},
      {"length in a register", DeviceType::TORVA, 0x100000, false,
       "addi R1, R0, 0\naddiu R1, R1, 256\nwvf R5, R1, 0\n"},
      {"length in a register, now", DeviceType::TORVA, 0x100000, true,
       "addi R1, R0, 0\naddiu R1, R1, 256\nwvfi R5, R1, 0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench(c.type);
    EXPECT_EQ(render(bench.emitter().playRecords(5, c.length, c.now)), c.records);
  }
  // The first generation has no register form of the play.
  Bench vrz;
  // The VRZ builder refuses the register form with a ResourcesException; the emitter test further
  // down shows how that surfaces during emission.
  test::expectThrowWith<ResourcesException>([&] { vrz.emitter().playRecords(5, 0x100000, false); },
                                           "WVF command without valid register");
}

// Counts how often the emitter asks and answers true from the trueAt-th question on. cancel() is
// const, so the counter is mutable.
struct CountingCancel : CompileCancelCallback {
  explicit CountingCancel(int answerTrueAt) : trueAt(answerTrueAt) {}
  bool cancel() const override { return ++asked >= trueAt; }
  int trueAt;
  mutable int asked = 0;
};

// Once cancel answers true, the remaining nodes keep their carriers but get no records. The root's
// start word is always present.
TEST(PlayLoadPlannerEmitChain, CancelIsAskedAfterEveryNodeOfEveryChain) {
  // root, w1, loop { w2, w3 }, w4: asked after root, w1, w2, w3, the loop and w4.
  const struct {
    const char* name;
    int trueAt;
    std::string records;
    int asked;
  } cases[] = {
      {"never", 1000, "cwvf 5242816\n<0>\nwtrigi 1\n<1>\n<2>\nwtrigi 2\n<3>\nwtrigi 3\n<4>\nwtrigi 4\n<5>\n", 6},
      {"after the root", 1, "cwvf 5242816\n<0>\n<1>\n<2>\n<3>\n<4>\n<5>\n", 1},
      {"after the first node", 2, "cwvf 5242816\n<0>\nwtrigi 1\n<1>\n<2>\n<3>\n<4>\n<5>\n", 2},
      {"inside the loop body: the body and then the outer chain stop", 3,
       "cwvf 5242816\n<0>\nwtrigi 1\n<1>\n<2>\nwtrigi 2\n<3>\n<4>\n<5>\n", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    const NodePtr w1 = bench.commands->wtrigNode(1).node;
    const NodePtr loop = bench.commands->loopNode().node;
    const NodePtr w2 = bench.commands->wtrigNode(2).node;
    const NodePtr w3 = bench.commands->wtrigNode(3).node;
    const NodePtr w4 = bench.commands->wtrigNode(4).node;
    // Bench::chain builds the body w2 then w3 of the loop; the loop itself emits no records, only
    // its carrier <2>.
    loop->loopBody = Bench::chain({w2, w3});
    bench.setTree({w1, loop, w4});
    auto cancel = std::make_shared<CountingCancel>(c.trueAt);
    bench.emitter().setCancelCallback(cancel);
    const std::vector<AsmEntry> out = bench.emitter().emit(
        {bench.rootEntry, carrier(w1), carrier(loop), carrier(w2), carrier(w3), carrier(w4)});
    EXPECT_EQ(render(out), c.records);
    EXPECT_EQ(cancel->asked, c.asked);
  }
  // A callback that is gone cancels nothing.
  Bench bench;
  const NodePtr w1 = bench.commands->wtrigNode(1).node;
  bench.setTree({w1});
  // The only owner of the callback is the temporary shared_ptr. The normal emission that follows
  // shows the emitter does not keep it alive, and a callback that no longer exists is never asked.
  bench.emitter().setCancelCallback(std::make_shared<CountingCancel>(1));
  EXPECT_EQ(render(bench.emitter().emit({bench.rootEntry, carrier(w1)})), "cwvf 5242816\n<0>\nwtrigi 1\n<1>\n");
}

/// A load of a one-channel waveform at address 8192 whose cache position register is
/// R1; the emission's first new register is R2.
struct LoadCase {
  // Each case fixes the device, direct playback, block length, piece count, successor, offset
  // register (0 for none), channel count and expected records.
  const char* name;
  DeviceType type;
  bool directPlayback;
  uint32_t length;
  uint32_t pieces;
  bool hasSuccessor;
  int32_t offsetRegister;
  uint16_t channels;
  std::string records;
};

TEST(PlayLoadPlannerEmitLoad, EveryCase) {
  // Reading the cases: R2 gets the address 8192 and R1 the cache position 256, but only when a
  // successor will play from it. prf fetches into the cache and wprf waits for it. A block the
  // size of the cache, 131072 bytes, goes as two 65536-byte halves, and a streamed block of six
  // pieces fetches only its first half, 66688 / 2 = 33344. An offset in R9 is shifted left once
  // per channel (bytes = index x channels x 2) and added to the address, with wwvf waiting for the
  // playing waveform on short or streamed blocks. Direct playback fetches to R0, at most 16384
  // bytes, with no wprf.
  const LoadCase cases[] = {
      {"empty block: nothing at all", DeviceType::VRZ, false, 0, 1, true, 0, 1, ""},
      {"plain", DeviceType::VRZ, false, 128, 1, true, 0, 1,
       "addi R2, R0, 8192\naddi R1, R0, 256\nprf R2, R1, 128\nwprf\n"},
      {"last node: no position", DeviceType::VRZ, false, 128, 1, false, 0, 1,
       "addi R2, R0, 8192\nprf R2, R1, 128\nwprf\n"},
      {"as large as the cache: two halves", DeviceType::VRZ, false, 131072, 1, true, 0, 1,
       "addi R2, R0, 8192\naddi R1, R0, 256\nprf R2, R1, 65536\naddi R3, R1, 65536\naddi R4, R2, 65536\nwprf\n"
       "prf R4, R3, 65536\nwprf\n"},
      {"streamed: the first half only", DeviceType::VRZ, false, 66688, 6, true, 0, 1,
       "addi R2, R0, 8192\naddi R1, R0, 256\nprf R2, R1, 33344\nwprf\n"},
      {"indexed, 4,095 bytes: waits for the playing waveform", DeviceType::VRZ, false, 4095, 1, true, 9, 2,
       "addi R2, R0, 8192\naddi R1, R0, 256\naddi R3, R9, 0\nssl R3, R3\nssl R3, R3\naddr R2, R3\nwwvf\n"
       "prf R2, R1, 4095\nwprf\n"},
      {"indexed, 4,096 bytes: the first half", DeviceType::VRZ, false, 4096, 1, true, 9, 1,
       "addi R2, R0, 8192\naddi R1, R0, 256\naddi R3, R9, 0\nssl R3, R3\naddr R2, R3\nprf R2, R1, 2048\nwprf\n"},
      {"indexed and streamed", DeviceType::VRZ, false, 66688, 6, true, 9, 1,
       "addi R2, R0, 8192\naddi R1, R0, 256\nwwvf\naddi R3, R9, 0\nssl R3, R3\naddr R2, R3\nprf R2, R1, 33344\n"
       "wprf\n"},
      {"direct playback: to R0, capped at 16,384, no wait", DeviceType::TORVA, true, 20000, 1, true, 0, 1,
       "addi R1, R0, 8192\nprf R1, R0, 16384\n"},
      {"direct playback, short", DeviceType::TORVA, true, 1000, 1, true, 0, 1, "addi R1, R0, 8192\nprf R1, R0, 1000\n"},
      {"direct playback, indexed: to R0 as well", DeviceType::TORVA, true, 65536, 1, true, 9, 1,
       "addi R1, R0, 8192\naddi R2, R9, 0\nssl R2, R0\naddr R1, R2\nprf R1, R0, 16384\n"},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench(c.type, 1, 0, c.directPlayback);
    // 64 values per channel, so a one-channel waveform is 128 bytes.
    const WavePtr w = bench.wave("w", 64 * c.channels, c.channels);
    w->address = 8192;
    const NodePtr load = bench.commands->loadNode().node;
    load->waveform = w;
    // The toggle mask is set only for streamed blocks of more than one piece.
    load->cacheSlot = block(256, c.length, c.pieces, c.pieces > 1 ? 0xFFFF7DBF : 0);
    load->valueRegister = c.offsetRegister;
    // The planner's register: the address register under direct playback.
    (c.directPlayback ? load->segmentRegister : load->waveRegister) = bench.resources->newRegister();
    // Without a successor the position register is never loaded, as the "last node" case shows.
    if (c.hasSuccessor) load->successor = bench.commands->wtrigNode(1).node;
    EXPECT_EQ(emitted(bench, load), c.records);
  }
}

TEST(PlayLoadPlannerEmitLoad, AddressRegisterIsMadeOnceAndKept) {
  Bench bench;
  const WavePtr w = bench.wave("w", 64);
  const NodePtr load = bench.commands->loadNode().node;
  load->waveform = w;
  load->cacheSlot = block(0, 128);
  load->waveRegister = bench.resources->newRegister();
  // The first emission takes R2 as the address register and stores it in segmentRegister.
  EXPECT_EQ(emitted(bench, load), "addi R2, R0, 0\nprf R2, R1, 128\nwprf\n");
  EXPECT_EQ(load->segmentRegister, 2);
  // An address register that is already set is reused as it is, so the second emission uses R7
  // without taking a new one.
  load->segmentRegister = 7;
  EXPECT_EQ(emitted(bench, load), "addi R7, R0, 0\nprf R7, R1, 128\nwprf\n");
}

TEST(PlayLoadPlannerEmitLoad, EmptyLoadsCarryTheConfigurationOfUniformPlays) {
  Bench bench;
  const WavePtr a = bench.wave("a", 64);
  // Rate -1 and output mask 0x3fff; this play is used only as the plan's first play.
  const NodePtr play = bench.commands->playNode(a, false, -1, 0x3fff, false, 0, 0, 0).node;
  const NodePtr empty = bench.commands->loadNode().node;
  empty->defaultRate = 3;
  // With differing plays an empty load emits nothing, not even its default rate.
  EXPECT_EQ(emitted(bench, empty), "");
  bench.plan().uniformPlays = true;
  bench.setFirstPlay(play);
  // Taken afresh from the first play: its output mask changed after it was recorded.
  play->playMask = 0x3FFE;
  // 1 | rate 3 << 2 | 0x3FFE << 6
  EXPECT_EQ(emitted(bench, empty), "cwvf 1048461\n");
  EXPECT_EQ(bench.emitter().plan().firstPlaySettings.playMask, 0x3FFE);
  EXPECT_EQ(bench.emitter().usedOutputMask(), ~0x3FFEu);
}

// Plain loads fetch straight to R0 without waiting. The length is channels x values x 2 bytes, or
// channels x length x 2 from the offset when indexed.
TEST(PlayLoadPlannerEmitLoad, PlainLoad) {
  const struct {
    const char* name;
    bool directPlayback;
    std::size_t values;
    uint16_t channels;
    int32_t offsetRegister;
    int32_t length;
    std::string records;
  } cases[] = {
      {"whole waveform", false, 64, 1, 0, 0, "addi R1, R0, 8192\nprf R1, R0, 128\n"},
      {"indexed: channels x length x 2 bytes from the offset", false, 64, 2, 9, 100,
       "addi R1, R0, 8192\naddi R2, R9, 0\nssl R2, R2\nssl R2, R2\naddr R1, R2\nprf R1, R0, 400\n"},
      {"capped at 0xFFFFF", false, 1000000, 1, 0, 0, "addi R1, R0, 8192\nprf R1, R0, 1048575\n"},
      {"capped at 16,384 in direct playback", true, 1000000, 1, 0, 0, "addi R1, R0, 8192\nprf R1, R0, 16384\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench(DeviceType::VRZ, 1, 0, c.directPlayback);
    const WavePtr w = bench.wave("w", c.values, c.channels);
    w->address = 8192;
    EXPECT_EQ(emitted(bench, bench.commands->plainLoadNode(w, c.offsetRegister, c.length).node), c.records);
  }
  Bench bench;
  // A plain load without a waveform emits nothing.
  EXPECT_EQ(emitted(bench, bench.commands->plainLoadNode(nullptr, 0, 0).node), "");
}

/// A play of w with its load (position register R1) placed in a block of length bytes;
/// plays send no configuration unless the case says so.
struct PlayBench {
  // Rate 0 and mask 0x3fff give the word 0xFFFC1. Setting uniformPlays without setFirstPlay keeps
  // the play from sending any configuration.
  PlayBench(Bench& bench, const WavePtr& waveform, uint32_t length, int32_t samples = 0, int32_t offsetRegister = 0)
      : play(bench.commands->playNode(waveform, false, 0, 0x3fff, false, offsetRegister, samples, 0).node) {
    bench.setTree({play});
    // attachLoads gives the load R1 as its position register, so plays read the cache from R1.
    bench.planner.attachLoads();
    load = play->load.lock();
    load->cacheSlot = block(0, length);
    bench.plan().uniformPlays = true;
  }
  NodePtr play;
  NodePtr load;
};

// With allFit off and an offset, a short block plays channels x samples x 2 bytes straight from
// R1. A long block plays the first part, then fetches and plays the second; 3000 samples of one
// channel are 6000 bytes, split into two parts of 3000.
TEST(PlayLoadPlannerEmitPlay, RegisterAndLength) {
  const struct {
    const char* name;
    DeviceType type;
    bool directPlayback;
    bool allFit;
    std::size_t values;
    uint16_t channels;
    uint32_t blockLength;
    int32_t samples;
    int32_t offsetRegister;
    std::string records;
  } cases[] = {
      {"whole waveform", DeviceType::VRZ, false, true, 64, 1, 128, 0, 0, "wvf R1, R0, 128\n"},
      {"as large as the cache: two halves", DeviceType::VRZ, false, true, 65536, 1, 131072, 0, 0,
       "wvf R1, R0, 65536\naddi R3, R1, 65536\nwvf R3, R0, 65536\n"},
      {"direct playback: from the address register", DeviceType::TORVA, true, true, 64, 1, 128, 0, 0,
       "wvfe R1, 128\n"},
      {"indexed, not all fitting, short block: channels x samples x 2", DeviceType::VRZ, false, false, 8192, 2, 4095,
       1000, 9, "wvf R1, R0, 4000\n"},
      {"indexed, not all fitting, long block: the second part fetched and played", DeviceType::VRZ, false, false,
       8192, 1, 8192, 3000, 9,
       "wvf R1, R0, 3000\naddi R3, R2, 3000\naddi R4, R1, 3000\nprf R3, R4, 3000\nwprf\nwvf R4, R0, 3000\n"},
      {"indexed, all fitting: the start computed from the offset", DeviceType::VRZ, false, true, 8192, 2, 8192, 1000,
       9, "addi R3, R9, 0\nssl R3, R3\nssl R3, R3\naddr R3, R1\nwvf R3, R0, 4000\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench(c.type, 1, 0, c.directPlayback);
    const WavePtr w = bench.wave("w", c.values, c.channels);
    PlayBench setup(bench, w, c.blockLength, c.samples, c.offsetRegister);
    // The load's address register, as the load's own emission leaves it.
    if (!c.directPlayback) setup.load->segmentRegister = bench.resources->newRegister();
    bench.plan().allFit = c.allFit;
    // In the all-fitting indexed case the start is R1 plus the offset in R9 shifted twice: 2
    // channels x 1000 samples x 2 bytes = 4000.
    EXPECT_EQ(emitted(bench, setup.play), c.records);
  }
}

TEST(PlayLoadPlannerEmitPlay, WithoutWaveformOrLoad) {
  Bench bench;
  // Without waveform: length x 2 bytes from R0; it has no predecessor, so its configuration
  // (channel bits 1 for no waveform) is sent.
  const NodePtr silent = bench.play(nullptr, 500);
  EXPECT_EQ(emitted(bench, silent), "cwvf 1048513\nwvf R0, R0, 1000\n");
  // With a waveform but without load there is nothing to play.
  EXPECT_EQ(emitted(bench, bench.play(bench.wave("a", 64))), "");
}

// Only second-generation groups that do not load everything at the start put a sync before the
// play; a play that starts now uses wvfi.
TEST(PlayLoadPlannerEmitPlay, StartNowAndCoreSync) {
  const struct {
    const char* name;
    DeviceType type;
    uint64_t cores;
    bool allFit;
    bool now;
    std::string records;
  } cases[] = {
      {"now", DeviceType::VRZ, 1, false, true, "wvfi R1, R0, 128\n"},
      {"group not loading alike: cores meet first", DeviceType::TORVA, 2, false, false, "sync\nwvfe R1, 128\n"},
      {"group loading everything at the start", DeviceType::TORVA, 2, true, false, "wvfe R1, 128\n"},
      {"first generation group", DeviceType::VRZ, 2, false, false, "wvf R1, R0, 128\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench(c.type, c.cores, 0, false);
    PlayBench setup(bench, bench.wave("w", 64), 128);
    setup.play->now = c.now;
    bench.plan().allFit = c.allFit;
    EXPECT_EQ(emitted(bench, setup.play), c.records);
  }
}

TEST(PlayLoadPlannerEmitPlay, BuilderRefusalIsACompilerError) {
  Bench bench;
  PlayBench setup(bench, bench.wave("w", 64), 128);
  // -1 marks the position register as missing, which makes the play builder refuse.
  setup.play->waveRegister = -1;
  std::vector<AsmEntry> records{carrier(setup.play)};
  test::expectThrowWith<QMAWGCompilerException>([&] { bench.emitter().emitNode(records, setup.play); },
                                                "WVF command without valid register");
  // Only the play's carrier is left; nothing was inserted before the throw.
  EXPECT_EQ(render(records), "<1>\n");

  // In a chain the nodes emitted before the refusal keep their records (here the load that
  // shares the play's entry); the refused node leaves none.
  const NodePtr wait = bench.commands->wtrigNode(2).node;
  // Puts the wait between the root and the load, then links the load after the wait by hand in
  // both directions.
  Node::replaceChild(bench.planner.getRoot(), bench.planner.getRoot()->successor, wait);
  wait->successor = setup.load;
  setup.load->predecessor = wait;
  bench.setFirstPlay(setup.play);  // the root sends the plays' configuration
  std::vector<AsmEntry> chain{bench.rootEntry, carrier(wait), carrier(setup.play)};
  test::expectThrowWith<QMAWGCompilerException>(
      [&] { bench.emitter().emitChain(chain, bench.planner.getRoot()); }, "WVF command without valid register");
  // The root's word, the wait's wtrigi and the load's four records stay in place, and the refused
  // play adds nothing in front of its carrier <1>.
  EXPECT_EQ(render(chain),
            "cwvf 1048513\n<0>\nwtrigi 2\n<" + std::to_string(wait->id) + ">\naddi R2, R0, 0\naddi R1, R0, 0\nprf R2, R1, 128\nwprf\n<1>\n");
}

// The table node writes three entries as pairs of stores, first to 98 and then to 99: its
// configuration word (built in R3), the position register R1, and the length 128 in R3.
TEST(PlayLoadPlannerEmitTable, ThreeEntriesInOrder) {
  Bench bench;
  const WavePtr w = bench.wave("w", 64);
  const NodePtr table = bench.table(w);  // index 1, output 1, rate 0
  // Aux and mask 0x3FFE make the word 0x1FFF81, too large for one immediate: low 12 bits 0xF81 =
  // 3969 and high part 0x1FF = 511.
  table->aux = true;
  table->playMask = 0x3FFE;
  bench.setTree({table});
  bench.planner.attachLoads();
  table->load.lock()->cacheSlot = block(0, 128);
  // Word 1 | 0x3FFE << 6 | 1 << 20 = 0x1FFF81, split by the constant builder.
  EXPECT_EQ(emitted(bench, table),
            "addi R3, R0, 3969\naddiu R3, R3, 511\n"
            "addi R2, R0, 1025\nst R2, 98\nst R3, 99\n"
            "addi R2, R0, 1\nst R2, 98\nst R1, 99\n"
            "addi R3, R0, 128\n"
            "addi R2, R0, 2049\nst R2, 98\nst R3, 99\n");
  // The table's settings count toward the used outputs and the aux flag just as a play's would.
  EXPECT_EQ(bench.emitter().usedOutputMask(), ~0x3FFEu);
  EXPECT_TRUE(bench.emitter().usesAux());
}

TEST(PlayLoadPlannerEmitKinds, SyncWaitsAndNodesWithoutRecords) {
  const struct {
    const char* name;
    DeviceType type;
    uint64_t cores;
    uint64_t core;
    bool directPlayback;
    bool allFit;
    // Builds the node from the bench's own command builder, so each case gets its node from the
    // same bench that emits it.
    std::function<NodePtr(AsmCommands&)> make;
    std::string records;
  } cases[] = {
      {"wtrig", DeviceType::VRZ, 1, 0, false, false, [](AsmCommands& c) { return c.wtrigNode(5).node; },
       "wtrigi 5\n"},
      {"sync, one core", DeviceType::VRZ, 1, 0, false, false, [](AsmCommands& c) { return c.syncNode().node; }, ""},
      {"sync, leader", DeviceType::VRZ, 2, 0, false, false, [](AsmCommands& c) { return c.syncNode().node; },
       "addi R2, R0, 0\naddiu R2, R2, 1024\naddi R1, R0, 1\nst R1, 68\naddi R1, R0, 0\naddiu R1, R1, 2048\n"
       "wtrig R1, R1\nst R0, 68\nwtrig R2, R2\nst R0, 68\n"},
      {"sync, follower", DeviceType::VRZ, 2, 1, false, false, [](AsmCommands& c) { return c.syncNode().node; },
       "addi R2, R0, 0\naddiu R2, R2, 1024\naddi R1, R0, 0\naddiu R1, R1, 2048\nwtrig R1, R1\naddi R1, R0, 1\n"
       "st R1, 69\nwtrig R2, R2\nst R0, 69\n"},
      {"dummyPlay, group not loading alike", DeviceType::TORVA, 2, 0, false, false,
       [](AsmCommands& c) { return c.dummyPlayNode().node; }, "sync\n"},
      {"dummyPlay, all fitting", DeviceType::TORVA, 2, 0, false, true,
       [](AsmCommands& c) { return c.dummyPlayNode().node; }, ""},
      {"dummyPlay, direct playback", DeviceType::TORVA, 2, 0, true, false,
       [](AsmCommands& c) { return c.dummyPlayNode().node; }, ""},
      {"dummyPlay, one core", DeviceType::TORVA, 1, 0, false, false,
       [](AsmCommands& c) { return c.dummyPlayNode().node; }, ""},
      {"dummyPlay, first generation", DeviceType::VRZ, 2, 0, false, false,
       [](AsmCommands& c) { return c.dummyPlayNode().node; }, ""},
      {"plainSync, whatever the loading", DeviceType::TORVA, 2, 0, true, true,
       [](AsmCommands& c) {
         auto node = c.syncNode().node;
         node->kind = kNodePlainSync;
         return node;
       },
       "sync\n"},
      {"plainSync, first generation", DeviceType::VRZ, 2, 0, false, false,
       [](AsmCommands& c) {
         auto node = c.syncNode().node;
         node->kind = kNodePlainSync;
         return node;
       },
       ""},
      {"plainSync, one core", DeviceType::TORVA, 1, 0, false, false,
       [](AsmCommands& c) {
         auto node = c.syncNode().node;
         node->kind = kNodePlainSync;
         return node;
       },
       ""},
      {"setvar", DeviceType::VRZ, 1, 0, false, false, [](AsmCommands& c) { return c.setVarNode(3).node; }, ""},
      {"rate", DeviceType::VRZ, 1, 0, false, false, [](AsmCommands& c) { return c.rateNode(3).node; }, ""},
      {"lock", DeviceType::VRZ, 1, 0, false, false, [](AsmCommands& c) { return c.lockNode(nullptr).node; }, ""},
      {"unlock", DeviceType::VRZ, 1, 0, false, false, [](AsmCommands& c) { return c.unlockNode(nullptr).node; },
       ""},
      {"setPrecomp", DeviceType::VRZ, 1, 0, false, false, [](AsmCommands& c) { return c.setPrecompNode(2).node; },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench(c.type, c.cores, c.core, c.directPlayback);
    bench.plan().allFit = c.allFit;
    // allFit is set before emission, as the dummyPlay cases need.
    EXPECT_EQ(emitted(bench, c.make(*bench.commands)), c.records);
  }
}

TEST(PlayLoadPlannerEmitDeep, LongChainAndDeepLoops) {
  {
    Bench bench;
    std::vector<AsmEntry> records{bench.rootEntry};
    NodePtr first;
    NodePtr last;
    // A chain of 100,000 wait nodes. Only successor links are set, which is all the chain walk
    // follows here.
    constexpr int kNodes = 100000;
    for (int i = 0; i < kNodes; ++i) {
      const NodePtr node = bench.commands->wtrigNode(i % 7).node;
      records.push_back(carrier(node));
      (last ? last->successor : first) = node;
      last = node;
    }
    bench.planner.setRoot(first, bench.rootEntry);
    // Copies the bench's root entry again after setRoot, so the first record is the one taken
    // after the root was set.
    records[0] = bench.rootEntry;
    const std::vector<AsmEntry> out = bench.emitter().emit(records);
    // The root's cwvf and carrier, then a wtrigi and a carrier per node.
    ASSERT_EQ(out.size(), 2u + 2u * kNodes);
    // out[2] is the first node's wtrigi and out[3] its carrier.
    EXPECT_EQ(out[2].instruction.toString(), "\twtrigi 0");
    EXPECT_EQ(out[3].id, first->id);
    EXPECT_EQ(out.back().id, last->id);
    EXPECT_EQ(out[out.size() - 2].instruction.toString(), "\twtrigi " + std::to_string((kNodes - 1) % 7));
  }
  {
    Bench bench;
    std::vector<AsmEntry> records{bench.rootEntry};
    // 50,000 loops, each the only node of the previous loop's body.
    constexpr int kLoops = 50000;
    NodePtr outer;
    NodePtr holder;
    for (int i = 0; i < kLoops; ++i) {
      const NodePtr loop = bench.commands->loopNode().node;
      records.push_back(carrier(loop));
      (holder ? holder->loopBody : outer) = loop;
      holder = loop;
    }
    // A play without waveform whose settings every loop shares: deciding whether it sends
    // its configuration climbs through all the loop heads.
    const NodePtr inner = bench.play(nullptr, 16);
    // Copies the play's configuration onto every loop head, so all levels agree with the play.
    for (NodePtr loop = outer; loop; loop = loop->loopBody) PlayConfigRecord::of(*inner).applyTo(*loop);
    records.push_back(carrier(inner));
    holder->loopBody = inner;
    bench.planner.setRoot(outer, bench.rootEntry);
    records[0] = bench.rootEntry;
    const std::vector<AsmEntry> out = bench.emitter().emit(records);
    // Three records more than the input: the root's cwvf, then the play's cwvf and its wvf of 16 x
    // 2 = 32 bytes.
    ASSERT_EQ(out.size(), records.size() + 3);
    EXPECT_EQ(render({out[out.size() - 3], out[out.size() - 2]}), "cwvf 1048513\nwvf R0, R0, 32\n");
  }
  {
    // Plays of alternating rates: every one sends its configuration.
    Bench bench;
    std::vector<AsmEntry> records{bench.rootEntry};
    NodePtr first;
    NodePtr last;
    constexpr int kPlays = 100000;
    for (int i = 0; i < kPlays; ++i) {
      // Rate alternates between 0 and 1, so consecutive plays never share a configuration word.
      const NodePtr node = bench.commands->playNode(nullptr, false, i % 2, 0x3fff, false, 0, 16, 0).node;
      records.push_back(carrier(node));
      (last ? last->successor : first) = node;
      last = node;
    }
    bench.planner.setRoot(first, bench.rootEntry);
    records[0] = bench.rootEntry;
    const std::vector<AsmEntry> out = bench.emitter().emit(records);
    // Root cwvf and carrier, then a cwvf, a wvf and a carrier per play.
    ASSERT_EQ(out.size(), 2u + 3u * kPlays);
    // The last play, i = 99,999, has rate 1: 0xFFFC1 | 1 << 2 = 0xFFFC5 = 1048517.
    EXPECT_EQ(render({out[out.size() - 3], out[out.size() - 2]}), "cwvf 1048517\nwvf R0, R0, 32\n");
    EXPECT_EQ(bench.emitter().playConfigs().size(), static_cast<std::size_t>(kPlays));
  }
}

}  // namespace play_load_planner_emit_test
}  // namespace quelmar

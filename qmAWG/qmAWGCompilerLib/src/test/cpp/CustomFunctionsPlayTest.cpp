/*
 * Tests what each play function emits, from playWave and its Now, Indexed, DIO and auxiliary forms
 * to prefetch, playWaveDigTrigger, playWaveDIO and setWaveDIO. PlayBench sets the group size, the
 * core index and the cache flag, registers labelled waveforms, resolves "$label" arguments, and
 * labels any zeros waveform a call creates by its length. Each result is checked in two ways:
 * records lists the emitted entries with pseudo-records shown by node kind, and describe prints
 * the settings of the last node that is not a setVar. runPlayCases also checks that the result is
 * void, that only padding warnings appear, and that the result's node chain visits the
 * pseudo-records in their order.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "CustomFunctions.h"
#include "CustomFunctionsTestBench.h"
#include "Node.h"

namespace quelmar {
namespace custom_functions_play_test {

using namespace custom_functions_test_bench;

namespace custom_functions_play_test {

constexpr DeviceType VRZ = DeviceType::VRZ;
constexpr DeviceType TORVA = DeviceType::TORVA;

/// A bench for one core of a group, with labelled waveforms: a, b, c (64 samples), e (128),
/// s1, s8 and s100 (1, 8 and 100 samples), all of one channel.
struct PlayBench {
  // The cache flag is what the cases call direct; with it set, a TORVA prefetch is accepted, while
  // RefusesBadCalls shows it refused without it.
  PlayBench(DeviceType type, uint64_t cores, uint64_t core, bool direct) : bench(type) {
    bench.config.coreCount = cores;
    bench.config.coreIndex = core;
    bench.config.cacheFlag = direct;
    for (const char* label : {"a", "b", "c"}) labels.add(label, bench.waveform(64, 1));
    labels.add("e", bench.waveform(128, 1));
    labels.add("s1", bench.waveform(1, 1));
    labels.add("s8", bench.waveform(8, 1));
    labels.add("s100", bench.waveform(100, 1));
  }

  // Zeros waveforms exist only after the call, so they are labelled here, before describe needs
  // their names.
  CustomFunctions::Result call(const std::string& function, const CustomFunctions::Arguments& args) {
    const auto results = bench.call(function, labels.resolve(args));
    // The zeros a call made are named after their length: z64 and the like.
    for (const auto& waveform : bench.wavetable->waveforms()) {
      // Only zeros not yet labelled get a label, so one created by an earlier call keeps its name.
      if (waveform->generator == "zeros" && !labels.labels.count(waveform->name)) {
        labels.add("z" + std::to_string(waveform->length()), waveform);
      }
    }
    return results;
  }

  /// The records as assembler text; a pseudo-record as "node" and its kind.
  Texts records(const EvalResults& results) const {
    Texts lines;
    for (const AsmEntry& entry : results.code) {
      if (entry.node) {
        lines.push_back("node " + kindName(entry.node->kind) +
                        (entry.node->kind == kNodeSetVar ? " R" + std::to_string(entry.node->valueRegister) : ""));
      } else {
        const std::string line = entry.instruction.toString();
        // Drops one leading tab so that the expected lines can be written without it.
        lines.push_back(!line.empty() && line[0] == '\t' ? line.substr(1) : line);
      }
    }
    return lines;
  }

  /// The settings of the play, load, table or dummy-play node of the result.
  std::string describe(const EvalResults& results) const {
    const Node* found = nullptr;
    for (const AsmEntry& entry : results.code) {
      if (entry.node && entry.node->kind != kNodeSetVar) found = entry.node.get();
    }
    if (found == nullptr) return "none";
    const Node& node = *found;
    // Room for "0x", every hex digit of a 32-bit unsigned value and the terminator.
    char mask[16];
    std::snprintf(mask, sizeof mask, "0x%x", static_cast<unsigned>(node.playMask));
    std::string text = kindName(node.kind);
    if (node.kind == kNodeTable) text += " index=" + std::to_string(node.tableIndex);
    if (node.kind != kNodeDummyPlay) {
      text += " wave=" + labels.of(node.waveform);
      if (node.kind != kNodePlainLoad) {
        text += " ch=" + std::to_string(node.channelMask) + " mask=" + mask + " rate=" + std::to_string(node.rate);
        text += " now=" + std::to_string(node.now) + " aux=" + std::to_string(node.aux);
      }
      text += " reg=" + std::to_string(node.valueRegister) + " len=" + std::to_string(node.length);
      if (node.kind == kNodePlay) text += " trig=" + std::to_string(node.digTrigger);
    }
    text += " awg=[";
    for (std::size_t k = 0; k < node.channelWaveforms.size(); ++k) {
      text += (k ? "," : "") + labels.of(node.channelWaveforms[k]);
    }
    return text + "]";
  }

  // Any other kind is printed as its number, so an unexpected node still shows in the failure
  // message.
  static std::string kindName(int32_t kind) {
    switch (kind) {
      case kNodePlay:
        return "play";
      case kNodePlainLoad:
        return "plainLoad";
      case kNodeDummyPlay:
        return "dummyPlay";
      case kNodeSetVar:
        return "setVar";
      case kNodeTable:
        return "table";
      default:
        return std::to_string(kind);
    }
  }

  Bench bench;
  Labels labels;
};

// The device, the group size, the index of the core under test, and whether the cache flag is set.
struct Setup {
  DeviceType type;
  uint64_t cores;
  uint64_t core;
  bool direct;
};

// node holds the expected describe text, and records holds the exact expected record lines.
struct PlayCase {
  const char* name;
  std::vector<Setup> setups;
  const char* function;
  CustomFunctions::Arguments args;
  Texts records;
  const char* node;
};

const std::vector<Setup> kOneCore = {{VRZ, 1, 0, false}, {TORVA, 1, 0, false}};
const std::vector<Setup> kOneCoreVrz = {{VRZ, 1, 0, false}};
const std::vector<Setup> kOneCoreTorva = {{TORVA, 1, 0, false}};

// Records made of a single play pseudo-record and nothing else.
const Texts kPlay = {"node play"};

// Each case runs on a fresh bench for every setup it lists, and the trace names the case, the
// device, the core and the group size.
void runPlayCases(const std::vector<PlayCase>& cases) {
  for (const PlayCase& c : cases) {
    for (const Setup& setup : c.setups) {
      SCOPED_TRACE(std::string(c.name) + " on " + deviceName(setup.type) + ", core " + std::to_string(setup.core) +
                   " of " + std::to_string(setup.cores) + (setup.direct ? ", direct" : ""));
      PlayBench play(setup.type, setup.cores, setup.core, setup.direct);
      const auto results = play.call(c.function, c.args);
      EXPECT_EQ(play.records(*results), c.records);
      EXPECT_EQ(play.describe(*results), c.node);
      EXPECT_EQ(shapeOf(*results), "void");
      // Combining waveforms of different lengths pads them, and says so; nothing else warns.
      for (const std::string& warning : play.bench.warnings) {
        // rfind from position 0 is a prefix test: each warning must begin with the padding
        // message.
        EXPECT_EQ(warning.rfind("the given waveforms are not of same length", 0), 0u) << warning;
      }
      // The result's node chain runs through every node of the records, in their order.
      const Node* node = results->node.get();
      for (const AsmEntry& entry : results->code) {
        if (!entry.node) continue;
        EXPECT_EQ(node, entry.node.get());
        node = node != nullptr ? node->successor.get() : nullptr;
      }
      // Nothing may follow the last pseudo-record, and a result without pseudo-records must have
      // no node at all.
      EXPECT_EQ(node, nullptr);
    }
  }
}

}  // namespace custom_functions_play_test

using custom_functions_play_test::kOneCore;
using custom_functions_play_test::kOneCoreTorva;
using custom_functions_play_test::kOneCoreVrz;
using custom_functions_play_test::kPlay;
using custom_functions_play_test::PlayBench;
using custom_functions_play_test::runPlayCases;
using custom_functions_play_test::TORVA;
using custom_functions_play_test::VRZ;

TEST(CustomFunctionsPlay, PlaysOnTheOutputChannels) {
  // The rate defaults to -1, and a plain play lists its waveform as its only channel waveform.
  const char* playA = "play wave=a ch=1 mask=0x3ffe rate=-1 now=0 aux=0 reg=0 len=64 trig=0 awg=[a]";
  // Combining takes the length of the longest waveform (a and e give 128) and is named after the
  // function, so playWaveNow gets its own combination. DIO plays list no channel waveforms.
  // Auxiliary plays fill the outputs not given with zeros as long as the waveform, report length 0
  // and lower the rate by two, with 5 when none is given.
  runPlayCases({
      {"one waveform", kOneCore, "playWave", {waveArg("$a")}, kPlay, playA},
      {"now",
       kOneCore,
       "playWaveNow",
       {waveArg("$a")},
       kPlay,
       "play wave=a ch=1 mask=0x3ffe rate=-1 now=1 aux=0 reg=0 len=64 trig=0 awg=[a]"},
      {"two waveforms combined",
       kOneCore,
       "playWave",
       {waveArg("$a"), waveArg("$e")},
       kPlay,
       "play wave=playWave(a,e) ch=3 mask=0x3efe rate=-1 now=0 aux=0 reg=0 len=128 trig=0 awg=[playWave(a,e)]"},
      {"now combines under its own name",
       kOneCore,
       "playWaveNow",
       {waveArg("$a"), waveArg("$b")},
       kPlay,
       "play wave=playWaveNow(a,b) ch=3 mask=0x3efe rate=-1 now=1 aux=0 reg=0 len=64 trig=0 "
       "awg=[playWaveNow(a,b)]"},
      {"on channel 2",
       kOneCore,
       "playWave",
       {constArg(2), waveArg("$a")},
       kPlay,
       "play wave=a ch=1 mask=0x3ffd rate=-1 now=0 aux=0 reg=0 len=64 trig=0 awg=[a]"},
      {"after an unnamed channel",
       kOneCore,
       "playWave",
       {constArg(1), stringArg(""), constArg(2), waveArg("$a")},
       kPlay,
       "play wave=a ch=2 mask=0x3eff rate=-1 now=0 aux=0 reg=0 len=64 trig=0 awg=[a]"},
      {"with a rate",
       kOneCore,
       "playWave",
       {waveArg("$a"), constArg(3)},
       kPlay,
       "play wave=a ch=1 mask=0x3ffe rate=3 now=0 aux=0 reg=0 len=64 trig=0 awg=[a]"},
      {"a run-time waveform plays nothing", kOneCore, "playWave", {waveArg("", VALUE_TYPE_ARG)}, {}, "none"},
      {"prefetch",
       {{VRZ, 1, 0, false}, {TORVA, 1, 0, true}},
       "prefetch",
       {waveArg("$a")},
       {"node plainLoad"},
       "plainLoad wave=a reg=0 len=64 awg=[a]"},
      {"digital trigger",
       kOneCoreTorva,
       "playWaveDigTrigger",
       {constArg(2), waveArg("$e")},
       kPlay,
       "play wave=e ch=1 mask=0x3ffe rate=-1 now=0 aux=0 reg=0 len=128 trig=2 awg=[e]"},
      {"DIO with a rate",
       kOneCore,
       "playDIOWave",
       {waveArg("$a"), constArg(2)},
       kPlay,
       "play wave=a ch=1 mask=0x1fff rate=2 now=0 aux=0 reg=0 len=64 trig=0 awg=[]"},
      {"DIO channel 2 is beyond the mask",
       kOneCore,
       "playDIOWave",
       {constArg(2), waveArg("$a"), constArg(2)},
       kPlay,
       "play wave=a ch=1 mask=0x3fff rate=2 now=0 aux=0 reg=0 len=64 trig=0 awg=[]"},
      {"DIO pads to the longest",
       kOneCore,
       "playDIOWave",
       {waveArg("$a"), waveArg("$e"), constArg(3)},
       kPlay,
       "play wave=playDIOWave(a,e) ch=3 mask=0x1fff rate=3 now=0 aux=0 reg=0 len=128 trig=0 awg=[]"},
      {"auxiliary fills its outputs with zeros",
       kOneCoreVrz,
       "playAuxWave",
       {waveArg("$a")},
       kPlay,
       "play wave=playAuxWave(a,z64,z64,z64) ch=1 mask=0x3fc3 rate=5 now=0 aux=1 reg=0 len=0 trig=0 awg=[]"},
      {"an unnamed auxiliary output is silent",
       kOneCoreVrz,
       "playAuxWave",
       {constArg(1), stringArg(""), constArg(2), waveArg("$a")},
       kPlay,
       "play wave=playAuxWave(z64,a,z64,z64) ch=1 mask=0x3fc3 rate=5 now=0 aux=1 reg=0 len=0 trig=0 awg=[]"},
      {"auxiliary on outputs 2 and 4",
       kOneCoreVrz,
       "playAuxWave",
       {constArg(2), waveArg("$a"), constArg(4), waveArg("$e"), constArg(8)},
       kPlay,
       "play wave=playAuxWave(z64,a,z64,e) ch=1 mask=0x3fc3 rate=6 now=0 aux=1 reg=0 len=0 trig=0 awg=[]"},
  });
}

// A const or cvar offset is loaded into R1 by addi and handed over by a setVar node before the
// play, which then reads R1. A var offset is read straight from its own register with no extra
// records. The length is the last const before any rate, and indexed plays list no channel
// waveforms.
TEST(CustomFunctionsPlay, IndexedPlays) {
  runPlayCases({
      {"constant offset",
       kOneCore,
       "playWaveIndexed",
       {waveArg("$a"), constArg(16), constArg(32)},
       {"addi R1, R0, 16", "node setVar R1", "node play"},
       "play wave=a ch=1 mask=0x3ffe rate=-1 now=0 aux=0 reg=1 len=32 trig=0 awg=[]"},
      {"offset up to the end",
       kOneCore,
       "playWaveIndexedNow",
       {waveArg("$a"), cvarArg(32), constArg(32), constArg(1)},
       {"addi R1, R0, 32", "node setVar R1", "node play"},
       "play wave=a ch=1 mask=0x3ffe rate=1 now=1 aux=0 reg=1 len=32 trig=0 awg=[]"},
      {"offset in a register",
       kOneCore,
       "playWaveIndexed",
       {waveArg("$a"), varArg(7), constArg(50)},
       kPlay,
       "play wave=a ch=1 mask=0x3ffe rate=-1 now=0 aux=0 reg=7 len=50 trig=0 awg=[]"},
      {"two channels",
       kOneCore,
       "playWaveIndexed",
       {waveArg("$a"), waveArg("$b"), varArg(7), constArg(64)},
       kPlay,
       "play wave=playWaveIndexed(a,b) ch=3 mask=0x3efe rate=-1 now=0 aux=0 reg=7 len=64 trig=0 awg=[]"},
      {"prefetch",
       {{VRZ, 1, 0, false}, {TORVA, 1, 0, true}},
       "prefetchIndexed",
       {waveArg("$a"), varArg(4), constArg(8)},
       {"node plainLoad"},
       "plainLoad wave=a reg=4 len=8 awg=[]"},
      {"auxiliary",
       kOneCoreVrz,
       "playAuxWaveIndexed",
       {waveArg("$a"), varArg(4), constArg(32), constArg(7)},
       kPlay,
       "play wave=playAuxWaveIndexed(a,z64,z64,z64) ch=1 mask=0x3fc3 rate=7 now=0 aux=1 reg=4 len=32 trig=0 awg=[]"},
      {"a run-time waveform plays nothing",
       kOneCore,
       "playWaveIndexed",
       {waveArg("", VALUE_TYPE_ARG), constArg(0), constArg(8)},
       {},
       "none"},
  });
}

// In a two-core group channel 3 belongs to core 1. Core 0 does not play it: it emits a dummy play
// and then a wait count stored through R1 to 30, and the count differs between devices. With the
// cache flag set, core 0 plays with no waveform and channel 0 instead. A prefetch of another
// core's waveform emits nothing, while an indexed prefetch waits like a silent play.
TEST(CustomFunctionsPlay, CoresOfAGroup) {
  const std::vector<custom_functions_play_test::Setup> core0 = {{VRZ, 2, 0, false}};
  const std::vector<custom_functions_play_test::Setup> core0Torva = {{TORVA, 2, 0, false}};
  const std::vector<custom_functions_play_test::Setup> core1 = {{VRZ, 2, 1, false}, {TORVA, 2, 1, false}};
  const std::vector<custom_functions_play_test::Setup> core0Direct = {{VRZ, 2, 0, true}, {TORVA, 2, 0, true}};
  // The silent sequence for a's 64 samples on VRZ.
  const Texts silent16 = {"node dummyPlay", "addi R1, R0, 16", "st R1, 30"};
  runPlayCases({
      {"other core's channel: silent",
       core0,
       "playWave",
       {constArg(3), waveArg("$a")},
       silent16,
       "dummyPlay awg=[-,a]"},
      {"other core's channel: silent",
       core0Torva,
       "playWave",
       {constArg(3), waveArg("$a")},
       {"node dummyPlay", "addi R1, R0, 5", "st R1, 30"},
       "dummyPlay awg=[-,a]"},
      {"own channel",
       core1,
       "playWave",
       {constArg(3), waveArg("$a")},
       kPlay,
       "play wave=a ch=1 mask=0x3ffe rate=-1 now=0 aux=0 reg=0 len=64 trig=0 awg=[-,a]"},
      {"direct playback plays nothing instead",
       core0Direct,
       "playWave",
       {constArg(3), waveArg("$a")},
       kPlay,
       "play wave=- ch=0 mask=0x3fff rate=-1 now=0 aux=0 reg=0 len=64 trig=0 awg=[-,a]"},
      {"unnumbered across cores",
       core1,
       "playWave",
       {waveArg("$a"), waveArg("$b"), waveArg("$e")},
       kPlay,
       "play wave=e ch=1 mask=0x3ffe rate=-1 now=0 aux=0 reg=0 len=128 trig=0 awg=[playWave(a,b),e]"},
      {"the other core's combination is padded",
       {{VRZ, 2, 0, false}},
       "playWave",
       {waveArg("$e"), waveArg("$s8"), waveArg("$a"), waveArg("$b")},
       kPlay,
       "play wave=playWave(e,s8) ch=3 mask=0x3efe rate=-1 now=0 aux=0 reg=0 len=128 trig=0 "
       "awg=[playWave(e,s8),playWave(a,b)]"},
      {"a waveform shared with another core keeps this core's channel",
       core0,
       "playWave",
       {constArg(1), waveArg("$a"), constArg(3), stringArg(""), constArg(4), waveArg("$a")},
       kPlay,
       "play wave=a ch=1 mask=0x3ffe rate=-1 now=0 aux=0 reg=0 len=64 trig=0 awg=[a,a]"},
      {"prefetch of another core's waveform", core0, "prefetch", {constArg(3), waveArg("$a")}, {}, "none"},
      {"indexed prefetch of another core's waveform",
       core0,
       "prefetchIndexed",
       {constArg(3), waveArg("$a"), constArg(10), constArg(50)},
       silent16,
       "dummyPlay awg=[]"},
      {"indexed: the offset is this core's business",
       core0,
       "playWaveIndexed",
       {constArg(3), waveArg("$a"), constArg(60), constArg(50)},
       silent16,
       "dummyPlay awg=[]"},
      {"a run-time waveform elsewhere does not stop this core",
       core1,
       "playWave",
       {waveArg("", VALUE_TYPE_ARG), waveArg("$b"), waveArg("$a")},
       kPlay,
       "play wave=a ch=1 mask=0x3ffe rate=-1 now=0 aux=0 reg=0 len=64 trig=0 awg=[b,a]"},
  });
}

// The count grows with the waveform's length and falls with a higher rate. At large rates it stops
// at the same ceiling, 32768 on VRZ and 32765 on TORVA, whatever the rate. On TORVA a short enough
// waveform gives a count of 0, and indexed plays count from the length argument, not from the
// waveform.
TEST(CustomFunctionsPlay, SilentPlayWaitCounts) {
  struct Case {
    const char* function;
    DeviceType type;
    CustomFunctions::Arguments args;
    const char* count;
  };
  // The played waveform belongs to core 1; core 0 waits as long as it plays.
  const std::vector<Case> cases = {
      {"playWave", VRZ, {constArg(3), waveArg("$a")}, "16"},
      {"playWave", VRZ, {constArg(3), waveArg("$s1")}, "1"},
      {"playWave", VRZ, {constArg(3), waveArg("$a"), constArg(2)}, "67"},
      {"playWave", VRZ, {constArg(3), waveArg("$s1"), constArg(15)}, "32768"},
      {"playWave", VRZ, {constArg(3), waveArg("$s1"), constArg(20)}, "32768"},
      {"playWave", VRZ, {constArg(3), waveArg("$s1"), constArg(64)}, "32768"},
      {"playWave", TORVA, {constArg(3), waveArg("$a")}, "5"},
      {"playWave", TORVA, {constArg(3), waveArg("$s1")}, "0"},
      {"playWave", TORVA, {constArg(3), waveArg("$s8")}, "0"},
      {"playWave", TORVA, {constArg(3), waveArg("$s100")}, "10"},
      {"playWaveNow", TORVA, {constArg(3), waveArg("$a"), constArg(2)}, "32"},
      {"playWave", TORVA, {constArg(3), waveArg("$s1"), constArg(15)}, "32765"},
      {"playWave", TORVA, {constArg(3), waveArg("$s1"), constArg(99)}, "32765"},
      {"playWaveIndexed", VRZ, {constArg(3), waveArg("$a"), constArg(0), constArg(50)}, "16"},
      {"playWaveIndexedNow", TORVA, {constArg(3), waveArg("$a"), constArg(0), constArg(50)}, "7"},
      {"playWaveIndexed", TORVA, {constArg(3), waveArg("$a"), constArg(0), constArg(1)}, "3"},
      {"playDIOWave", VRZ, {constArg(3), waveArg("$a"), constArg(2)}, "67"},
      {"playDIOWave", TORVA, {constArg(3), waveArg("$a"), constArg(2)}, "32"},
      {"playAuxWave", VRZ, {constArg(5), waveArg("$a")}, "2144"},
      {"playAuxWaveIndexed", VRZ, {constArg(5), waveArg("$a"), constArg(0), constArg(32)}, "1132"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.function) + " " + c.count + " on " + deviceName(c.type));
    // Core 0 of two cores, so channel 3 and the auxiliary output 5 are always played by the other
    // core.
    PlayBench play(c.type, 2, 0, false);
    const auto results = play.call(c.function, c.args);
    // Exactly these three records: no load of the waveform and no play.
    EXPECT_EQ(play.records(*results), (Texts{"node dummyPlay", std::string("addi R1, R0, ") + c.count, "st R1, 30"}));
    // The silence is a zeros waveform as long as the play, kept for the image.
    EXPECT_EQ(play.describe(*results).substr(0, 9), "dummyPlay");
  }
}

// playWaveDIO takes no arguments and emits a single wvft instruction without any pseudo-record, so
// the result has no node.
TEST(CustomFunctionsPlay, DioTableEntryPlay) {
  PlayBench play(TORVA, 1, 0, false);
  const auto results = play.call("playWaveDIO", {});
  ASSERT_EQ(results->code.size(), 1u);
  EXPECT_FALSE(results->node);
  // Compared as text with the record the bench's own AsmCommands builds.
  EXPECT_EQ(results->code[0].instruction.toString(), play.bench.commands->wvft().instruction.toString());
  EXPECT_EQ(shapeOf(*results), "void");
}

// The silence for e's 128 samples is a zeros waveform, which PlayBench labels z128, and it is
// marked used.
TEST(CustomFunctionsPlay, SilentPlayMarksItsZerosUsed) {
  PlayBench play(VRZ, 2, 0, false);
  play.call("playWave", {constArg(3), waveArg("$e")});
  const auto zeros = play.bench.wavetable->getWaveform(play.labels.names.at("z128"));
  ASSERT_TRUE(zeros);
  EXPECT_TRUE(zeros->used);
}

// Each case runs on a fresh single-core bench without the cache flag. Most refusals carry the
// message alone. Those from the argument and offset checks also carry a number, which moves with
// the arguments in front of it: the offset refusal has 1 for a plain list and 2 when a channel
// number leads.
TEST(CustomFunctionsPlay, RefusesBadCalls) {
  struct Case {
    DeviceType type;
    const char* function;
    CustomFunctions::Arguments args;
    Expected expected;
  };
  const std::vector<Case> cases = {
      {VRZ, "playWave", {}, refused("function 'playWave' expects at least 1 argument(s), 0 arguments given")},
      {TORVA, "prefetch", {}, refused("function 'prefetch' expects at least 1 argument(s), 0 arguments given")},
      {VRZ, "playDIOWave", {}, refused("function 'playDIOWave' expects at least 1 argument(s), 0 arguments given")},
      {VRZ, "playAuxWave", {}, refused("function 'playAuxWave' expects at least 1 argument(s), 0 arguments given")},
      {TORVA,
       "prefetchIndexed",
       {waveArg("$a"), constArg(0)},
       refused("function 'prefetchIndexed' expects at least 3 argument(s), 2 arguments given")},
      {VRZ,
       "playWaveIndexed",
       {waveArg("$a"), constArg(65), constArg(1)},
       refusedValue("playWaveIndexed offset is higher than the waveform length itself", 1)},
      {VRZ,
       "playWaveIndexed",
       {waveArg("$a"), constArg(-1), constArg(1)},
       refusedValue("playWaveIndexed offset is higher than the waveform length itself", 1)},
      {TORVA,
       "playWaveIndexedNow",
       {waveArg("$a"), constArg(10), constArg(60)},
       refusedValue("playWaveIndexedNow length is too long for the given offset", 2)},
      {VRZ,
       "playWaveIndexed",
       {waveArg("$a"), varArg(3), constArg(65)},
       refusedValue("playWaveIndexed length is too long for the given offset", 2)},
      // A rate behind offset and length: the errors still name the offset and the length.
      {VRZ,
       "playWaveIndexed",
       {waveArg("$a"), constArg(65), constArg(1), constArg(2)},
       refusedValue("playWaveIndexed offset is higher than the waveform length itself", 1)},
      {TORVA,
       "playWaveIndexedNow",
       {waveArg("$a"), constArg(10), constArg(60), constArg(0)},
       refusedValue("playWaveIndexedNow length is too long for the given offset", 2)},
      {VRZ,
       "playWaveIndexed",
       {constArg(1), waveArg("$a"), constArg(65), constArg(8)},
       refusedValue("playWaveIndexed offset is higher than the waveform length itself", 2)},
      {VRZ,
       "playWaveIndexed",
       {constArg(1), waveArg("$a"), constArg(65), constArg(8), constArg(0)},
       refusedValue("playWaveIndexed offset is higher than the waveform length itself", 2)},
      {VRZ,
       "playWaveIndexed",
       {constArg(1), waveArg("$a"), constArg(0), constArg(65), constArg(1)},
       refusedValue("playWaveIndexed length is too long for the given offset", 3)},
      {VRZ,
       "playWaveIndexed",
       {waveArg("$a"), constArg(0), varArg(3)},
       refused("playWaveIndexed expects the number of samples to play as a const argument")},
      {TORVA,
       "playWaveIndexed",
       {waveArg("$a"), constArg(0), constArg(-4)},
       refused("playWaveIndexed expects the number of samples to play as a const argument")},
      {VRZ,
       "playAuxWave",
       {waveArg("$a"), constArg(6)},
       refused("playAuxWave sample rate can not be greater than 14.0 MHz")},
      {VRZ,
       "playAuxWaveIndexed",
       {waveArg("$a"), constArg(0), constArg(8), constArg(4)},
       refused("playAuxWaveIndexed sample rate can not be greater than 14.0 MHz")},
      {VRZ, "playDIOWave", {waveArg("$a")}, refused("playDIOWave sample rate can not be greater than 450 MHz")},
      {TORVA,
       "playDIOWave",
       {waveArg("$a"), constArg(1)},
       refused("playDIOWave sample rate can not be greater than 450 MHz")},
      {TORVA, "prefetch", {waveArg("$a")}, refused("explicit prefetch is not supported on this HW type")},
      {TORVA,
       "prefetchIndexed",
       {waveArg("$a"), constArg(0), constArg(8)},
       refused("explicit prefetch is not supported on this HW type")},
      {TORVA, "playWaveDigTrigger", {constArg(3), waveArg("$e")}, refused("'playWaveDigTrigger' index must be 1 or 2")},
      {TORVA,
       "playWaveDigTrigger",
       {varArg(2), waveArg("$e")},
       refused("function 'playWaveDigTrigger' expects (const) as argument")},
      {TORVA,
       "playWaveDigTrigger",
       {constArg(1), waveArg("$a")},
       refused("minimal waveform length for playWaveDigTrigger() command is 128 samples")},
      {TORVA,
       "playWaveDigTrigger",
       {constArg(1), constArg(3), waveArg("$e")},
       refusedValue("can't play channel 3, valid values for channel are from 1 to 2", 1)},
      {VRZ,
       "playWaveIndexed",
       {constArg(0, VALUE_TYPE_ARG), constArg(1), constArg(2), waveArg("$a")},
       refused("playWaveIndexed expects an offset and a length, just one parameter given")},
      {VRZ, "playAuxWave", {constArg(1), stringArg("")}, refusedValue("no waveform found in function playAuxWave", 0)},
      {TORVA, "playWaveDIO", {constArg(1)}, refused("function 'playWaveDIO' expects no arguments")},
      {TORVA,
       "setWaveDIO",
       {constArg(0)},
       refused("function 'setWaveDIO' expects at least 2 argument(s), 1 arguments given")},
      {TORVA, "setWaveDIO", {cvarArg(0), waveArg("$a")}, refused("setWaveDIO expects a const as the first argument")},
      {TORVA, "setWaveDIO", {varArg(2), waveArg("$a")}, refused("setWaveDIO expects a const as the first argument")},
      {TORVA, "setWaveDIO", {constArg(0), waveArg("nothing")}, refusedValue("waveform 'nothing' does not exist", 1)},
      {TORVA, "playAuxWave", {waveArg("$a")}, refused("function 'playAuxWave' not supported on TORVA devices")},
      {TORVA,
       "playAuxWaveIndexed",
       {waveArg("$a"), constArg(0), constArg(8)},
       refused("function 'playAuxWaveIndexed' not supported on TORVA devices")},
      {VRZ,
       "playWaveDigTrigger",
       {constArg(1), waveArg("$e")},
       refused("function 'playWaveDigTrigger' not supported on VRZ devices")},
      {VRZ, "playWaveDIO", {}, refused("function 'playWaveDIO' not supported on VRZ devices")},
      {VRZ, "setWaveDIO", {constArg(0), waveArg("$a")}, refused("function 'setWaveDIO' not supported on VRZ devices")},
  };
  // The trace names the function and the device, because several rows share a function.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.function) + " on " + deviceName(c.type));
    PlayBench play(c.type, 1, 0, false);
    expectRefusal([&] { play.call(c.function, c.args); }, c.expected);
  }
}

// Waveforms not aligned to 8 samples on VRZ, or to 16 on TORVA, are zero-extended with a warning,
// and shorter than 16 or 32 samples draws its own warning. An indexed play of length 0 warns and
// emits no records at all.
TEST(CustomFunctionsPlay, WarnsAboutLengths) {
  struct Case {
    DeviceType type;
    const char* function;
    CustomFunctions::Arguments args;
    Texts warnings;
    std::size_t records;
  };
  const std::vector<Case> cases = {
      {VRZ,
       "playWave",
       {waveArg("$s100")},
       {"waveform '$s100' size 100 is not aligned to 8 samples and will be zero-extended to 104 samples"},
       1},
      {TORVA,
       "playWaveNow",
       {waveArg("$s100")},
       {"waveform '$s100' size 100 is not aligned to 16 samples and will be zero-extended to 112 samples"},
       1},
      {VRZ, "playWave", {waveArg("$s8")}, {"minimal waveform length is 16 samples"}, 1},
      {TORVA,
       "playWave",
       {waveArg("$s8")},
       {"minimal waveform length is 32 samples",
        "waveform '$s8' size 8 is not aligned to 16 samples and will be zero-extended to 16 samples"},
       1},
      {VRZ,
       "playWaveIndexed",
       {waveArg("$a"), constArg(0), constArg(0)},
       {"playWaveIndexed length is 0, no wave will be played"},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.function) + " on " + deviceName(c.type));
    PlayBench play(c.type, 1, 0, false);
    const auto results = play.call(c.function, c.args);
    EXPECT_EQ(results->code.size(), c.records);
    // The expected texts name waveforms by label, but the compiler names them by their registered
    // names, so each quoted "$label" is replaced first.
    Texts expected = c.warnings;
    for (std::string& text : expected) {
      for (const auto& label : play.labels.names) {
        // The search includes both quotes, so "$s1" cannot match inside "'$s100'".
        const auto at = text.find("'$" + label.first + "'");
        // Starting one past the opening quote, the replacement covers the "$" and the label and
        // keeps both quotes.
        if (at != std::string::npos) text.replace(at + 1, label.first.size() + 1, label.second);
      }
    }
    EXPECT_EQ(play.bench.warnings, expected);
  }
}

// setWaveDIO emits a single table pseudo-record, indexed by its first const, and that record is
// the result's node. Several waveforms are combined under the setWaveDIO name, a trailing const is
// the rate, and a run-time waveform emits nothing.
TEST(CustomFunctionsPlay, WaveformTableEntries) {
  PlayBench play(TORVA, 1, 0, false);
  const auto entry = play.call("setWaveDIO", {constArg(0), waveArg("$s100")});
  EXPECT_EQ(play.records(*entry), (Texts{"node table"}));
  EXPECT_EQ(play.describe(*entry), "table index=0 wave=s100 ch=1 mask=0x3ffe rate=-1 now=0 aux=0 reg=0 len=100 awg=[]");
  EXPECT_EQ(entry->node, entry->code.at(0).node);
  EXPECT_EQ(shapeOf(*entry), "void");

  const auto pair =
      play.call("setWaveDIO", {constArg(3), constArg(2), waveArg("$a"), constArg(1), waveArg("$b"), constArg(4)});
  EXPECT_EQ(play.describe(*pair),
            "table index=3 wave=setWaveDIO(a,b) ch=3 mask=0x3f7d rate=4 now=0 aux=0 reg=0 len=64 awg=[]");
  const auto runTime = play.call("setWaveDIO", {constArg(4), waveArg("", VALUE_TYPE_ARG)});
  EXPECT_TRUE(runTime->code.empty());
  EXPECT_EQ(shapeOf(*runTime), "void");
}

TEST(CustomFunctionsPlay, WaveformTableEntriesShareTheCacheMemory) {
  // 1048576 bytes of cache: 524160 samples take 1048320 bytes, which leaves room for one
  // 100-sample entry (224 bytes: 112 samples of two bytes) but not for two.
  PlayBench play(TORVA, 1, 0, false);
  // bench.waveform needs no prior call to exist, but it must be labelled before "$big" can be
  // resolved.
  play.labels.add("big", play.bench.waveform(524160, 1));
  const Expected full = refused("setWaveDIO waveform too long; cache memory full");
  play.call("setWaveDIO", {constArg(0), waveArg("$big")});
  play.call("setWaveDIO", {constArg(1), waveArg("$s100")});
  // Setting an entry again replaces its size.
  play.call("setWaveDIO", {constArg(1), waveArg("$s100")});
  // Re-setting entry 0 with the same waveform keeps the total unchanged, so it is not refused.
  play.call("setWaveDIO", {constArg(0), waveArg("$big")});
  // A third entry would go past the cache.
  expectRefusal([&] { play.call("setWaveDIO", {constArg(2), waveArg("$s100")}); }, full);
  // Without entry 2 a 1-sample entry (32 bytes) would fit, but the refused size stays
  // recorded.
  expectRefusal([&] { play.call("setWaveDIO", {constArg(3), waveArg("$s1")}); }, full);
}

}  // namespace custom_functions_play_test
}  // namespace quelmar

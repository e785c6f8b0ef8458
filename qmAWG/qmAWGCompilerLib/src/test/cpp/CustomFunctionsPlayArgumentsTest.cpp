/*
 * Tests how playWave arguments are sorted into per-core channel lists by collectPlayArguments, and
 * how combineAwgWaveforms merges one core's entries into a single waveform. ArgumentsBench
 * registers labelled waveforms on a bench whose group size and core index are set first. It
 * resolves "$label" names in arguments to the registered names before each call. describe turns
 * the collected lists back into labels, so each case compares one short string together with the
 * rate and the offset and length flags.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CustomFunctions.h"
#include "CustomFunctionsTestBench.h"

namespace quelmar {
namespace custom_functions_play_arguments_test {

using namespace custom_functions_test_bench;

namespace custom_functions_play_arguments_test {

/// A bench for a group of cores with the waveforms the tables name: a, b, c (64 samples,
/// one channel), d (64 frames of two channels) and t (three channels).
struct ArgumentsBench {
  // The group settings are written before any call, because collecting channels depends on them.
  explicit ArgumentsBench(DeviceType type, uint64_t cores = 1, uint64_t core = 0) : bench(type) {
    bench.config.coreCount = cores;
    bench.config.coreIndex = core;
    // bench.waveform takes a total sample count and a channel count: d has 128 samples over two
    // channels, and t has 96 samples over three channels, which is 32 frames.
    for (const char* label : {"a", "b", "c"}) labels.add(label, bench.waveform(64, 1));
    labels.add("d", bench.waveform(128, 2));
    labels.add("t", bench.waveform(96, 3));
  }
  PlayArguments collect(const CustomFunctions::Arguments& args, bool indexed = false, bool aux = false) {
    // The function name is always "playWave", so every refusal message names playWave, whichever
    // call the case stands for.
    return bench.functions.collectPlayArguments(labels.resolve(args), indexed, aux, "playWave");
  }
  /// "core: label@channels ..." per core, lists separated by " | "; a placeholder shows
  /// as "+", a run-time argument as "arg", an unnamed entry as "''".
  std::string describe(const PlayArguments& arguments) const {
    // Each core's list is written in order: a const entry is a placeholder, a run-time argument
    // shows as "arg", and any other entry is mapped from its waveform name back to its label.
    std::string text;
    for (std::size_t core = 0; core < arguments.awgLists.size(); ++core) {
      // The separator goes before every core but the first, so a core with no entries still prints
      // as, for example, "1:".
      if (core) text += " | ";
      text += std::to_string(core) + ":";
      for (const ChannelArgument& entry : arguments.awgLists[core]) {
        std::string name;
        if (entry.value.varType == VAR_TYPE_CONST) {
          name = "+";
        } else if (entry.value.valueType == VALUE_TYPE_ARG) {
          name = "arg";
        } else {
          const std::string table = entry.value.value.toString();
          // The name is looked up with at, so an entry naming a waveform that was never labelled
          // ends the test with an exception, not a mismatch.
          name = table.empty() ? "''" : labels.labels.at(table);
        }
        text += " " + name + "@";
        for (std::size_t k = 0; k < entry.channels.size(); ++k) {
          // Channel numbers are printed as collected, joined by commas with no spaces.
          text += (k ? "," : "") + std::to_string(entry.channels[k]);
        }
      }
    }
    return text;
  }

  Bench bench;
  Labels labels;
};

// A row of SortsChannelsByCore: lists is the expected describe text, rate is -1 where no rate is
// given, and offsetAndLength says whether both the offset and the length must be set.
struct CollectCase {
  const char* name;
  uint64_t cores;
  bool indexed;
  bool aux;
  CustomFunctions::Arguments args;
  const char* lists;
  int32_t rate;
  bool offsetAndLength;
};

// An unnamed waveform that is a run-time argument.
EvalResultValue runTimeWave() { return waveArg("", VALUE_TYPE_ARG); }

}  // namespace custom_functions_play_arguments_test

using custom_functions_play_arguments_test::ArgumentsBench;

// Unnumbered waveforms take two channels per core and then move on to the next core, and a
// two-channel waveform leaves a placeholder on its second channel. Leading consts number the
// channels of the waveform that follows them, and a trailing const or cvar is the rate. On
// auxiliary plays each core has four outputs, and a lone rate comes out two lower (7 gives 5),
// except on indexed auxiliary plays, which keep it.
TEST(CustomFunctionsPlayArguments, SortsChannelsByCore) {
  using custom_functions_play_arguments_test::runTimeWave;
  // A run-time channel number is passed over rather than counted, so only channel 2 gets the
  // waveform in that row.
  const std::vector<custom_functions_play_arguments_test::CollectCase> cases = {
      {"one waveform", 1, false, false, {waveArg("$a")}, "0: a@1", -1, false},
      {"two waveforms fill one core", 2, false, false, {waveArg("$a"), waveArg("$b")}, "0: a@1 b@2 | 1:", -1, false},
      {"a third goes to the next core",
       2,
       false,
       false,
       {waveArg("$a"), waveArg("$b"), waveArg("$c")},
       "0: a@1 b@2 | 1: c@1",
       -1,
       false},
      {"two channels then one", 2, false, false, {waveArg("$d"), waveArg("$a")}, "0: d@1 +@2 | 1: a@1", -1, false},
      {"names as strings", 1, false, false, {stringArg("$a"), stringArg("$b")}, "0: a@1 b@2", -1, false},
      {"a run-time waveform takes one channel",
       1,
       false,
       false,
       {runTimeWave(), waveArg("$a")},
       "0: arg@1 a@2",
       -1,
       false},
      {"trailing rate", 1, false, false, {waveArg("$a"), constArg(3)}, "0: a@1", 3, false},
      {"trailing rate as cvar", 1, false, false, {waveArg("$a"), cvarArg(4)}, "0: a@1", 4, false},
      {"numbered: two channels of one core",
       1,
       false,
       false,
       {constArg(1), constArg(2), waveArg("$a")},
       "0: a@1,2",
       -1,
       false},
      {"numbered: channel 3 is core 1 channel 1",
       2,
       false,
       false,
       {constArg(3), waveArg("$a")},
       "0: | 1: a@1",
       -1,
       false},
      {"numbered: one entry on each core",
       2,
       false,
       false,
       {constArg(3), constArg(1), waveArg("$a")},
       "0: a@1 | 1: a@1",
       -1,
       false},
      {"numbered: runs and a rate",
       2,
       false,
       false,
       {constArg(1), waveArg("$a"), constArg(2), constArg(4), waveArg("$b"), constArg(6)},
       "0: a@1 b@2 | 1: b@2",
       6,
       false},
      {"numbered: an unnamed waveform keeps its place",
       1,
       false,
       false,
       {constArg(1), stringArg(""), constArg(2), waveArg("$a")},
       "0: ''@1 a@2",
       -1,
       false},
      {"numbered: a run-time channel number is passed over",
       1,
       false,
       false,
       {constArg(0, VALUE_TYPE_ARG), constArg(2), waveArg("$a")},
       "0: a@2",
       -1,
       false},
      {"auxiliary: four outputs per core",
       2,
       false,
       true,
       {constArg(4), waveArg("$a"), constArg(5), waveArg("$b")},
       "0: a@4 | 1: b@1",
       5,
       false},
      {"auxiliary: a single rate is two lower", 1, false, true, {waveArg("$a"), constArg(7)}, "0: a@1", 5, false},
      {"indexed: offset and length", 1, true, false, {waveArg("$a"), constArg(0), constArg(100)}, "0: a@1", -1, true},
      {"indexed: offset, length and rate",
       1,
       true,
       false,
       {waveArg("$a"), constArg(0), constArg(100), constArg(2)},
       "0: a@1",
       2,
       true},
      {"indexed auxiliary: the rate is kept",
       1,
       true,
       true,
       {waveArg("$a"), constArg(0), constArg(100), constArg(7)},
       "0: a@1",
       7,
       true},
  };
  for (const auto& c : cases) {
    // The expectations hold for every device type, so none of the rows depend on the device.
    for (DeviceType type : kDeviceTypes) {
      SCOPED_TRACE(std::string(c.name) + " on " + deviceName(type));
      // The core index keeps its default of 0, so describe always shows the lists of the whole
      // group as seen from core 0.
      ArgumentsBench play(type, c.cores);
      const PlayArguments arguments = play.collect(c.args, c.indexed, c.aux);
      EXPECT_EQ(play.describe(arguments), c.lists);
      EXPECT_EQ(arguments.rate, c.rate);
      // Offset and length are only tested for being set, through their conversion to bool, not for
      // their values.
      EXPECT_EQ(static_cast<bool>(arguments.offset), c.offsetAndLength);
      EXPECT_EQ(static_cast<bool>(arguments.length), c.offsetAndLength);
    }
  }
}

// With one core the valid channels are 1 and 2, and with two cores they are 1 to 4. Mixing
// numbered and unnumbered entries is refused, and a void argument counts as mixing. A numbered
// slot refuses a two-channel waveform, and a third unnumbered waveform on one core is refused as
// channel 3.
TEST(CustomFunctionsPlayArguments, RefusesMalformedLists) {
  struct Case {
    uint64_t cores;
    bool indexed;
    CustomFunctions::Arguments args;
    Expected expected;
  };
  // Quoted as the compiler writes it, example call included.
  const char* mixing = "mixing of numbered and unnumbered channels [ playWave(1,w1,w2) ] is not allowed";
  const std::vector<Case> cases = {
      {1, false, {}, refused("playWave expects the name of the waveform as a string or wave")},
      {1,
       false,
       {constArg(1), constArg(1), waveArg("$a")},
       refusedValue("Channel 1 has been defined multiple times", 1)},
      {2,
       false,
       {constArg(3), constArg(3), waveArg("$a")},
       refusedValue("Channel 3 has been defined multiple times", 1)},
      {1, false, {constArg(1), constArg(2)}, refusedValue("no waveform found in function playWave", 1)},
      {1, false, {constArg(1), constArg(0, VALUE_TYPE_ARG)}, refusedValue("no waveform found in function playWave", 1)},
      {1,
       false,
       {constArg(0), waveArg("$a")},
       refusedValue("can't play channel 0, valid values for channel are from 1 to 2", 0)},
      {2,
       false,
       {constArg(5), waveArg("$a")},
       refusedValue("can't play channel 5, valid values for channel are from 1 to 4", 0)},
      {1,
       false,
       {waveArg("$a"), waveArg("$b"), waveArg("$c")},
       refusedValue("can't play channel 3, valid values for channel are from 1 to 2", 2)},
      {1, false, {waveArg("$a"), constArg(1), waveArg("$b")}, refusedValue(mixing, 1)},
      {1, false, {constArg(1), waveArg("$a"), waveArg("$b")}, refusedValue(mixing, 2)},
      {1,
       false,
       {EvalResultValue(VAR_TYPE_VOID, VALUE_TYPE_NONE, Value(), -1), waveArg("$a")},
       refusedValue(mixing, 0)},
      {1, false, {constArg(1), waveArg("$d")}, refusedValue("wave '$d' expected to have 1 channel(s) but has 2", 1)},
      {1, false, {waveArg("nothing")}, refusedValue("waveform 'nothing' does not exist", 0)},
      {1, false, {constArg(2), waveArg("nothing")}, refusedValue("waveform 'nothing' does not exist", 1)},
      {1, false, {waveArg("$a"), waveArg("$d")}, refusedValue("playWave expects at most 2 channels, 3 given", 0)},
      {1,
       false,
       {waveArg("$a"), varArg(3)},
       refused("playWave sample rate can only be described with a const, not with a var")},
      {1,
       true,
       {waveArg("$a"), constArg(100)},
       refused("playWave expects an offset and a length, just one parameter given")},
  };
  // A fresh bench for each case and device, so labels and waveforms never carry over between rows.
  for (DeviceType type : kDeviceTypes) {
    for (const Case& c : cases) {
      ArgumentsBench play(type, c.cores);
      // A copy, so the substitution below leaves the shared table unchanged for the next device
      // type.
      Expected expected = c.expected;
      // The message names the waveform as the table does.
      const auto marker = expected.message.find("$d");
      // Replaces only the first "$d", two characters, with the name d was registered under.
      if (marker != std::string::npos) expected.message.replace(marker, 2, play.labels.names.at("d"));
      expectRefusal([&] { play.collect(c.args, c.indexed); }, expected);
    }
  }
}

// Combining the same entries under the same name gives back the same waveform and adds one table
// entry. A different name gives a different waveform. Another core's combination is padded and
// found again without entering the table. A single waveform is returned itself, and its
// secondChannel flag follows the most recent call, so these steps depend on their order.
TEST(CustomFunctionsPlayArguments, CombinesPerCore) {
  ArgumentsBench play(DeviceType::VRZ, 2);
  CustomFunctions& functions = play.bench.functions;
  Wavetable& table = *play.bench.wavetable;
  const auto args = play.labels.resolve({waveArg("$a"), waveArg("$b")});
  // Counted before the first combination, so the check below sees exactly the one waveform it
  // adds.
  const std::size_t before = table.waveforms().size();

  // The last two arguments are 0 and false here, and 100 and true for the other core's combination
  // below.
  const auto own = functions.combineAwgWaveforms(args, 2, false, "playWave", 0, false);
  EXPECT_EQ(play.labels.of(own), "playWave(a,b)");
  EXPECT_EQ(own->signal.channels, 2);
  // The repeat must return the very same pointer, not an equal copy.
  EXPECT_EQ(functions.combineAwgWaveforms(args, 2, false, "playWave", 0, false), own);
  EXPECT_EQ(table.waveforms().size(), before + 1);
  // A different combine name is a different waveform.
  EXPECT_NE(functions.combineAwgWaveforms(args, 2, false, "playWaveNow", 0, false), own);

  // Another core's combination stays out of the compiler's table, is padded to the
  // minimum length and found again.
  const std::size_t withOwn = table.waveforms().size();
  // With true and 100 the combination is padded to 100 samples, though a and b have only 64.
  const auto other = functions.combineAwgWaveforms(args, 2, false, "playDIOWave", 100, true);
  EXPECT_EQ(table.waveforms().size(), withOwn);
  // The table cannot find it even by name and entries.
  EXPECT_FALSE(table.findGeneratedWaveform("playDIOWave", {args[0].value, args[1].value}));
  EXPECT_EQ(other->length(), 100u);
  EXPECT_EQ(functions.combineAwgWaveforms(args, 2, false, "playDIOWave", 100, true), other);

  // A single waveform is played itself; an unnamed first entry moves it to channel 2.
  const auto a = table.getWaveform(play.labels.names.at("a"));
  // An unnamed first entry places a on channel 2 and sets its secondChannel flag.
  EXPECT_EQ(functions.combineAwgWaveforms({stringArg(""), args[0]}, 2, false, "playWave", 0, false), a);
  EXPECT_TRUE(a->secondChannel);
  // Played alone, a goes back to channel 1 and the flag is cleared again.
  EXPECT_EQ(functions.combineAwgWaveforms({args[0]}, 2, false, "playWave", 0, false), a);
  EXPECT_FALSE(a->secondChannel);

  // A list holding only an unnamed entry has nothing to play.
  expectRefusal([&] { functions.combineAwgWaveforms({stringArg("")}, 2, false, "playWave", 0, false); },
                refusedValue("no waveform found in function playWave", 0));
  const auto three = play.labels.resolve({waveArg("$a"), waveArg("$b"), waveArg("$c")});
  expectRefusal([&] { functions.combineAwgWaveforms(three, 2, false, "playWave", 0, false); },
                refusedValue("playWave expects at most 2 channels, 3 given", 0));
  // The three-channel limit holds whichever way the last argument is set.
  expectRefusal([&] { functions.combineAwgWaveforms(three, 2, false, "playWave", 0, true); },
                refusedValue("playWave expects at most 2 channels, 3 given", 0));
}

// Core index 2 lies outside a group of two cores. The call throws std::invalid_argument, not the
// refusal that expectRefusal checks for.
TEST(CustomFunctionsPlayArguments, CoreOutsideItsGroupIsRefused) {
  ArgumentsBench play(DeviceType::VRZ, 2, 2);
  EXPECT_THROW(play.collect({waveArg("$a")}), std::invalid_argument);
}

}  // namespace custom_functions_play_arguments_test
}  // namespace quelmar

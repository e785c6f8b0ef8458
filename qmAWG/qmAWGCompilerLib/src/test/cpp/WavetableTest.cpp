/*
 * Exercises the Wavetable that registers the waveforms of one compilation: generated waveforms get
 * names from a prefix, the current source line and a counter shared by every naming call, while
 * file waveforms keep the names they are given. Lookups go by exact name, and
 * findGeneratedWaveform lets equal calls share one unmodified generated waveform instead of
 * registering another. Further tests cover copies, validation and length queries, loading of CSV
 * files, cutting read samples to playable lengths through wavetable_detail, and the per-index
 * cache memory budget.
 */
#include "Wavetable.h"

#include "Constants.h"
#include "TestSupport.h"
#include "WaveformGenerator.h"
#include "WavetableDetail.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quelmar {
namespace wavetableTest {

using test::expectThrowWith;

// One set of VRZ device constants for every table; waveforms are compared against its address, so
// it lives for the whole test program.
const DeviceConstants kVrz = getDeviceConstants(DeviceType::VRZ);

// The second constructor argument is the address a raw file waveform is placed at, as the 4096
// check shows; the other arguments stay 0 and empty.
std::unique_ptr<Wavetable> makeTable(uint32_t nextAddress = 0) {
  return std::make_unique<Wavetable>(&kVrz, nextAddress, 0, "");
}

// All samples 0.25 on one channel, so the sample count equals the per-channel length.
Signal oneChannel(std::size_t samples) { return Signal(std::vector<double>(samples, 0.25), 1); }

// What the waveform functions do with the table: reuse an equal result or register a new one.
std::shared_ptr<Waveform> generateLikeTheCompiler(Wavetable& table, const std::string& function,
                                                  const std::vector<Value>& args) {
  if (auto reused = table.findGeneratedWaveform(function, args)) {
    // A reused waveform counts one more use; a new one starts at 1.
    ++reused->useCount;
    return reused;
  }
  // The signal is a fixed 16 samples whatever the arguments; only function and args decide reuse.
  return table.newGeneratedWaveform(oneChannel(16), function, args);
}

// Names read __prefix_line_counter. makeName, both forms of newGeneratedWaveform and copyWaveform
// draw from one counter, so it runs 0 to 4 across them; the line is taken when the name is made,
// and -1 appears as written.
TEST(Wavetable, GeneratedNamesCarryTheLineAndACounterThatNeverRepeats) {
  auto table = makeTable();
  table->setCurrentLine(7);
  EXPECT_EQ(table->makeName("w"), "__w_7_0");
  EXPECT_EQ(table->makeName("w"), "__w_7_1");
  // Every creator counts, and the line is read when the name is made.
  table->setCurrentLine(12);
  EXPECT_EQ(table->newGeneratedWaveform("sine")->name, "__sine_12_2");
  EXPECT_EQ(table->newGeneratedWaveform(oneChannel(8), "ramp", {})->name, "__ramp_12_3");
  table->setCurrentLine(-1);
  EXPECT_EQ(table->makeName("x"), "__x_-1_4");
  // File waveforms keep their own names and take no number.
  table->newFileWaveform("f", "/w/f.csv", WaveformKind::eCSVFILE);
  EXPECT_EQ(table->makeName("x"), "__x_-1_5");
}

TEST(Wavetable, NewWaveformsStartFromTheirDefaults) {
  auto table = makeTable(4096);
  table->setCurrentLine(3);

  // The one-argument form registers a placeholder: generated kind, one use, no signal, generator
  // or arguments, and address 0 although the table was made with 4096.
  const auto empty = table->newGeneratedWaveform("w");
  EXPECT_EQ(empty->kind, WaveformKind::eGENERATED);
  EXPECT_EQ(empty->deviceConstants, &kVrz);
  EXPECT_EQ(empty->useCount, 1u);
  EXPECT_EQ(empty->address, 0u);
  EXPECT_FALSE(empty->used || empty->modified || empty->pinned || empty->notUnique || empty->secondChannel);
  EXPECT_FALSE(empty->file);
  EXPECT_TRUE(empty->generator.empty() && empty->arguments.empty() && empty->function.empty());
  EXPECT_TRUE(empty->signal.samples.empty());
  EXPECT_EQ(empty->signal.channels, 0);

  // Signal takes samples, markers, marker usage and channel count; words is set apart and must be
  // carried over too.
  Signal signal({0.5, -0.5, 0.25, -0.25}, {1, 2, 0, 1}, {1, 3}, 2);
  signal.words = {7, 8, 9, 10};
  const std::vector<Value> args{Value(int32_t{4}), Value("x")};
  const auto generated = table->newGeneratedWaveform(signal, "vect", args);
  // Counter 1, since the placeholder took 0.
  EXPECT_EQ(generated->name, "__vect_3_1");
  EXPECT_EQ(generated->generator, "vect");
  ASSERT_EQ(generated->arguments.size(), 2u);
  EXPECT_TRUE(generated->arguments[0] == args[0] && generated->arguments[1] == args[1]);
  EXPECT_EQ(generated->signal.samples, signal.samples);
  EXPECT_EQ(generated->signal.markers, signal.markers);
  EXPECT_EQ(generated->signal.markerUsage, signal.markerUsage);
  EXPECT_EQ(generated->signal.words, signal.words);
  EXPECT_EQ(generated->signal.channels, 2);
  EXPECT_EQ(generated->address, 0u);

  // A CSV waveform gets a file record with these defaults and no samples until its file is loaded.
  const auto csv = table->newFileWaveform("a", "/w/a.csv", WaveformKind::eCSVFILE);
  EXPECT_EQ(csv->kind, WaveformKind::eCSVFILE);
  ASSERT_TRUE(csv->file);
  EXPECT_EQ(csv->file->path, "/w/a.csv");
  EXPECT_EQ(csv->file->format, 0);
  EXPECT_EQ(csv->file->columnsAreChannels, 1);
  EXPECT_EQ(csv->file->integerWords, 1);
  EXPECT_TRUE(csv->file->cacheKey.empty());
  EXPECT_TRUE(csv->signal.samples.empty());
  EXPECT_EQ(csv->address, 0u);

  // A raw file's samples are there from the start, and so is its place.
  const auto raw = table->newRawFileWaveform("r", oneChannel(8), "/w/r.bin", WaveformKind::eRAWFILE);
  EXPECT_EQ(raw->kind, WaveformKind::eRAWFILE);
  EXPECT_EQ(raw->file->path, "/w/r.bin");
  EXPECT_EQ(raw->signal.samples.size(), 8u);
  // Only the raw file waveform takes the table's next address, 4096 from makeTable.
  EXPECT_EQ(raw->address, 4096u);
  EXPECT_FALSE(raw->notUnique);

  // Every creator appends to waveforms() in call order, four here.
  ASSERT_EQ(table->waveforms().size(), 4u);
  EXPECT_EQ(table->waveforms()[0], empty);
  EXPECT_EQ(table->waveforms()[3], raw);
}

// A second waveform named a marks both as notUnique while getWaveform keeps answering the first
// registered; CSV and raw waveforms collide alike.
TEST(Wavetable, AFileNameTakenTwiceFindsTheFirstAndFlagsBoth) {
  auto table = makeTable();
  const auto csv = table->newFileWaveform("a", "/w/a.csv", WaveformKind::eCSVFILE);
  const auto other = table->newFileWaveform("b", "/w/b.csv", WaveformKind::eCSVFILE);
  const auto raw = table->newRawFileWaveform("a", oneChannel(8), "/w/a.bin", WaveformKind::eRAWFILE);
  EXPECT_TRUE(csv->notUnique);
  EXPECT_TRUE(raw->notUnique);
  EXPECT_FALSE(other->notUnique);
  EXPECT_EQ(table->getWaveform("a"), csv);
  EXPECT_EQ(table->getWaveform("b"), other);
  // The second one stays registered and is placed and written like any other.
  ASSERT_EQ(table->waveforms().size(), 3u);
  EXPECT_EQ(table->waveforms()[2], raw);
}

// Names match exactly: case, the empty name and a trailing space all miss, and getWaveform answers
// nullptr instead of throwing.
TEST(Wavetable, LookupsOfUnknownNamesAnswerEmpty) {
  auto table = makeTable();
  table->newFileWaveform("a", "/w/a.csv", WaveformKind::eCSVFILE);
  EXPECT_TRUE(table->contains("a"));
  for (const char* name : {"A", "", "nope", "a "}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(table->contains(name));
    EXPECT_EQ(table->getWaveform(name), nullptr);
  }
}

// Two makeName calls move the counter to 2, so the copy is named from the source's name w as
// __w_7_2.
TEST(Wavetable, ACopyIsANewGeneratedNameWithEverythingElseKept) {
  auto table = makeTable();
  table->setCurrentLine(7);
  table->makeName("x");
  table->makeName("x");
  const auto source = table->newRawFileWaveform("w", Signal({0.5, 0.25}, {1, 0}, {1}, 1), "/w/w.bin",
                                                WaveformKind::eRAWFILE);
  source->useCount = 5;
  source->modified = true;
  source->pinned = true;
  source->used = true;
  source->secondChannel = true;
  source->address = 640;
  source->function = "f";

  // The copy resets useCount to 1 and modified to false, shares the file record and keeps flags,
  // address, function and signal; it is registered under its new name.
  const auto copy = table->copyWaveform(*source);
  EXPECT_EQ(copy->name, "__w_7_2");
  EXPECT_EQ(copy->useCount, 1u);
  EXPECT_FALSE(copy->modified);
  EXPECT_EQ(copy->file, source->file);  // shared, not duplicated
  EXPECT_EQ(copy->kind, WaveformKind::eRAWFILE);
  EXPECT_TRUE(copy->pinned && copy->used && copy->secondChannel);
  EXPECT_EQ(copy->address, 640u);
  EXPECT_EQ(copy->function, "f");
  EXPECT_EQ(copy->signal.samples, source->signal.samples);
  EXPECT_EQ(copy->signal.markers, source->signal.markers);
  EXPECT_EQ(table->getWaveform("__w_7_2"), copy);
  // The copy is a waveform of its own.
  copy->signal.samples[0] = -1.0;
  EXPECT_EQ(source->signal.samples[0], 0.5);
  EXPECT_EQ(source->useCount, 5u);
}

// Reuse returns the same pointer and counts a use; once flagged modified a waveform is skipped, a
// new one is registered, and the modified one keeps its count of 2.
TEST(Wavetable, EqualCallsShareOneWaveformAndAModifiedOneIsNeverReused) {
  auto table = makeTable();
  const std::vector<Value> args{Value(uint32_t{64}), Value(1.0), Value(0.0), Value(2.0)};
  const auto first = generateLikeTheCompiler(*table, "sine", args);
  const auto second = generateLikeTheCompiler(*table, "sine", args);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->useCount, 2u);
  EXPECT_EQ(table->waveforms().size(), 1u);

  first->modified = true;
  const auto third = generateLikeTheCompiler(*table, "sine", args);
  EXPECT_NE(third, first);
  EXPECT_EQ(third->useCount, 1u);
  EXPECT_EQ(first->useCount, 2u);
  // Later calls share the fresh one, never the modified one.
  EXPECT_EQ(generateLikeTheCompiler(*table, "sine", args), third);
}

// The same rule holds through WaveformGenerator::call with setCurrentLine(7); the warning callback
// drops its text.
TEST(Wavetable, EqualSineCallsThroughTheGeneratorShareOneWaveform) {
  auto table = std::make_shared<Wavetable>(&kVrz, 0, 0, "");
  table->setCurrentLine(7);
  WaveformGenerator generator(table, [](const std::string&) {});
  const std::vector<Value> args{Value(uint32_t{64}), Value(1.0), Value(0.0), Value(1.0)};
  const auto first = generator.call("sine", args);
  EXPECT_EQ(generator.call("sine", args), first);
  EXPECT_EQ(first->name, "__sine_7_0");
  EXPECT_EQ(first->useCount, 2u);
  EXPECT_EQ(table->waveforms().size(), 1u);

  first->modified = true;
  const auto fresh = generator.call("sine", args);
  EXPECT_NE(fresh, first);
  EXPECT_EQ(fresh->name, "__sine_7_1");
  EXPECT_EQ(fresh->useCount, 1u);
  // Generated anew from the same arguments, the fresh waveform has the samples of the modified
  // one, whose samples the test never changed.
  EXPECT_EQ(fresh->signal.samples, first->signal.samples);
}

// A match needs the function name exactly, the same argument count and each argument equal in
// value and type: uint32_t 64 and int32_t 64 differ, and a Value without a compile-time value
// matches nothing.
TEST(Wavetable, ReuseNeedsTheSameFunctionAndEqualArguments) {
  const std::vector<Value> args{Value(uint32_t{64}), Value(1.0)};
  struct Case {
    const char* name;
    std::string function;
    std::vector<Value> args;
    bool found;
  };
  const Case cases[] = {
      {"equal", "sine", args, true},
      {"function differs in case", "Sine", args, false},
      {"other function", "cosine", args, false},
      {"fewer arguments", "sine", {Value(uint32_t{64})}, false},
      {"more arguments", "sine", {Value(uint32_t{64}), Value(1.0), Value(0.0)}, false},
      {"one value differs", "sine", {Value(uint32_t{64}), Value(0.5)}, false},
      {"same number, other type", "sine", {Value(int32_t{64}), Value(1.0)}, false},
      {"no compile-time value", "sine", {Value(), Value(1.0)}, false},
  };
  auto table = makeTable();
  const auto sine = table->newGeneratedWaveform(oneChannel(8), "sine", args);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(table->findGeneratedWaveform(c.function, c.args), c.found ? sine : nullptr);
  }
}

TEST(Wavetable, ReuseSkipsWhatIsNotAnUnmodifiedGeneratedWaveform) {
  auto table = makeTable();
  // A file waveform named like the function is no candidate, even with its generator set.
  const auto file = table->newFileWaveform("sine", "/w/sine.csv", WaveformKind::eCSVFILE);
  file->generator = "sine";
  const auto modified = table->newGeneratedWaveform(oneChannel(8), "sine", {Value(uint32_t{8})});
  modified->modified = true;
  // With the file skipped and the generated one modified, nothing matches.
  EXPECT_EQ(table->findGeneratedWaveform("sine", {Value(uint32_t{8})}), nullptr);

  // The first match in registration order wins; a stored argument without a value
  // matches nothing either.
  const auto first = table->newGeneratedWaveform(oneChannel(8), "sine", {Value(uint32_t{8})});
  table->newGeneratedWaveform(oneChannel(8), "sine", {Value(uint32_t{8})});
  EXPECT_EQ(table->findGeneratedWaveform("sine", {Value(uint32_t{8})}), first);
  // Even an equal empty Value finds nothing, and neither does a real value against the stored
  // empty one.
  table->newGeneratedWaveform(oneChannel(8), "zeros", {Value()});
  EXPECT_EQ(table->findGeneratedWaveform("zeros", {Value()}), nullptr);
  EXPECT_EQ(table->findGeneratedWaveform("zeros", {Value(uint32_t{8})}), nullptr);
}

TEST(Wavetable, ValidationNamesTheMissingWaveform) {
  auto table = makeTable();
  table->newGeneratedWaveform("declared");  // declared, never assigned
  const auto unread = table->newFileWaveform("unread", "/w/unread.csv", WaveformKind::eCSVFILE);
  table->newGeneratedWaveform(Signal(std::vector<double>(10, 0.0), 2), "two", {});
  table->newGeneratedWaveform(oneChannel(10), "one", {});

  try {
    table->validateWaveform("nope");
    ADD_FAILURE() << "no exception";
  } catch (const WavetableException& e) {
    EXPECT_STREQ(e.what(), "no waveform with the name 'nope' found");
  }
  try {
    table->getWaveformLength("__declared_0_0");
    ADD_FAILURE() << "no exception";
  } catch (const WavetableException& e) {
    EXPECT_STREQ(e.what(), "tried to access uninitialized waveform");
  }
  expectThrowWith<WavetableException>([&] { table->getWaveformLength("nope"); }, "'nope'");

  // A file waveform passes before its file is read; lengths count per channel.
  table->validateWaveform("unread");
  EXPECT_EQ(table->getWaveformLength("unread"), 0u);
  // 10 samples on two channels give 5.
  EXPECT_EQ(table->getWaveformLength("__two_0_1"), 5u);
  EXPECT_EQ(table->getWaveformLength("__one_0_2"), 10u);
  EXPECT_TRUE(unread->signal.samples.empty());
}

// loadWaveformFile leaves generated and raw waveforms alone and does not reread a CSV waveform
// that has samples, so its three samples are neither replaced nor cut and nothing warns; a null
// pointer is ignored.
TEST(Wavetable, OnlyCsvWaveformsWithoutSamplesAreLoaded) {
  auto table = makeTable();
  const auto generated = table->newGeneratedWaveform(oneChannel(3), "ramp", {});
  const auto raw = table->newRawFileWaveform("r", oneChannel(3), "/w/r.bin", WaveformKind::eRAWFILE);
  const auto loaded = table->newFileWaveform("c", "/w/c.csv", WaveformKind::eCSVFILE);
  loaded->signal = oneChannel(3);  // already read: an unplayable length stays, no second read
  std::vector<std::string> warnings;
  table->setWarningCallback([&](const std::string& text) { warnings.push_back(text); });
  for (const auto& waveform : {generated, raw, loaded}) {
    table->loadWaveformFile(waveform);
    EXPECT_EQ(waveform->signal.samples.size(), 3u);
  }
  table->loadWaveformFile(nullptr);
  EXPECT_TRUE(warnings.empty());

  // A file that cannot be read fails clearly, with the reason, instead of playing
  // nothing, and fails again at the next load.
  const auto unread = table->newFileWaveform("u", "/w/u.csv", WaveformKind::eCSVFILE);
  // The failure is not remembered: each call tries the file again and throws the same text with
  // the system's reason.
  for (int attempt = 0; attempt < 2; ++attempt) {
    expectThrowWith<WavetableException>([&] { table->loadWaveformFile(unread); },
                                         "CSV file '/w/u.csv' cannot be read: No such file or directory");
  }
}

// trimToPlayableLength cuts the per-channel length down to a multiple of 8 for one channel and of
// 4 for two or three, keeping that many entries per channel in samples and markers; marker usage
// stays. Two channels with 21 entries count 10 each, cut to 8, leaving 16; the warning quotes
// per-channel lengths.
TEST(Wavetable, ReadWaveformsAreCutToWholeGroupsOfSamples) {
  struct Case {
    const char* name;
    uint16_t channels;
    std::size_t entries;
    std::size_t entriesLeft;
    const char* warning;  // null: no cut
  };
  const Case cases[] = {
      {"one channel, 1001", 1, 1001, 1000,
       "waveform 'w' cut down to playable length from 1001 to 1000 samples (should be a multiple of 8 samples for "
       "single channel or 4 samples for dual channel waveforms)"},
      {"one channel, 7", 1, 7, 0, "from 7 to 0 samples"},
      {"one channel, 1000", 1, 1000, 1000, nullptr},
      {"two channels, 10 each", 2, 20, 16, "from 10 to 8 samples"},
      {"two channels, 12 each", 2, 24, 24, nullptr},
      {"three channels, 6 each", 3, 18, 12, "from 6 to 4 samples"},
      {"two channels, a stray entry", 2, 21, 16, "from 10 to 8 samples"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Waveform waveform;
    waveform.name = "w";
    std::vector<uint8_t> usage(c.channels, 2);
    waveform.signal = Signal(std::vector<double>(c.entries, 0.5), std::vector<uint8_t>(c.entries, 1), usage,
                             c.channels);
    std::vector<std::string> warnings;
    wavetable_detail::trimToPlayableLength(waveform, [&](const std::string& text) { warnings.push_back(text); });
    EXPECT_EQ(waveform.signal.samples.size(), c.entriesLeft);
    EXPECT_EQ(waveform.signal.markers.size(), c.entriesLeft);
    EXPECT_EQ(waveform.signal.markerUsage, usage);
    if (c.warning == nullptr) {
      EXPECT_TRUE(warnings.empty());
    } else {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
    }
  }
}

// reserveCacheMemory records a byte count per index, replacing an earlier one, and accepts only
// while the sum of all recorded counts stays below cacheMemorySize: 100000 + 31072 reaches 131072
// exactly and is refused, 31071 gives 131071 and fits.
TEST(Wavetable, DioCacheBudgetStaysStrictlyBelowTheCacheMemory) {
  ASSERT_EQ(kVrz.cacheMemorySize, 131072u);
  auto table = makeTable();
  struct Step {
    uint64_t index;
    uint64_t bytes;
    bool fits;
  };
  const Step steps[] = {
      {0, 100000, true},
      {1, 31072, false},  // the sum equals the size
      {1, 31071, true},   // replaces the earlier value of index 1
      {2, 1, false},      // the refused value stays recorded ...
      {2, 0, true},       // ... until replaced
      {3, std::numeric_limits<uint64_t>::max(), false},  // a sum past 64 bits must not wrap into range
      {3, 0, true},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::to_string(s.index) + ": " + std::to_string(s.bytes));
    EXPECT_EQ(table->reserveCacheMemory(s.index, s.bytes), s.fits);
  }
}

// An empty message gives the default text; a null device-constants pointer is refused with
// std::invalid_argument.
TEST(Wavetable, ExceptionTextAndConstruction) {
  EXPECT_STREQ(WavetableException("").what(), "Wavetable Exception");
  EXPECT_STREQ(WavetableException("m").what(), "m");
  EXPECT_THROW(Wavetable(nullptr, 0, 0, ""), std::invalid_argument);
}

}  // namespace wavetableTest
}  // namespace quelmar

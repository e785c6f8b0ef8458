/*
 * Exercises the checks and message helpers of CustomFunctions, each test on a fresh Bench built
 * for one device type, VRZ when none is given. A check either records warning texts in
 * bench.warnings or throws a refusal, which expectRefusal matches against refused or refusedValue.
 * The checks cover device type requirements, waveform length and alignment warnings, the longest
 * waveform of a play, the records that store wait cycles, the rate and trailing play options, and
 * waveform lookup. Error and info texts are checked both as formatMessage output and as the single
 * record that the "error" and "info" calls emit.
 */
#include <gtest/gtest.h>

#include <boost/format.hpp>

#include <memory>
#include <string>
#include <vector>

#include "CustomFunctions.h"
#include "CustomFunctionsTestBench.h"
#include "Wavetable.h"

namespace quelmar {
namespace custom_functions_checks_test {

using namespace custom_functions_test_bench;

// A matching requirement passes silently; a mismatch names the bench's configured type, not the
// required one.
TEST(CustomFunctionsChecks, DeviceTypeCheckNamesTheConfiguredType) {
  Bench vrz(DeviceType::VRZ);
  vrz.functions.requireDeviceType("getCnt", DeviceType::VRZ);
  // The bench is VRZ, so demanding TORVA refuses and the text says VRZ.
  expectRefusal([&] { vrz.functions.requireDeviceType("getCnt", DeviceType::TORVA); },
                refused("function 'getCnt' not supported on VRZ devices"));
  Bench torva(DeviceType::TORVA);
  expectRefusal([&] { torva.functions.requireDeviceType("now", DeviceType::VRZ); },
                refused("function 'now' not supported on TORVA devices"));
}

TEST(CustomFunctionsChecks, WaveformLengthWarnings) {
  const struct {
    const char* name;
    DeviceType type;
    // The total sample count across all channels. The checks work on frames, which are samples
    // divided by channels.
    std::size_t samples;
    uint16_t channels;
    // "%1%" stands for the waveform's name.
    Texts warnings;
  } cases[] = {
      {"aligned and long enough", DeviceType::VRZ, 32, 2, {}},
      {"exactly the minimum", DeviceType::VRZ, 16, 1, {}},
      {"two channels count frames",
       DeviceType::VRZ,
       100,
       2,
       {"waveform '%1%' size 50 is not aligned to 8 samples and will be zero-extended to 56 samples"}},
      {"short and unaligned",
       DeviceType::VRZ,
       12,
       1,
       {"minimal waveform length is 16 samples",
        "waveform '%1%' size 12 is not aligned to 8 samples and will be zero-extended to 16 samples"}},
      {"short but aligned", DeviceType::TORVA, 16, 1, {"minimal waveform length is 32 samples"}},
      {"second generation granularity",
       DeviceType::TORVA,
       40,
       1,
       {"waveform '%1%' size 40 is not aligned to 16 samples and will be zero-extended to 48 samples"}},
      {"empty", DeviceType::TORVA, 0, 1, {"minimal waveform length is 32 samples"}},
  };
  // Worked cases: 100 samples on 2 channels are 50 frames, rounded up to 56 by VRZ's 8-sample
  // step. 12 on VRZ is below the 16 minimum and also rounds to 16. TORVA has a 32 minimum and a 16
  // step, so 40 becomes 48. An empty waveform gets only the minimum warning, since 0 is already
  // aligned.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench(c.type);
    // Each case registers its own waveform, so its generated name is known only here.
    const auto waveform = bench.waveform(c.samples, c.channels);
    bench.functions.warnMinimumWaveformLength(waveform);
    bench.functions.warnWaveformAlignment(waveform);
    Texts expected;
    // Taken by value so the replacement edits a copy, not the case table; only the first "%1%" is
    // substituted.
    for (std::string text : c.warnings) {
      const std::size_t at = text.find("%1%");
      if (at != std::string::npos) text.replace(at, 3, waveform->name);
      expected.push_back(text);
    }
    EXPECT_EQ(bench.warnings, expected);
  }
  // A null waveform is ignored by both checks rather than warned about.
  Bench bench;
  bench.functions.warnMinimumWaveformLength(nullptr);
  bench.functions.warnWaveformAlignment(nullptr);
  EXPECT_TRUE(bench.warnings.empty());
}

// The result is per channel: b holds 128 samples on 2 channels, so it counts as 64.
TEST(CustomFunctionsChecks, LongestWaveformOfAPlay) {
  Bench bench;
  const std::string a = bench.waveform(40, 1)->name;
  const std::string b = bench.waveform(128, 2)->name;  // 64 per channel
  const std::string c = bench.waveform(100, 1)->name;
  const auto entry = [](EvalResultValue value) { return ChannelArgument{std::move(value), {1}}; };

  PlayArguments consts;
  consts.awgLists = {{entry(constArg(-1)), entry(constArg(5))}, {}};
  // Lists holding only constants give 0.
  EXPECT_EQ(bench.functions.maxWaveformLength(consts), 0u);

  PlayArguments several;
  several.awgLists = {{entry(waveArg(a)), entry(constArg(-1)), entry(stringArg(b))}, {entry(waveArg(c))}};
  // The maximum spans all lists and skips the constant; c in the second list wins with 100.
  EXPECT_EQ(bench.functions.maxWaveformLength(several), 100u);

  // A list ends at its first unbound parameter: the unknown name behind it is not looked up.
  PlayArguments cut;
  cut.awgLists = {{entry(waveArg(b)), entry(waveArg("", VALUE_TYPE_ARG)), entry(waveArg("unknown"))}};
  // Only b is measured before the cut, so the result is 64.
  EXPECT_EQ(bench.functions.maxWaveformLength(cut), 64u);

  PlayArguments emptyName;
  emptyName.awgLists = {{entry(waveArg("")), entry(waveArg(a))}};
  // An empty name is skipped, not looked up, and the scan goes on to a.
  EXPECT_EQ(bench.functions.maxWaveformLength(emptyName), 40u);

  PlayArguments unknown;
  unknown.awgLists = {{entry(waveArg(a))}, {entry(waveArg("nothing"))}};
  // An unknown name refuses the whole call, even though another list holds a valid waveform.
  expectRefusal([&] { bench.functions.maxWaveformLength(unknown); },
                refusedValue("no waveform with the name 'nothing' found", 0));

  PlayArguments uninitialised;
  // A generated waveform that is only registered has no samples yet, so measuring it refuses.
  uninitialised.awgLists = {{entry(waveArg(bench.wavetable->newGeneratedWaveform("bare")->name))}};
  expectRefusal([&] { bench.functions.maxWaveformLength(uninitialised); },
                refusedValue("tried to access uninitialized waveform", 0));
}

// The count goes into R1 through an immediate and is stored to address 30; the call yields a
// single void value.
TEST(CustomFunctionsChecks, WaitCyclesOfAPlayWithoutWaveform) {
  const struct {
    uint32_t count;
    Texts records;
  } cases[] = {
      {16, {"addi R1, R0, 16", "st R1, 30"}},
      {0, {"addi R1, R0, 0", "st R1, 30"}},
      // 1,000,000 = 244 * 4096 + 576: too large for one immediate.
      {1000000, {"addi R1, R0, 576", "addiu R1, R1, 244", "st R1, 30"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    Bench bench;
    // Zero is written like any other count, with no special case.
    const auto results = bench.functions.storeWaitCycles(c.count, bench.scope);
    EXPECT_EQ(texts(results->code), c.records);
    ASSERT_EQ(results->values.size(), 1u);
    EXPECT_EQ(results->values[0].varType, VAR_TYPE_VOID);
  }
}

// Only const and cvar give a rate. The refusal is prefixed with the caller's name and names the
// offending kind.
TEST(CustomFunctionsChecks, RateArgument) {
  Bench bench;
  EXPECT_EQ(bench.functions.rateArgument(constArg(7), "playWave"), 7);
  EXPECT_EQ(bench.functions.rateArgument(cvarArg(3), "playWave"), 3);
  expectRefusal([&] { bench.functions.rateArgument(varArg(4), "playWave"); },
                refused("playWave sample rate can only be described with a const, not with a var"));
  expectRefusal([&] { bench.functions.rateArgument(stringArg("x"), "prefetch"); },
                refused("prefetch sample rate can only be described with a const, not with a string"));
}

TEST(CustomFunctionsChecks, TrailingPlayOptions) {
  const EvalResultValue w = waveArg("w");
  const struct {
    const char* name;
    CustomFunctions::Arguments args;
    bool withOffsetAndLength;
    // Passed through unchanged; in these cases it selects which rate value results when offset and
    // length are not read.
    int32_t mode;
    // Expected: the position after reading, the rate, and the offset and length read
    // (-1 when none); or the refusal.
    std::size_t position;
    // -1 when no rate was read.
    int32_t rate;
    double offset;
    double length;
    const char* refusal;
  } cases[] = {
      {"rate", {w, constArg(7)}, false, 1, 2, 7, -1, -1, nullptr},
      {"rate of the auxiliary outputs", {w, constArg(7)}, false, 2, 2, 5, -1, -1, nullptr},
      {"two numbers are no rate", {w, constArg(7), constArg(8)}, false, 1, 1, -1, -1, -1, nullptr},
      {"a waveform is no option", {w, w}, false, 1, 1, -1, -1, -1, nullptr},
      {"rate of a var",
       {w, varArg(3)},
       false,
       1,
       0,
       0,
       0,
       0,
       "playWave sample rate can only be described with a const, not with a var"},
      {"offset and length", {w, constArg(10), varArg(3)}, true, 1, 3, -1, 10, -2, nullptr},
      {"offset, length and rate kept in mode 2",
       {w, constArg(10), constArg(20), constArg(7)},
       true,
       2,
       4,
       7,
       10,
       20,
       nullptr},
      {"a single number",
       {w, constArg(10)},
       true,
       1,
       0,
       0,
       0,
       0,
       "playWave expects an offset and a length, just one parameter given"},
      {"an offset without length",
       {w, constArg(10), stringArg("x")},
       true,
       1,
       0,
       0,
       0,
       0,
       "playWave expects an offset and a length, just one parameter given"},
      {"four numbers are no options",
       {w, constArg(1), constArg(2), constArg(3), constArg(4)},
       true,
       1,
       1,
       -1,
       -1,
       -1,
       nullptr},
      {"rate of the indexed form from a var",
       {w, constArg(10), constArg(20), varArg(3)},
       true,
       1,
       0,
       0,
       0,
       0,
       "playWave sample rate can only be described with a const, not with a var"},
  };
  // Worked cases: in mode 1 a lone const after the waveform is the rate, moving position from 1 to
  // 2. Two or four trailing numbers are not consumed, leaving position at 1. In mode 2 a lone rate
  // of 7 reads as 5, but after an offset and length the 7 is kept. A var rate is refused in either
  // form.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    PlayArguments read;
    // Index 0 holds the waveform, so option reading starts at 1.
    std::size_t position = 1;
    const auto run = [&] {
      bench.functions.readPlayOptions(c.args, read, position, c.withOffsetAndLength, c.mode, "playWave");
    };
    if (c.refusal != nullptr) {
      expectRefusal(run, refused(c.refusal));
      // Refused cases leave their expected fields unchecked, so their zeros carry no meaning.
      continue;
    }
    run();
    EXPECT_EQ(position, c.position);
    EXPECT_EQ(read.rate, c.rate);
    // Offset and length are optional pointers, and each must be present exactly when the case
    // expects a value.
    ASSERT_EQ(static_cast<bool>(read.offset), c.offset != -1);
    ASSERT_EQ(static_cast<bool>(read.length), c.length != -1);
    if (read.offset) {
      EXPECT_EQ(read.offset->value.toDouble(), c.offset);
    }
    // -2: the length is the var in register 3.
    if (read.length && c.length == -2) {
      EXPECT_EQ(read.length->reg, 3);
    }
    if (read.length && c.length >= 0) {
      EXPECT_EQ(read.length->value.toDouble(), c.length);
    }
  }
}

// A lookup returns the registered waveform itself. A missing name is refused with the argument
// index the caller passed.
TEST(CustomFunctionsChecks, WaveformToPlay) {
  Bench bench;
  const auto generated = bench.waveform(32, 1);
  // A lookup that succeeds adds no warning.
  EXPECT_EQ(bench.functions.findPlayWaveform(generated->name, 1), generated);
  expectRefusal([&] { bench.functions.findPlayWaveform("missing", 3); },
                refusedValue("waveform 'missing' does not exist", 3));
  EXPECT_TRUE(bench.warnings.empty());

  // Two files of one name: the first one registered is played, with a warning.
  const auto first = bench.wavetable->newFileWaveform("twice", "/waves/a/twice.raw", WaveformKind::eRAWFILE);
  // Same name, different path.
  bench.wavetable->newFileWaveform("twice", "/waves/b/twice.raw", WaveformKind::eRAWFILE);
  // The first registered file is returned, and the warning names the path that was used.
  EXPECT_EQ(bench.functions.findPlayWaveform("twice", 1), first);
  EXPECT_EQ(bench.warnings, Texts{"wave twice is not unique, /waves/a/twice.raw used"});

  // A file the table cannot read is refused at the argument that names it.
  bench.wavetable->newFileWaveform("text", "/waves/text.csv", WaveformKind::eCSVFILE);
  // The expected text comes from the wavetable's own loader, so the test does not hard-code the
  // loader message.
  std::string loadError;
  try {
    bench.wavetable->loadWaveformFile(bench.wavetable->getWaveform("text"));
  } catch (const WavetableException& e) {
    loadError = e.what();
  }
  // Guards against the file loading successfully, which would make the refusal check meaningless.
  ASSERT_FALSE(loadError.empty());
  // The refusal repeats the loader's text, tagged with index 2.
  expectRefusal([&] { bench.functions.findPlayWaveform("text", 2); }, refusedValue(loadError, 2));
}

// The first argument must be a string format; the remaining ones fill its placeholders. A
// whole-valued double prints as an integer, and one beyond 32 bits is refused. A var is refused
// before the count of values is compared.
TEST(CustomFunctionsMessages, ErrorAndInfoTexts) {
  const struct {
    const char* name;
    CustomFunctions::Arguments args;
    const char* text;  // the formatted text, or nullptr when refused
    Expected refusal;
  } cases[] = {
      {"an integer and a double", {stringArg("%1% and %2%"), constArg(3), constArg(2.5)}, "3 and 2.5", {}},
      {"whole doubles print as integers", {stringArg("x=%1%"), cvarArg(-4.0)}, "x=-4", {}},
      {"a directive applies", {stringArg("%.2f|%s"), constArg(2.5), stringArg("w")}, "2.50|w", {}},
      {"no placeholder, no value", {stringArg("plain text")}, "plain text", {}},
      {"too few values",
       {stringArg("%1% and %2%"), constArg(3)},
       nullptr,
       refused("function 'error' expected more arguments with the given string")},
      {"too many values",
       {stringArg("%1% and %2%"), constArg(3), constArg(2.5), constArg(1)},
       nullptr,
       refused("function 'error' expected less arguments with the given string")},
      {"a var value",
       {stringArg("%1% and %2%"), constArg(3), varArg(4)},
       nullptr,
       refused("invalid argument type var in function 'error'; expects argument '3' to be string")},
      {"a var is refused before a surplus is",
       {stringArg("none"), varArg(4)},
       nullptr,
       refused("invalid argument type var in function 'error'; expects argument '2' to be string")},
      {"no format text",
       {constArg(3)},
       nullptr,
       refused("invalid argument type const in function 'error'; expects argument '1' to be string")},
      {"nothing at all", {}, nullptr, refused("function 'error' accepts a single argument")},
      {"a whole number beyond 32 bits",
       {stringArg("%1%"), constArg(3e10)},
       nullptr,
       refusedValue("function 'error' can't interpret the format of the given string", 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    // Refused cases are run only through "error".
    if (c.text == nullptr) {
      expectRefusal([&] { bench.call("error", c.args); }, c.refusal);
      continue;
    }
    // formatMessage gives the bare text, and each call wraps it in one record whose label carries
    // an "e" or "i" prefix.
    EXPECT_EQ(bench.functions.formatMessage(c.args, "error"), c.text);
    const auto error = bench.call("error", c.args);
    const auto info = bench.call("info", c.args);
    // Only the error result is checked for having no values.
    EXPECT_TRUE(error->values.empty());
    ASSERT_EQ(error->code.size(), 1u);
    ASSERT_EQ(info->code.size(), 1u);
    EXPECT_EQ(error->code[0].instruction.label, std::string("e") + c.text);
    EXPECT_EQ(info->code[0].instruction.label, std::string("i") + c.text);
  }

  // A text the formatter cannot parse is reported like any uninterpretable format, not
  // as the formatter's own exception (which would reach the user without a line).
  Bench bench;
  // Each text is malformed for the formatter and is refused with the same message as a 32-bit
  // overflow.
  for (const char* text : {"100%", "%1", "%|", "%5$"}) {
    SCOPED_TRACE(text);
    expectRefusal([&] { bench.call("info", {stringArg(text)}); },
                  refusedValue("function 'info' can't interpret the format of the given string", 0));
  }
  // With no arguments, the count is reported before any type check.
  expectRefusal([&] { bench.call("info", {}); }, refused("function 'info' accepts a single argument"));
}

}  // namespace custom_functions_checks_test
}  // namespace quelmar

/*
 * Tests WaveformGenerator on its own: the table of named functions, call and generate with their
 * caching in the shared Wavetable, and the argument getters that convert Values and name the
 * failing argument. It also covers markerSignal, interleave, the exception types, and the warning
 * and cancel callbacks. The fixture builds device constants, a wavetable given their address, and
 * a generator whose warnings land in a vector the tests read and clear. define registers a
 * hand-built signal and returns its name, the form in which waveforms are passed as arguments.
 * valueError returns the argument index and text of a WaveformGeneratorValueException so both can
 * be checked.
 */
#include "WaveformGenerator.h"

#include "CompileCancelCallback.h"
#include "Constants.h"
#include "ErrorMessages.h"
#include "EvalResults.h"
#include "TestSupport.h"
#include "Value.h"
#include "Wavetable.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quelmar {
namespace waveformGeneratorTest {

using Bytes = std::vector<uint8_t>;
using Samples = std::vector<double>;
using test::expectThrowWith;

class WaveformGeneratorFixture : public testing::Test {
 protected:
  // Members are built in declaration order, not in the order of this list: constants before the
  // table that is given their address, and warnings before the generator whose callback appends to
  // it.
  WaveformGeneratorFixture()
      : constants(getDeviceConstants(DeviceType::VRZ)),
        table(std::make_shared<Wavetable>(&constants, 0, 0, std::string())),
        generator(table, [this](const std::string& text) { warnings.push_back(text); }) {}

  // A generated waveform holding the given frames.
  std::string define(uint16_t channels, const Samples& samples, const Bytes& markers) {
    // Starts from zero frames of the given channel count and appends one sample with its marker at
    // a time. markers must be at least as long as samples, since markers[i] is read for every
    // sample.
    Signal signal(uint64_t{0}, channels);
    for (std::size_t i = 0; i < samples.size(); ++i) signal.append(samples[i], markers[i]);
    return table->newGeneratedWaveform(signal, "test", {})->name;
  }

  // The outcome of a call that is to throw a value error: index and text.
  template <class Call>
  std::pair<int64_t, std::string> valueError(Call call) {
    try {
      call();
    } catch (const WaveformGeneratorValueException& e) {
      return {e.argumentIndex(), e.what()};
    }
    // Reached only when the call returned normally; index -1 matches no expected index in these
    // tests.
    ADD_FAILURE() << "no WaveformGeneratorValueException";
    return {-1, ""};
  }

  DeviceConstants constants;
  std::shared_ptr<Wavetable> table;
  std::vector<std::string> warnings;
  WaveformGenerator generator;
};

TEST_F(WaveformGeneratorFixture, TableHoldsTheThirtyTwoFunctionsInOrder) {
  // Order matters: table[i] is compared with kNames[i], so inserting a function shifts every later
  // index.
  const char* const kNames[] = {"zeros",         "ones",     "sine",     "cosine",           "sinc",  "ramp",
                                "sawtooth",      "triangle", "gauss",    "drag",             "blackman",
                                "hamming",       "hann",     "rect",     "chirp",            "mask",  "marker",
                                "rand",          "randomGauss",          "randomUniform",    "lfsrGaloisMarker",
                                "rrc",           "vect",     "join",     "add",              "interleave",
                                "scale",         "multiply", "cut",      "flip",             "filter", "circshift"};
  const auto& table = WaveformGenerator::functionTable();
  ASSERT_EQ(table.size(), std::size(kNames));
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_STREQ(table[i].name, kNames[i]) << i;
    EXPECT_TRUE(generator.isWaveformFunction(kNames[i])) << kNames[i];
  }
  // Lookup is by exact name, so a different case, a name outside the table or an empty name is not
  // a waveform function.
  EXPECT_FALSE(generator.isWaveformFunction("Sine"));
  EXPECT_FALSE(generator.isWaveformFunction("playWave"));
  EXPECT_FALSE(generator.isWaveformFunction(""));
}

TEST_F(WaveformGeneratorFixture, UnknownNameIsRefusedBeforeAnythingRuns) {
  // The index is 0 because no argument is at fault. The table and the warnings stay empty, so
  // nothing ran.
  const auto error = valueError([&] { generator.call("nope", {Value(8)}); });
  EXPECT_EQ(error.first, 0);
  EXPECT_EQ(error.second, "calling unknown function 'nope'");
  EXPECT_TRUE(table->waveforms().empty());
  EXPECT_TRUE(warnings.empty());
}

TEST_F(WaveformGeneratorFixture, DeprecatedNameWarnsAndRunsItsOwnEntry) {
  // The deprecation warning is given and the call still runs; the entry records mask as its
  // generator and carries 16 markers of value 1.
  const auto waveform = generator.call("mask", {Value(16), Value(1)});
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "function 'mask' is deprecated, please use 'marker'");
  EXPECT_EQ(waveform->generator, "mask");
  EXPECT_EQ(waveform->signal.markers, Bytes(16, 1));
  // Messages of the deprecated name keep its own descriptions.
  warnings.clear();
  // The count check fails after the deprecation warning has been given, which is why one warning
  // is left after clearing.
  expectThrowWith<WaveformGeneratorException>([&] { generator.call("mask", {Value(16)}); },
                                              "function 'mask' expects 2 argument(s), 1 argument(s) given");
  EXPECT_EQ(warnings.size(), 1u);
}

TEST_F(WaveformGeneratorFixture, GenerateSharesEqualResultsExceptForUncachedFunctions) {
  int runs = 0;
  // Counts how often generate really runs the function, so a cache hit shows as an unchanged
  // count.
  const WaveformFunction counting = [&runs](const std::vector<Value>&) {
    ++runs;
    return Signal(Samples{0.5, 0.25}, uint16_t{1});
  };
  const std::vector<Value> args = {Value(2), Value(0.5)};
  const auto first = generator.generate("sine", args, counting);
  const auto second = generator.generate("sine", args, counting);
  EXPECT_EQ(first, second);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(second->useCount, 2u);
  EXPECT_EQ(first->generator, "sine");
  EXPECT_EQ(first->signal.samples, (Samples{0.5, 0.25}));

  // Arguments equal in number but not in kind are not equal.
  const auto otherKind = generator.generate("sine", {Value(2), Value(uint32_t{0})}, counting);
  EXPECT_NE(otherKind, first);
  // Another function's waveform from equal arguments is not reused.
  EXPECT_NE(generator.generate("cosine", args, counting), first);
  // A modified waveform is never handed out again.
  first->modified = true;
  EXPECT_NE(generator.generate("sine", args, counting), first);
  // runs: 1 for the first sine and 0 for the cached second. Then one each for the other kind, for
  // cosine and for the sine after the entry was marked modified, which makes 4.
  EXPECT_EQ(runs, 4);

  // The three random functions are never shared: each of the six calls runs, 4 + 6 = 10, and every
  // result has useCount 1.
  for (const char* name : {"rand", "randomGauss", "randomUniform"}) {
    SCOPED_TRACE(name);
    const auto a = generator.generate(name, args, counting);
    const auto b = generator.generate(name, args, counting);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->useCount, 1u);
    EXPECT_EQ(b->useCount, 1u);
  }
  EXPECT_EQ(runs, 10);
}

TEST_F(WaveformGeneratorFixture, GenerateRegistersNothingWhenTheFunctionThrows) {
  const WaveformFunction failing = [](const std::vector<Value>&) -> Signal {
    throw WaveformGeneratorException("bad");
  };
  // The function throws before any entry exists, so the table stays empty.
  EXPECT_THROW(generator.generate("sine", {Value(1)}, failing), WaveformGeneratorException);
  EXPECT_TRUE(table->waveforms().empty());
}

TEST_F(WaveformGeneratorFixture, CallsShareTheTableEntryAndNameByLine) {
  // Generated names take the form __<function>_<line>_<n>, where n counts the entries made on the
  // current line. The repeated call reuses _0, and the UINT 8, unequal in kind, gets _1.
  table->setCurrentLine(7);
  const auto a = generator.call("zeros", {Value(8)});
  const auto b = generator.call("zeros", {Value(8)});
  const auto c = generator.call("zeros", {Value(uint32_t{8})});
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->name, "__zeros_7_0");
  EXPECT_EQ(c->name, "__zeros_7_1");
  EXPECT_EQ(a->signal.values(), Samples(8, 0.0));
}

TEST_F(WaveformGeneratorFixture, ZerosMarksTheFillerUsedAndReusesIt) {
  // Called twice with the same length, zeros leaves one entry. That entry is marked used and
  // stores a single UINT argument.
  generator.zeros(16);
  generator.zeros(16);
  ASSERT_EQ(table->waveforms().size(), 1u);
  const auto& filler = table->waveforms()[0];
  EXPECT_TRUE(filler->used);
  EXPECT_EQ(filler->generator, "zeros");
  EXPECT_EQ(filler->useCount, 2u);
  EXPECT_EQ(filler->signal.values(), Samples(16, 0.0));
  ASSERT_EQ(filler->arguments.size(), 1u);
  EXPECT_EQ(filler->arguments[0].tag(), Value::UINT);
}

TEST_F(WaveformGeneratorFixture, CallToEvalResultsWrapsTheWaveformByName) {
  // waveformResults wraps the waveform as one result of type wave, with register -1 and the
  // waveform's name as its value. Bad arguments come out as the generator's value exception.
  const auto results = waveformResults(generator, "ones", {Value(4)});
  ASSERT_EQ(results->values.size(), 1u);
  const EvalResultValue& entry = results->values[0];
  EXPECT_EQ(entry.varType, VAR_TYPE_WAVE);
  EXPECT_EQ(entry.reg, -1);
  ASSERT_TRUE(results->waveform);
  EXPECT_TRUE(entry.value == Value(results->waveform->name));
  EXPECT_EQ(results->waveform->signal.values(), Samples(4, 1.0));
  expectThrowWith<WaveformGeneratorValueException>([&] { waveformResults(generator, "zeros", {Value(-1)}); },
                                                   "argument 1 (length) of zeros must be positive");
}

TEST_F(WaveformGeneratorFixture, NumericGettersConvertOrNameTheArgument) {
  // Doubles are truncated toward zero: -3.7 gives -3 and 2.7 gives 2. -0.5 gives 0 for the
  // unsigned getter rather than an error. The last argument is the function name used in messages.
  EXPECT_EQ(generator.getIntArg(Value(-3.7), "2 (x)", 2, "f"), -3);
  EXPECT_EQ(generator.getIntArg(Value(true), "2 (x)", 2, "f"), 1);
  EXPECT_EQ(generator.getUnsignedArg(Value(-0.5), "1 (length)", 1, "zeros"), 0u);
  EXPECT_EQ(generator.getUnsignedArg(Value(2.7), "1 (length)", 1, "zeros"), 2u);
  EXPECT_EQ(generator.getUnsignedArg(Value(4294967295.0), "1 (length)", 1, "zeros"), 4294967295u);
  EXPECT_EQ(generator.getDoubleArg(Value(uint32_t{7}), "3 (x)", "f"), 7.0);

  struct Case {
    const char* name;
    std::function<void()> call;
    int64_t index;
    std::string message;
  };
  // Each failure is a WaveformGeneratorValueException with the given argument index. Out-of-range
  // numbers report the direction of overflow. A negative value for the unsigned getter, whether
  // INT -1 or DOUBLE -1.0, reads as "must be positive", and UINT 2^31 overflows as an int.
  const Case kCases[] = {
      {"int above", [&] { generator.getIntArg(Value(5.0e9), "3 (seed)", 3, "f"); }, 3,
       "argument 3 (seed) of f out of range, positive overflow"},
      {"int below", [&] { generator.getIntArg(Value(-5.0e9), "3 (seed)", 3, "f"); }, 3,
       "argument 3 (seed) of f out of range, negative overflow"},
      {"uint of a large UINT as int", [&] { generator.getIntArg(Value(uint32_t{0x80000000u}), "4 (x)", 4, "g"); },
       4, "argument 4 (x) of g out of range, positive overflow"},
      {"unsigned negative integer", [&] { generator.getUnsignedArg(Value(-1), "1 (length)", 1, "zeros"); }, 1,
       "argument 1 (length) of zeros must be positive"},
      {"unsigned -1.0", [&] { generator.getUnsignedArg(Value(-1.0), "1 (length)", 1, "zeros"); }, 1,
       "argument 1 (length) of zeros must be positive"},
      {"unsigned 2^32", [&] { generator.getUnsignedArg(Value(4294967296.0), "1 (length)", 1, "zeros"); }, 1,
       "argument 1 (length) of zeros out of range, positive overflow"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto error = valueError(c.call);
    EXPECT_EQ(error.first, c.index);
    EXPECT_EQ(error.second, c.message);
  }

  // A text is refused before any conversion could read a number from it.
  const Value text("12");
  expectThrowWith<WaveformGeneratorException>([&] { generator.getDoubleArg(text, "1 (length)", "zeros"); },
                                              "argument 1 (length) of zeros must be a const");
  expectThrowWith<WaveformGeneratorException>([&] { generator.getAmplitudeArg(text, "2 (amplitude)", "sine"); },
                                              "argument 2 (amplitude) of sine must be a const");
  expectThrowWith<WaveformGeneratorException>([&] { generator.getIntArg(text, "2 (x)", 2, "f"); },
                                              "argument 2 (x) of f must be a const");
  expectThrowWith<WaveformGeneratorException>([&] { generator.getUnsignedArg(text, "1 (length)", 1, "zeros"); },
                                              "argument 1 (length) of zeros must be a const");
  // A value without compile-time value keeps the conversion's own error.
  EXPECT_THROW(generator.getUnsignedArg(Value(), "1 (length)", 1, "zeros"), ValueException);
}

TEST_F(WaveformGeneratorFixture, AmplitudeBeyondOneWarnsAndIsKept) {
  const struct {
    double value;
    bool warns;
  } kCases[] = {{1.5, true}, {-1.5, true}, {1.0, false}, {-1.0, false}, {0.0, false}};
  // A value beyond ±1 warns once, naming the function, and is returned unchanged; exactly ±1 and 0
  // do not warn.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    warnings.clear();
    EXPECT_EQ(generator.getAmplitudeArg(Value(c.value), "2 (amplitude)", "sine"), c.value);
    EXPECT_EQ(warnings.size(), c.warns ? 1u : 0u);
    if (c.warns) {
      EXPECT_EQ(warnings[0], "sine has a higher amplitude than 1.0, waveform amplitude will be limited to 1.0");
    }
  }
}

TEST_F(WaveformGeneratorFixture, WaveformGetterFindsNamedWaveforms) {
  const std::string name = define(1, {0.5}, {0});
  // A string that names a registered waveform returns its entry. A non-string is a plain
  // WaveformGeneratorException, while an unknown name is a value exception carrying the argument
  // index.
  EXPECT_EQ(generator.getWaveformArg(Value(name), "1 (wave)", 1, "flip")->name, name);
  expectThrowWith<WaveformGeneratorException>([&] { generator.getWaveformArg(Value(3), "1 (wave)", 1, "flip"); },
                                              "argument 1 (wave) of flip must be a string");
  const auto error = valueError([&] { generator.getWaveformArg(Value("w"), "2 (wave)", 2, "join"); });
  EXPECT_EQ(error.first, 2);
  EXPECT_EQ(error.second, "tried to 'join' the unknown waveform 'w'");
}

TEST_F(WaveformGeneratorFixture, MarkerSignalCapsToTwoBitsAndWarns) {
  // The marker value keeps its low two bits: 6 gives 2, and -1, read as the unsigned 4294967295,
  // gives 3. Each capped value warns once and quotes the unsigned number. Samples are zero, and
  // the usage is the capped value.
  const Signal plain = generator.markerSignal({Value(8), Value(2)}, false);
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(plain.samples, Samples(8, 0.0));
  EXPECT_EQ(plain.markers, Bytes(8, 2));
  EXPECT_EQ(plain.markerUsage, Bytes{2});

  const Signal capped = generator.markerSignal({Value(8), Value(6)}, false);
  EXPECT_EQ(capped.markers, Bytes(8, 2));
  // Negative values are reported as the marker word sees them.
  const Signal negative = generator.markerSignal({Value(4), Value(-1)}, false);
  EXPECT_EQ(negative.markers, Bytes(4, 3));
  EXPECT_EQ(negative.markerUsage, Bytes{3});
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], "marker value 6 is larger than the maximum possible value 3, will be capped to 2");
  EXPECT_EQ(warnings[1], "marker value 4294967295 is larger than the maximum possible value 3, will be capped to 3");

  // A length beyond the sample limit is refused before anything is reserved.
  const uint32_t tooMany = static_cast<uint32_t>(WaveformGenerator::kMaxWaveformSamples) + 1;
  const auto limit = valueError([&] { generator.markerSignal({Value(tooMany), Value(1)}, false); });
  EXPECT_EQ(limit.first, 1);
  EXPECT_EQ(limit.second, "argument 1 (samples) of marker out of range, positive overflow"
       ": 268435457 samples exceed the limit of 268435456 samples of one waveform");

  // The last argument picks the name used in messages: true gives mask, false gives marker. A zero
  // length is accepted and still keeps the marker usage.
  const Signal empty = generator.markerSignal({Value(0), Value(3)}, true);
  EXPECT_TRUE(empty.samples.empty());
  EXPECT_EQ(empty.markerUsage, Bytes{3});

  expectThrowWith<WaveformGeneratorException>([&] { generator.markerSignal({Value(8)}, true); },
                                              "function 'mask' expects 2 argument(s), 1 argument(s) given");
  const auto error = valueError([&] { generator.markerSignal({Value(-8), Value(1)}, true); });
  EXPECT_EQ(error.first, 1);
  EXPECT_EQ(error.second, "argument 1 (length) of mask must be positive");
  expectThrowWith<WaveformGeneratorException>([&] { generator.markerSignal({Value(8), Value("1")}, false); },
                                              "argument 2 (markerValue) of marker must be a const");
}

TEST_F(WaveformGeneratorFixture, InterleavePadsShorterWaveformsWithOneWarning) {
  // The channels of the inputs add up, 1 + 2 = 3, and each frame is one's sample followed by two's
  // frame. two has only three frames, so the fourth is zeros. The markers per frame are [1,0,1],
  // [0,0,1], [2,2,0] and [0,0,0], which gives the usage per channel {1|2, 2, 1} = {3, 2, 1}.
  const std::string one = define(1, {0.1, 0.2, 0.3, 0.4}, {1, 0, 2, 0});
  const std::string two = define(2, {1, 2, 3, 4, 5, 6}, {0, 1, 0, 1, 2, 0});
  const Signal result = generator.interleave({Value(one), Value(two)}, 0);
  EXPECT_EQ(result.channels, 3);
  EXPECT_EQ(result.samples, (Samples{0.1, 1, 2, 0.2, 3, 4, 0.3, 5, 6, 0.4, 0, 0}));
  EXPECT_EQ(result.markers, (Bytes{1, 0, 1, 0, 0, 1, 2, 2, 0, 0, 0, 0}));
  EXPECT_EQ(result.markerUsage, (Bytes{3, 2, 1}));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], ErrorMessages::format(193));

  warnings.clear();
  const std::string a = define(1, {1, 2, 3, 4}, {0, 0, 0, 0});
  const std::string b = define(1, {5, 6, 7, 8}, {0, 0, 0, 0});
  // The second argument is a minimum length: with 10, both four-frame inputs are padded to 10
  // frames, which gives 20 samples and the padding warning.
  const Signal padded = generator.interleave({Value(a), Value(b)}, 10);
  EXPECT_EQ(padded.samples, (Samples{1, 5, 2, 6, 3, 7, 4, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(warnings.size(), 1u);

  // kMaxWaveformSamples / 2 + 1 frames of two one-channel inputs exceed the limit by 2 samples.
  expectThrowWith<WaveformGeneratorException>(
      [&] { generator.interleave({Value(a), Value(b)}, WaveformGenerator::kMaxWaveformSamples / 2 + 1); },
      "> limit 268435456 samples");

  warnings.clear();
  // A requested length shorter than the inputs does not cut them: 2 still gives all 8 samples, and
  // inputs of equal length need no padding warning.
  const Signal even = generator.interleave({Value(a), Value(b)}, 2);
  EXPECT_EQ(even.samples.size(), 8u);
  EXPECT_TRUE(warnings.empty());
}

TEST_F(WaveformGeneratorFixture, InterleaveChecksCountThenKindThenNames) {
  const std::string a = define(1, {1}, {0});
  // The checks run in order: the argument count, then that every argument is a waveform name, then
  // the lookup of each name.
  expectThrowWith<WaveformGeneratorException>([&] { generator.interleave({Value(a)}, 0); },
                                              "function 'interleave' expects at least 2 argument(s), 1 arguments given");
  // The number is refused before the unknown name after it is looked up.
  expectThrowWith<WaveformGeneratorException>(
      [&] { generator.interleave({Value(a), Value(2), Value("missing")}, 0); },
      "function 'interleave' expects just waveforms (string or wave) as arguments");
  const auto error = valueError([&] { generator.interleave({Value(a), Value(a), Value("missing")}, 0); });
  EXPECT_EQ(error.first, 3);
  EXPECT_EQ(error.second, "tried to 'interleave' the unknown waveform 'missing'");
}

TEST(WaveformGeneratorExceptions, EmptyTextsGiveTheClassName) {
  // Empty texts fall back to each class's default text, and the argument index is stored as given.
  EXPECT_STREQ(WaveformGeneratorException("").what(), "WaveformGenerator Exception");
  EXPECT_STREQ(WaveformGeneratorValueException("", 3).what(), "WaveformGenerator Value Exception");
  EXPECT_EQ(WaveformGeneratorValueException("x", 3).argumentIndex(), 3);
  EXPECT_STREQ(WaveformGeneratorException("text").what(), "text");
}

TEST(WaveformGeneratorCallbacks, EmptyWarningCallbackKeepsTheDefaultLogger) {
  const DeviceConstants constants = getDeviceConstants(DeviceType::VRZ);
  auto table = std::make_shared<Wavetable>(&constants, 0, 0, std::string());
  // A null warning callback, given at construction or through setWarningCallback, leaves the
  // generator's own logging in place, so warning does not throw. A real callback then receives the
  // text.
  WaveformGenerator generator(table, nullptr);
  EXPECT_NO_THROW(generator.warn("logged"));
  generator.setWarningCallback(nullptr);
  EXPECT_NO_THROW(generator.getAmplitudeArg(Value(2.0), "2 (amplitude)", "sine"));
  std::vector<std::string> seen;
  generator.setWarningCallback([&seen](const std::string& text) { seen.push_back(text); });
  generator.warn("tracked");
  EXPECT_EQ(seen, std::vector<std::string>{"tracked"});
}

// A cancel callback whose answer the test can flip between calls.
struct FixedCancel : CompileCancelCallback {
  explicit FixedCancel(bool answer) : answer(answer) {}
  bool cancel() const override { return answer; }
  bool answer;
};

TEST(WaveformGeneratorCallbacks, CancelIsAskedOnlyWhileTheCallbackLives) {
  const DeviceConstants constants = getDeviceConstants(DeviceType::VRZ);
  WaveformGenerator generator(std::make_shared<Wavetable>(&constants, 0, 0, std::string()), nullptr);
  // Without a callback, no cancel is requested.
  EXPECT_FALSE(generator.cancelRequested());
  auto stop = std::make_shared<FixedCancel>(true);
  generator.setCancelCallback(stop);
  EXPECT_TRUE(generator.cancelRequested());
  stop->answer = false;
  // The answer is asked again on each call rather than fixed when the callback is set.
  EXPECT_FALSE(generator.cancelRequested());
  stop->answer = true;
  stop.reset();
  // After the test drops its pointer, no cancel is reported even though the answer was true, so
  // the generator does not keep the callback alive.
  EXPECT_FALSE(generator.cancelRequested());
}

}  // namespace waveformGeneratorTest
}  // namespace quelmar

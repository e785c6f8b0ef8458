// The recorder's parameter table and reactions on a registry alone: the module's hooks
// only count their calls, so no server is needed.
#include "RecorderParams.h"

#include "LogCapture.h"
#include "ModuleParamRegistry.h"
#include "ModuleParamsTestSupport.h"
#include "QMClientException.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace quelmar {
namespace {

using test::expectThrowWith;
using test::LogCapture;

class Params : public test::ModuleHistoryMembers, public RecorderParams {
 public:
  // Parameters are forwarded unchanged. With the defaults, duration 0 and flags 1, the buffer
  // starts at the 1 s that BufferFollowsTheFactoryDuration expects.
  Params(ModuleParamRegistry& registry, double duration = 0.0, uint32_t flags = 1)
      : RecorderParams(registry, clearHistoryMember, historyLengthMember, duration, flags) {}
  // Each counter counts the calls of one hook, so a test can tell which reaction a set ran by
  // comparing a counter before and after.
  int restarts = 0;
  int deviceReads = 0;
  int periodChanges = 0;
  int drops = 0;
  int forcedTriggers = 0;

 protected:
  void restartIfRunning() override { ++restarts; }
  // Besides counting, this hook gives the object a positive time base and a family, so tests that
  // set "device" see a clock. NoDeviceMeansNoClock relies on this.
  void readDevice() override {
    ++deviceReads;
    deviceTimeBase = 1.0 / 210e6;
    deviceFamily = 2;
  }
  void bufferPeriodChanged() override { ++periodChanges; }
  void dropPendingTriggerEvents() override { ++drops; }
  void requestForcedTrigger() override { ++forcedTriggers; }
};

// The accessor's helpers (param, dbl, integer, text, setText) look parameters up by name without
// the leading slash and read the values back from the registry.
class RecorderParamsTest : public ::testing::Test, public test::ModuleParamAccessor {
 protected:
  RecorderParamsTest() : ModuleParamAccessor(registry) {}

  // "trigger" becomes the prefix of parameter names in messages, as in 'trigger/0/triggernode'.
  ModuleParamRegistry registry{"trigger"};
  // Declared after the registry so that, by member order, the registry exists when RecorderParams
  // registers its table in it.
  Params params{registry};

  // A set as the worker applies it: the binding, then the reaction on this thread.
  void setNumber(const std::string& name, double value) {
    // Double parameters take the value as given. Every other kind gets it truncated to int64, so
    // 5e9 arrives as 5000000000 and the parameter's own clamping decides what is stored.
    auto p = param(name);
    if (auto d = std::dynamic_pointer_cast<ModuleParamDouble>(p)) {
      d->set(value);
    } else {
      p->set(static_cast<int64_t>(value));
    }
  }
};

TEST_F(RecorderParamsTest, DefaultsOfAllParameters) {
  const char* const names[] = {"buffersize", "flags", "device", "clearhistory", "historylength", "endless",
                               "triggered", "forcetrigger", "awgcontrol", "0/triggernode", "0/path", "0/source",
                               "0/type", "0/edge", "0/count", "0/level", "0/hysteresis", "0/findlevel",
                               "0/holdoff/count", "0/holdoff/time", "0/delay", "0/duration", "0/bandwidth",
                               "0/bits", "0/bitmask", "0/hwtrigsource", "0/retrigger", "0/pulse/min",
                               "0/pulse/max", "0/eventcount/mode", "0/grid/mode", "0/grid/operation",
                               "0/grid/cols", "0/grid/rows", "0/grid/repetitions", "0/grid/direction"};
  // Together with the lookup below, the count pins the table exactly. All 36 names must exist, and
  // nothing beyond them may.
  EXPECT_EQ(registry.params().size(), 36u);
  // Registry names carry a leading slash that the short names here leave out.
  for (const char* name : names) EXPECT_TRUE(registry.find(std::string("/") + name)) << name;

  struct DoubleDefault {
    const char* name;
    double value;
  };
  const DoubleDefault doubles[] = {{"buffersize", 1.0},   {"0/level", 0.0},      {"0/hysteresis", 0.0},
                                   {"0/holdoff/time", 0.2}, {"0/delay", -0.001}, {"0/duration", 0.01},
                                   {"0/bandwidth", 0.0},  {"0/pulse/min", 0.0},  {"0/pulse/max", 0.001}};
  // Exact comparison holds because each default is the same double literal that the table stores.
  for (const auto& d : doubles) EXPECT_EQ(dbl(d.name), d.value) << d.name;
  struct IntDefault {
    const char* name;
    int64_t value;
  };
  const IntDefault ints[] = {{"flags", 1},          {"clearhistory", 0},      {"historylength", 100000},
                             {"endless", 0},        {"triggered", 0},         {"forcetrigger", 0},
                             {"awgcontrol", 0},     {"0/source", 2},          {"0/type", 1},
                             {"0/edge", 1},         {"0/count", 1},           {"0/findlevel", 0},
                             {"0/holdoff/count", 0}, {"0/bits", 1},           {"0/bitmask", 1},
                             {"0/hwtrigsource", 4}, {"0/retrigger", 0},       {"0/eventcount/mode", 1},
                             {"0/grid/mode", 0},    {"0/grid/operation", 1},  {"0/grid/cols", 512},
                             {"0/grid/rows", 1},    {"0/grid/repetitions", 1}, {"0/grid/direction", 0}};
  for (const auto& d : ints) EXPECT_EQ(integer(d.name), d.value) << d.name;
  EXPECT_EQ(text("device"), "");
  EXPECT_EQ(text("0/triggernode"), "");
  EXPECT_EQ(text("0/path"), "");

  // "triggered" can only be read, while "forcetrigger" must stay writable for
  // ForceTriggerReturnsToZero.
  EXPECT_TRUE(param("triggered")->isReadOnly());
  EXPECT_FALSE(param("forcetrigger")->isReadOnly());

  // The record the triggers read starts from the same values; nothing is resolved yet.
  const TriggerSettings& s = params.settings;
  // The settings copy the parameter defaults: source 2 becomes signalIndex 2, and hwtrigsource 4
  // becomes hwTriggerIndex 4.
  EXPECT_EQ(s.type, 1);
  EXPECT_EQ(s.signalIndex, 2);
  EXPECT_EQ(s.hwTriggerIndex, 4);
  EXPECT_EQ(s.gridCols, 512);
  EXPECT_EQ(s.gridRows, 1);
  EXPECT_EQ(s.gridRepetitions, 1u);
  EXPECT_EQ(s.delay, -0.001);
  EXPECT_EQ(s.duration, 0.01);
  EXPECT_TRUE(s.nodePath.empty());
  // The sum is zero only if none of the three hooks ran while the table was built.
  EXPECT_EQ(params.restarts + params.drops + params.deviceReads, 0) << "construction runs no reaction";
}

// The cases show a 1 s floor. Durations 0 and 0.5 give a 1.0 s buffer, while 5.0 gives 5.0.
TEST_F(RecorderParamsTest, BufferFollowsTheFactoryDuration) {
  const std::pair<double, double> cases[] = {{0.0, 1.0}, {0.5, 1.0}, {5.0, 5.0}};
  for (const auto& c : cases) {
    ModuleParamRegistry own("trigger");
    Params made(own, c.first, 1);
    EXPECT_EQ(made.bufferSize, c.second) << c.first;
    // The member and the registered value must agree, so the chosen buffer is written back to the
    // parameter as well.
    EXPECT_EQ(std::dynamic_pointer_cast<ModuleParamDouble>(own.find("/buffersize"))->value, c.second);
  }
}

// The sets are applied in order to a fresh object. The last three fields are the expected buffer,
// delay and duration after the final set.
struct FitCase {
  const char* name;
  std::vector<std::pair<const char*, double>> sets;
  double buffer, delay, duration;
};

// Worked from the fitting rules with margin 0.1 s and headroom 1.05, starting from
// buffer 1 s, delay -0.001 s, duration 0.01 s.
const FitCase kFitCases[] = {
    {"buffer below the margin", {{"buffersize", 0.05}}, 0.1, 0.0, 0.0},
    {"long duration grows the buffer", {{"0/duration", 0.9}}, 1.045, -0.001, 0.9},
    {"two seconds", {{"0/duration", 2}}, 2.2, -0.001, 2},
    {"a user's small buffer stays, the segment is cut",
     {{"0/duration", 0.3}, {"buffersize", 0.5}, {"0/duration", 0.6}},
     0.5,
     -0.001,
     0.4},
    {"smaller buffer cuts the duration", {{"0/duration", 2}, {"buffersize", 1.0}}, 1.0, -0.001, 0.9},
    {"pre-trigger part cut to a new buffer", {{"0/delay", -2}, {"buffersize", 1.5}}, 1.5, -1.4, 0.01},
    {"pre-trigger part cut by a duration change", {{"0/delay", -2}, {"0/duration", 0.02}}, 1.0, -0.9, 0.02},
    {"negative duration", {{"0/duration", 2}, {"0/duration", -1}}, 1.0, -0.001, 1e-6},
    {"zero duration", {{"0/duration", 0}}, 1.0, -0.001, 1e-6},
    {"positive delay counts", {{"0/duration", 2}, {"0/delay", 0.5}, {"0/duration", 2.5}}, 3.25, 0.5, 2.5},
};

// The growing cases fit (duration + positive delay) × 1.05 + 0.1. For example, 0.9 × 1.05 + 0.1 =
// 1.045, and (2.5 + 0.5) × 1.05 + 0.1 = 3.25. When the buffer limits instead, the duration or the
// pre-trigger part becomes the buffer minus 0.1: 0.5 gives 0.4, and 1.5 gives a delay of -1.4.
TEST(RecorderFitting, BufferDelayAndDuration) {
  for (const auto& c : kFitCases) {
    SCOPED_TRACE(c.name);
    ModuleParamRegistry registry("trigger");
    Params params(registry);
    for (const auto& set : c.sets) {
      auto p = registry.find(std::string("/") + set.first);
      ASSERT_TRUE(p) << set.first;
      // The sets go straight through the registry. Every name used in the table is a double
      // parameter, so the double overload applies.
      p->set(set.second);
    }
    // A local reader is needed because this test has no fixture and so no accessor.
    auto dbl = [&registry](const char* name) {
      return std::dynamic_pointer_cast<ModuleParamDouble>(registry.find(name))->value;
    };
    EXPECT_NEAR(params.bufferSize, c.buffer, 1e-12);
    EXPECT_NEAR(dbl("/buffersize"), c.buffer, 1e-12);
    EXPECT_NEAR(params.settings.delay, c.delay, 1e-12);
    EXPECT_NEAR(dbl("/0/delay"), c.delay, 1e-12);
    EXPECT_NEAR(params.settings.duration, c.duration, 1e-12);
    EXPECT_NEAR(dbl("/0/duration"), c.duration, 1e-12);
  }
}

TEST_F(RecorderParamsTest, FittingLogs) {
  {
    LogCapture log;
    // 0.05 is raised to the 0.1 s margin (see the fit table), yet neither the duration warning nor
    // the automatic-update message is logged.
    setNumber("buffersize", 0.05);
    EXPECT_FALSE(log.contains("Duration must not")) << log.text();
    EXPECT_FALSE(log.contains("Updated the SW trigger buffer size")) << log.text();
  }
  {
    LogCapture log;
    setNumber("0/duration", 0.9);
    // The message reports the grown buffer computed in the fit table: 0.9 × 1.05 + 0.1 = 1.045 s.
    EXPECT_TRUE(log.contains("Updated the SW trigger buffer size automatically to 1.045s in order to match the "
                             "requested recording time."))
        << log.text();
  }
  {
    LogCapture log;
    setNumber("0/duration", -1);
    // Exactly one warning is expected, not one per reaction the set runs.
    EXPECT_EQ(log.count("Duration must not be smaller or equal zero. Will change it to 1 us."), 1u) << log.text();
  }
  // Buffer changes in this test reach the module through bufferPeriodChanged.
  EXPECT_GT(params.periodChanges, 0);
}

TEST_F(RecorderParamsTest, TriggerNodeResolution) {
  struct Case {
    const char* source;
    const char* nodePath;
    int64_t signalIndex;
  };
  // The suffix after the dot picks the field (.x gives 0, .r gives 2) and is dropped from
  // nodePath. An uppercase device part is lowercased.
  const Case cases[] = {{"/dev123/demods/0/sample.x", "/dev123/demods/0/sample", 0},
                        {"/DEV123/demods/0/sample.r", "/dev123/demods/0/sample", 2}};
  // Counting starts from the current value, so each expected restart is one more than the previous
  // one.
  int restarts = params.restarts;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    setText("0/triggernode", c.source);
    EXPECT_EQ(params.settings.nodePath, c.nodePath);
    EXPECT_EQ(params.settings.signalIndex, c.signalIndex);
    // Neither field names a trigger line, so the hardware index stays 0.
    EXPECT_EQ(params.settings.hwTriggerIndex, 0);
    EXPECT_EQ(params.restarts, ++restarts) << "a new source restarts";
    EXPECT_TRUE(params.clearHistoryMember) << "and clears the history";
    // Resetting the flag lets the next case prove that it clears the history again.
    params.clearHistoryMember = false;
  }
  expectThrowWith<QMAPIException>([&] { setText("0/triggernode", "dev123/demods/0/sample.x"); },
                                  "The parameter 'trigger/0/triggernode' must be an absolute path.");
  // A bad source in place refuses every set that resolves the source, and the last good
  // resolution stays.
  expectThrowWith<QMAPIException>([&] { setNumber("0/level", 0.5); }, "must be an absolute path.");
  // The refused set above left nodePath at the last good resolution.
  EXPECT_EQ(params.settings.nodePath, "/dev123/demods/0/sample");
  setText("0/triggernode", "/dev1/demods/0/sample.trigin1");
  EXPECT_EQ(params.settings.nodePath, "/dev1/demods/0/sample");
  // A valid absolute source removes the refusals. Only the nonzero index is checked here, not its
  // value.
  EXPECT_NE(params.settings.hwTriggerIndex, 0) << "a trigger line selects its mask";
}

TEST_F(RecorderParamsTest, DeprecatedPathNeedsADevice) {
  LogCapture log;
  // Even though the set throws, the deprecation warning is logged first. The assertion below
  // checks that.
  expectThrowWith<QMAPIException>(
      [&] { setText("0/path", "demods/0/sample"); },
      "Device has not been set. The parameter 'trigger/device' must be set to a device ID in order for the "
      "recorder module to work.");
  EXPECT_TRUE(log.contains("is deprecated")) << log.text();
  // Setting the device reads it once and resolves the pending relative path under it, giving
  // "/dev8/demods/0/sample".
  setText("device", "dev8");
  EXPECT_EQ(params.deviceReads, 1);
  EXPECT_EQ(params.settings.nodePath, "/dev8/demods/0/sample");
  // With the deprecated path in force, 0/source picks the field: 1 becomes signalIndex 1.
  setNumber("0/source", 1);
  EXPECT_EQ(params.settings.signalIndex, 1) << "the deprecated source selects the field";
  // An absolute deprecated path replaces the device part of the result and is lowercased like the
  // trigger node.
  setText("0/path", "/DEV9/demods/1/sample");
  EXPECT_EQ(params.settings.nodePath, "/dev9/demods/1/sample");
}

TEST_F(RecorderParamsTest, NoDeviceMeansNoClock) {
  // The override's readDevice supplies the positive time base.
  setText("device", "dev8");
  EXPECT_GT(params.deviceTimeBase, 0);
  // An empty device sets the time base back to exactly 0.
  setText("device", "");
  EXPECT_EQ(params.deviceTimeBase, 0.0) << "ticks cannot be computed without a device";
}

TEST_F(RecorderParamsTest, UnchangedSourceChangesNothing) {
  setText("0/triggernode", "/dev1/demods/0/sample.x");
  const int restarts = params.restarts;
  const int drops = params.drops;
  // Setting the same source again restarts nothing and drops nothing.
  setText("0/triggernode", "/dev1/demods/0/sample.x");
  EXPECT_EQ(params.restarts, restarts);
  EXPECT_EQ(params.drops, drops);
  // A level change drops pending events but keeps the run going. A type change restarts it.
  setNumber("0/level", 0.25);
  EXPECT_EQ(params.drops, drops + 1) << "other changes drop pending events";
  EXPECT_EQ(params.restarts, restarts) << "but do not restart";
  setNumber("0/type", 2);
  EXPECT_EQ(params.restarts, restarts + 1) << "a new trigger type restarts";
}

TEST_F(RecorderParamsTest, HysteresisFollowsTheEdgeInForce) {
  // Edge 3 derives both sides: rising gets -h and falling gets +h.
  setNumber("0/edge", 3);
  setNumber("0/hysteresis", 0.01);
  EXPECT_EQ(params.settings.risingHysteresis, -0.01);
  EXPECT_EQ(params.settings.fallingHysteresis, 0.01);
  // Under edge 1 only the rising side is derived, and falling is reset to 0. The value goes
  // through 0.02 and back to 0.01, so both sets are changes.
  setNumber("0/edge", 1);
  setNumber("0/hysteresis", 0.02);
  setNumber("0/hysteresis", 0.01);
  EXPECT_EQ(params.settings.risingHysteresis, -0.01);
  EXPECT_EQ(params.settings.fallingHysteresis, 0.0);
  // The values derived under edge 1 stay in place.
  setNumber("0/edge", 2);
  EXPECT_EQ(params.settings.risingHysteresis, -0.01) << "an edge change alone derives nothing";
  EXPECT_EQ(params.settings.fallingHysteresis, 0.0);
}

TEST_F(RecorderParamsTest, GridValuesBelowOneAndAboveTheCaps) {
  struct Case {
    const char* name;
    double requested;
    int64_t stored;
    bool clampWarning;
  };
  // Below 1 is raised to 1 without a warning. Above 16381 rows or 8388608 columns the value is
  // held at that cap and "clamped" is logged. The caps themselves are accepted silently.
  const Case cases[] = {{"0/grid/cols", 0, 1, false},        {"0/grid/cols", -3, 1, false},
                        {"0/grid/rows", 0, 1, false},        {"0/grid/repetitions", -1, 1, false},
                        {"0/grid/rows", 16381, 16381, false}, {"0/grid/rows", 16382, 16381, true},
                        {"0/grid/cols", 8388608, 8388608, false}, {"0/grid/cols", 8388609, 8388608, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.requested));
    // Setting 7 first makes the following set a change in every case, including requests equal to
    // the stored value.
    setNumber(c.name, 7);  // a value different from every case's
    LogCapture log;
    setNumber(c.name, c.requested);
    EXPECT_EQ(integer(c.name), c.stored);
    EXPECT_EQ(log.contains("clamped"), c.clampWarning) << log.text();
  }
  // The settings keep what the last set of each grid parameter stored.
  EXPECT_EQ(params.settings.gridCols, 8388608);
  EXPECT_EQ(params.settings.gridRows, 16381);
  EXPECT_EQ(params.settings.gridRepetitions, 1u);
}

TEST_F(RecorderParamsTest, UnsignedParametersNeverGoNegative) {
  // Each of these parameters is held to the uint32 range: -5 becomes 0, and 5e9 becomes 4294967295
  // (2^32 − 1).
  const char* const names[] = {"0/count", "0/type", "historylength", "0/edge", "0/bitmask"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    setNumber(name, -5);
    EXPECT_EQ(integer(name), 0);
    setNumber(name, 5e9);
    EXPECT_EQ(integer(name), 4294967295);
  }
  // The clamped value, not the request, reaches the settings and the history member.
  EXPECT_EQ(params.settings.count, 4294967295);
  EXPECT_EQ(params.historyLengthMember, 4294967295);
}

TEST_F(RecorderParamsTest, ForceTriggerReturnsToZero) {
  // The set fires requestForcedTrigger once, and the parameter reads back 0 afterwards.
  setNumber("forcetrigger", 1);
  EXPECT_EQ(integer("forcetrigger"), 0);
  EXPECT_EQ(params.forcedTriggers, 1);
}

TEST_F(RecorderParamsTest, HwTrigSourceWaitsForTheSource) {
  // The hardware trigger index is taken over only when 0/source is set. Then both indices update
  // together.
  setNumber("0/hwtrigsource", 8);
  EXPECT_EQ(params.settings.hwTriggerIndex, 4) << "alone it changes nothing";
  setNumber("0/source", 3);
  EXPECT_EQ(params.settings.hwTriggerIndex, 8);
  EXPECT_EQ(params.settings.signalIndex, 3);
}

TEST_F(RecorderParamsTest, EndlessReachesTheSettings) {
  setNumber("endless", 1);
  EXPECT_TRUE(params.settings.endless);
}

}  // namespace
}  // namespace quelmar

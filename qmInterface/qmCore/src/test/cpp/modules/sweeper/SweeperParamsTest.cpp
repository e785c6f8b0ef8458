/*
 * Tests SweeperParams through a ModuleParamRegistry named "sweep". The Params subclass turns the
 * two hooks, restartIfRunning and rebuildDeviceList, into counters. The fixture reads and writes
 * values by path through the ModuleParamAccessor helpers. Each test sets a value through the
 * registry, then checks three things: the stored parameter value, the member bound to it on
 * params, and any warnings that LogCapture caught. These show how one setter can rewrite other
 * parameters, such as stop, start, bandwidth, bandwidthcontrol and xmapping.
 */
#include "SweeperParams.h"

#include "DemodulatorFilter.h"
#include "LogCapture.h"
#include "ModuleParamRegistry.h"
#include "ModuleParamsTestSupport.h"
#include "QMClientException.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace quelmar {
namespace {

using test::expectThrowWith;
using test::LogCapture;

// The parameters alone: the two hooks only count their calls.
class Params : public test::ModuleHistoryMembers, public SweeperParams {
 public:
  // ModuleHistoryMembers is the first base, so it is built before SweeperParams. The history
  // members passed by reference therefore already exist when SweeperParams receives them.
  explicit Params(ModuleParamRegistry& registry) : SweeperParams(registry, clearHistoryMember, historyLengthMember) {}
  // The tests assert on these counters. They show which parameter changes would restart a running
  // sweep and which would rebuild the device list.
  int restarts = 0;
  int deviceListBuilds = 0;

 protected:
  void restartIfRunning() override { ++restarts; }
  void rebuildDeviceList() override { ++deviceListBuilds; }
};

class SweeperParamsTest : public ::testing::Test, public test::ModuleParamAccessor {
 protected:
  SweeperParamsTest() : ModuleParamAccessor(registry) {}

  // The registry must be declared before params so that it exists when Params registers its
  // parameters into it.
  ModuleParamRegistry registry{"sweep"};
  Params params{registry};
};

// Checks that the registry holds exactly the listed names, each under a leading slash, along with
// their defaults and the read-only flags.
TEST_F(SweeperParamsTest, DefaultsInTableOrder) {
  const char* const names[] = {"device", "gridnode", "start", "stop", "loopcount", "endless", "samplecount",
                               "settling/time", "settling/tc", "settling/inaccuracy", "xmapping", "phaseunwrap",
                               "scan", "order", "bandwidth", "maxbandwidth", "bandwidthoverlap",
                               "omegasuppression", "averaging/tc", "averaging/sample", "averaging/time",
                               "bandwidthcontrol", "sincfilter", "clearhistory", "historylength",
                               "remainingtime", "awgcontrol"};
  // The count equals the 27 names in the array, and every find below must succeed. Together these
  // rule out any extra, unlisted parameter.
  EXPECT_EQ(registry.params().size(), 27u);
  for (const char* name : names) EXPECT_TRUE(registry.find(std::string("/") + name)) << name;

  EXPECT_EQ(text("device"), "");
  EXPECT_EQ(text("gridnode"), "oscs/0/freq");
  struct DoubleDefault {
    const char* name;
    double value;
  };
  const DoubleDefault doubles[] = {{"start", 1000},           {"stop", 1e6},          {"settling/time", 0},
                                   {"settling/tc", 5},        {"settling/inaccuracy", 0.01},
                                   {"bandwidth", 100},        {"maxbandwidth", 1.25e6}, {"omegasuppression", 60},
                                   {"averaging/tc", 5},       {"averaging/time", 0.001}};
  for (const auto& d : doubles) EXPECT_EQ(dbl(d.name), d.value) << d.name;
  // NaN never compares equal to itself, so this default is checked with isnan and is left out of
  // the double table.
  EXPECT_TRUE(std::isnan(dbl("remainingtime")));
  struct IntDefault {
    const char* name;
    int64_t value;
  };
  const IntDefault ints[] = {{"loopcount", 1},        {"endless", 0},          {"samplecount", 100},
                             {"xmapping", 0},         {"phaseunwrap", 0},      {"scan", 0},
                             {"order", 0},            {"bandwidthoverlap", 0}, {"averaging/sample", 1},
                             {"bandwidthcontrol", 2}, {"sincfilter", 0},       {"clearhistory", 0},
                             {"historylength", 100000}, {"awgcontrol", 0}};
  for (const auto& d : ints) EXPECT_EQ(integer(d.name), d.value) << d.name;
  EXPECT_TRUE(param("remainingtime")->isReadOnly());
  EXPECT_FALSE(param("start")->isReadOnly());
}

// Each request outside a parameter's range is clamped to the nearest bound and logs "clamped". For
// example, loopcount 5000 becomes 1000 and samplecount 1 becomes 2.
TEST_F(SweeperParamsTest, LimitsClampWithTheWarning) {
  struct Case {
    const char* name;
    double requested;
    double expected;
  };
  const Case cases[] = {
      {"loopcount", 0, 1},           {"loopcount", 5000, 1000},        {"samplecount", 1, 2},
      {"samplecount", 1e6, 100000},  {"settling/time", -1, 0},         {"settling/time", 1e9, 31536000},
      {"settling/tc", 2e6, 1e6},     {"xmapping", 3, 1},               {"scan", 7, 3},
      {"order", 9, 8},               {"maxbandwidth", 1e9, 6e8},       {"omegasuppression", 2000, 1000},
      {"averaging/time", -2, 0},     {"bandwidthcontrol", -1, 0},      {"historylength", 2e6, 1000000},
      {"averaging/sample", 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.requested));
    // Each case gets a fresh capture, so a clamp message from an earlier case cannot satisfy this
    // case's check.
    LogCapture log;
    param(c.name)->set(c.requested);
    // Integer parameters are not ModuleParamDouble, so the cast yields null for them and their
    // value is read through integer().
    const auto asDouble = std::dynamic_pointer_cast<ModuleParamDouble>(param(c.name));
    EXPECT_EQ(asDouble ? asDouble->value : static_cast<double>(integer(c.name)), c.expected);
    EXPECT_TRUE(log.contains("clamped")) << log.text();
  }
}

TEST_F(SweeperParamsTest, UnsignedMembersTakeAtMost32Bits) {
  // 10000000000 exceeds 2^32 − 1 = 4294967295. The value is clamped there, both in the registry
  // and in the unsigned member.
  param("averaging/sample")->set(int64_t{10000000000});
  EXPECT_EQ(integer("averaging/sample"), 4294967295);
  EXPECT_EQ(params.averagingSamples, 4294967295u);
}

// Each of the four sets above changes a bound member and restarts once, giving 4. endless and
// historylength do not restart, while clearhistory does, raising the count to 5.
TEST_F(SweeperParamsTest, BoundMembersFollowAndRestartTheSweep) {
  param("samplecount")->set(int64_t{10});
  param("loopcount")->set(int64_t{3});
  param("scan")->set(int64_t{2});
  param("averaging/tc")->set(2.5);
  EXPECT_EQ(params.sampleCount, 10u);
  EXPECT_EQ(params.loopCount, 3u);
  EXPECT_EQ(params.scan, 2u);
  EXPECT_EQ(params.averagingTc, 2.5);
  EXPECT_EQ(params.restarts, 4);
  // Without restart.
  param("endless")->set(int64_t{1});
  param("historylength")->set(int64_t{7});
  EXPECT_TRUE(params.endless);
  EXPECT_EQ(params.historyLengthMember, 7);
  EXPECT_EQ(params.restarts, 4);
  param("clearhistory")->set(int64_t{1});
  EXPECT_TRUE(params.clearHistoryMember);
  EXPECT_EQ(params.restarts, 5);
}

TEST_F(SweeperParamsTest, GridNodeWithDeviceSetsTheDevice) {
  // The leading "/dev123/" is split off. "dev123" goes to device and triggers one device-list
  // rebuild, and only the remainder is kept as gridNode.
  setText("gridnode", "/dev123/oscs/1/freq");
  EXPECT_EQ(text("device"), "dev123");
  EXPECT_EQ(params.device, "dev123");
  EXPECT_EQ(params.deviceListBuilds, 1);
  EXPECT_EQ(params.gridNode, "oscs/1/freq");
  EXPECT_TRUE(params.gridIsOscFrequency);
}

// Only "Oscs/0/FREQ" counts as the oscillator frequency, so matching ignores case. "oscs/12/freq"
// is accepted but not flagged. Node texts with a dot, a space or a range are rejected.
TEST_F(SweeperParamsTest, GridNodeForms) {
  struct Case {
    const char* node;
    bool accepted;
    bool oscFrequency;
  };
  const Case cases[] = {
      {"Oscs/0/FREQ", true, true},
      {"demods/0/phaseshift", true, false},
      {"oscs/12/freq", true, false},
      {"oscs/0/freq.x", false, false},
      {"sigouts/0/offset value", false, false},
      {"oscs/0-1/freq", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.node);
    // Each case first resets to a valid oscillator node, so every case starts from the same flag
    // and node state.
    setText("gridnode", "oscs/0/freq");
    if (c.accepted) {
      setText("gridnode", c.node);
      EXPECT_EQ(params.gridIsOscFrequency, c.oscFrequency);
    } else {
      expectThrowWith<QMAPINotFoundException>([&] { setText("gridnode", c.node); }, "sweep/gridnode");
      // The rejected text is kept without its device prefix.
      EXPECT_EQ(params.gridNode, c.node);
    }
  }
}

// An AWG trigger node turns on awgTriggerSweep and awgControl, sets triggerMask to 4096 and clears
// fastMode. Going back to an oscillator node sets the mask to 1024, but awgControl stays on.
TEST_F(SweeperParamsTest, AwgTriggerGridNode) {
  params.fastMode = true;
  setText("gridnode", "awgs/0/sweep/awgtrigs/2");
  EXPECT_TRUE(params.awgTriggerSweep);
  EXPECT_TRUE(params.awgControl);
  EXPECT_EQ(integer("awgcontrol"), 1);
  EXPECT_EQ(params.triggerMask, 4096u);
  EXPECT_FALSE(params.fastMode);
  setText("gridnode", "oscs/0/freq");
  EXPECT_FALSE(params.awgTriggerSweep);
  EXPECT_EQ(params.triggerMask, 1024u);
  EXPECT_TRUE(params.awgControl);
}

// A start below minFrequency is corrected. If only positive values are allowed, it becomes max(10,
// minimum), as in the first two cases. If negatives are allowed, its magnitude is raised to the
// minimum and its sign is kept.
TEST_F(SweeperParamsTest, StartBelowMinimalFrequency) {
  struct Case {
    const char* name;
    bool negative;
    double minFrequency;
    double requested;
    double expected;
  };
  const Case cases[] = {
      {"positive only, minimum 0", false, 0, -5, 10},
      // Correcting to 10 would still be invalid: never below the devices' minimum.
      {"positive only, minimum 100", false, 100, 50, 100},
      {"negative allowed keeps the sign", true, 1, -0.5, -1},
      {"negative allowed, positive", true, 1, 0.5, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    params.negativeFrequencies = c.negative;
    params.minFrequency = c.minFrequency;
    // Start is reset to 1000 before the capture begins, so the adjustment message can only come
    // from the requested value.
    param("start")->set(1000.0);
    LogCapture log;
    param("start")->set(c.requested);
    EXPECT_EQ(params.start, c.expected);
    EXPECT_EQ(dbl("start"), c.expected);
    EXPECT_TRUE(log.contains("Sweep start value smaller than minimal possible frequency. Will adjust start value."));
  }
}

// A start of 1e7 is above maxFrequency and ends 0.01 below it. It then is not below the old stop
// of 1e5, so stop is raised to 5e6. Both warnings are logged.
TEST_F(SweeperParamsTest, StartAboveMaximalFrequencyPushesStop) {
  params.maxFrequency = 5e6;
  param("stop")->set(1e5);
  LogCapture log;
  param("start")->set(1e7);
  EXPECT_EQ(params.stop, 5e6);
  EXPECT_EQ(dbl("stop"), 5e6);
  EXPECT_DOUBLE_EQ(params.start, 5e6 - 0.01);
  EXPECT_DOUBLE_EQ(dbl("start"), 5e6 - 0.01);
  EXPECT_TRUE(log.contains("Sweep start value larger than maximal possible frequency. Will adjust start value."));
  EXPECT_TRUE(log.contains("Sweep start value greater than or equal to stop value. Will adjust stop value."));
}

TEST_F(SweeperParamsTest, StopEqualToStartMovesStart) {
  // The default start is 1000, so stop equals start. Start is moved 0.01 below, to 999.99, and
  // stop is kept.
  param("stop")->set(1000.0);
  EXPECT_DOUBLE_EQ(params.start, 999.99);
  EXPECT_DOUBLE_EQ(dbl("start"), 999.99);
  EXPECT_EQ(params.stop, 1000);
}

TEST_F(SweeperParamsTest, NonFrequencyGridIsNotLimitedToTheDevices) {
  // With a phase-shift grid, neither maxFrequency nor the positive-only rule applies, so stop 1e9
  // and start −20 stay as set.
  setText("gridnode", "demods/0/phaseshift");
  params.maxFrequency = 100;
  param("stop")->set(1e9);
  EXPECT_EQ(params.stop, 1e9);
  param("start")->set(-20.0);
  EXPECT_EQ(params.start, -20);
}

// On the default oscillator grid, a start of 0 forces linear mapping, fixed bandwidth mode and a
// 10 Hz bandwidth in place of −3. Each change logs its own warning.
TEST_F(SweeperParamsTest, ZeroStartForcesLinearFixedAndPositiveBandwidth) {
  param("xmapping")->set(int64_t{1});
  param("bandwidth")->set(-3.0);  // automatic mode: accepted as it is
  EXPECT_TRUE(params.logMapping);
  {
    LogCapture log;
    param("start")->set(0.0);
    EXPECT_EQ(params.start, 0);
    EXPECT_FALSE(params.logMapping);
    EXPECT_EQ(integer("xmapping"), 0);
    EXPECT_EQ(params.bandwidthControl, 1);
    EXPECT_EQ(integer("bandwidthcontrol"), 1);
    EXPECT_EQ(params.bandwidth, 10);
    EXPECT_EQ(dbl("bandwidth"), 10);
    EXPECT_TRUE(
        log.contains("For negative grid values only linear sweeps are supported. Will switch to linear mode."));
    EXPECT_TRUE(log.contains("For negative or zero frequencies auto bandwidth mode is not supported. Will switch to "
                             "fixed bandwidth mode."));
    EXPECT_TRUE(log.contains("When using negative frequencies a bandwidth setting smaller or equal to zero is not "
                             "supported. Will force a minimal bandwidth of 10Hz. Set the bandwidth to a positive "
                             "value to avoid this message."));
  }
  // On a grid that is no frequency the bandwidth mode stays automatic.
  setText("gridnode", "sigouts/0/offset");
  // On the signal-output grid, start 0 still forces linear mapping and the 10 Hz bandwidth, but
  // bandwidthcontrol stays at 2.
  param("start")->set(1.0);
  param("xmapping")->set(int64_t{1});
  param("bandwidthcontrol")->set(int64_t{2});
  param("bandwidth")->set(-3.0);
  param("start")->set(0.0);
  EXPECT_EQ(params.start, 0);
  EXPECT_FALSE(params.logMapping);
  EXPECT_EQ(params.bandwidthControl, 2);
  EXPECT_EQ(params.bandwidth, 10);
}

// A negative start switches to fixed mode. In that mode a bandwidth of 0 becomes 10 Hz instead of
// switching back to automatic, unlike in BandwidthControlRules.
TEST_F(SweeperParamsTest, NegativeFrequencyGridSwitchesToFixedBandwidth) {
  params.negativeFrequencies = true;
  param("start")->set(-1000.0);
  EXPECT_EQ(params.start, -1000);
  EXPECT_EQ(params.bandwidthControl, 1);
  EXPECT_EQ(integer("bandwidthcontrol"), 1);
  param("bandwidth")->set(0.0);
  EXPECT_EQ(params.bandwidth, 10);
  EXPECT_EQ(dbl("bandwidth"), 10);
}

TEST_F(SweeperParamsTest, BandwidthControlRules) {
  // Leaving automatic mode with a bandwidth of 0 sets 10 Hz without a message.
  param("bandwidth")->set(0.0);
  // The counter is reset so that the check below counts only the mode change.
  params.restarts = 0;
  {
    LogCapture log;
    param("bandwidthcontrol")->set(int64_t{1});
    EXPECT_EQ(params.bandwidth, 10);
    EXPECT_EQ(dbl("bandwidth"), 10);
    EXPECT_EQ(params.bandwidthControl, 1);
    EXPECT_FALSE(log.contains("Bandwidth is smaller"));
    EXPECT_EQ(params.restarts, 1);
  }
  // A bandwidth of 0 in fixed mode switches back to automatic with the warning.
  LogCapture log;
  param("bandwidth")->set(0.0);
  EXPECT_EQ(params.bandwidthControl, 2);
  EXPECT_EQ(integer("bandwidthcontrol"), 2);
  EXPECT_TRUE(log.contains("Bandwidth is smaller or equal to zero. Will switch to auto bandwidth mode. Set the "
                           "bandwidth to a positive value to avoid this message."));
  // A changed bandwidth restarts only in fixed mode.
  params.restarts = 0;
  // Bandwidth is 200 while bandwidthcontrol is 2, and no restart follows. The later change to 300
  // comes after switching to mode 1, and it does restart.
  param("bandwidth")->set(200.0);
  EXPECT_EQ(params.restarts, 0);
  param("bandwidthcontrol")->set(int64_t{1});
  EXPECT_EQ(params.restarts, 1);
  param("bandwidth")->set(300.0);
  EXPECT_EQ(params.restarts, 2);
}

TEST_F(SweeperParamsTest, SettlingTcConvertsToInaccuracy) {
  {
    LogCapture log;
    param("settling/tc")->set(5.0);  // equal to the default: nothing happens
    EXPECT_FALSE(log.contains("Deprecated"));
  }
  LogCapture log;
  // The deprecated tc value is converted to settling/inaccuracy. For tc 1 the stored inaccuracy is
  // 0.1, and a clamp is logged next to the deprecation notice. Tc 3 gives exp(−3) ≈ 0.0498, which
  // is stored as is.
  param("settling/tc")->set(1.0);
  EXPECT_EQ(params.settlingInaccuracy, 0.1);
  EXPECT_EQ(dbl("settling/inaccuracy"), 0.1);
  EXPECT_TRUE(log.contains("clamped"));
  EXPECT_TRUE(log.contains("Sweeper: Deprecated usage of tc settling time specification. Use settling/inaccuracy "
                           "instead. Will use first order settling behavior to convert 1tc to 0.1 inaccuracy "
                           "setting."));
  param("settling/tc")->set(3.0);
  EXPECT_DOUBLE_EQ(params.settlingInaccuracy, std::exp(-3.0));
  EXPECT_DOUBLE_EQ(dbl("settling/inaccuracy"), std::exp(-3.0));
}

// With the default order 0, a new inaccuracy leaves settlingTc at 5. After order 2, settlingTc
// follows DemodulatorFilter(2).settlingTcMultiple of the inaccuracy, and the registry's
// settling/tc tracks it.
TEST_F(SweeperParamsTest, InaccuracyGivesSettlingTcOnlyWithAnOrder) {
  param("settling/inaccuracy")->set(0.001);
  EXPECT_EQ(params.settlingTc, 5);
  param("order")->set(int64_t{2});
  EXPECT_DOUBLE_EQ(params.settlingTc, DemodulatorFilter(2).settlingTcMultiple(0.001));
  param("settling/inaccuracy")->set(1e-6);
  EXPECT_DOUBLE_EQ(params.settlingTc, DemodulatorFilter(2).settlingTcMultiple(1e-6));
  EXPECT_DOUBLE_EQ(dbl("settling/tc"), params.settlingTc);
}

// In fixed mode, an order change rescales the bandwidth so the time constant stays the same. It
// also recomputes settlingTc and restarts once.
TEST_F(SweeperParamsTest, OrderChangeKeepsTheTimeConstantInFixedMode) {
  param("bandwidthcontrol")->set(int64_t{1});
  param("order")->set(int64_t{4});
  param("bandwidth")->set(100.0);
  params.restarts = 0;
  param("order")->set(int64_t{8});
  // 100 Hz at order 4 has the time constant of 67.03125 Hz at order 8 (the published filter
  // factors differ from the closed form in the sixth digit).
  EXPECT_NEAR(params.bandwidth, 67.03125, 1e-4);
  EXPECT_EQ(dbl("bandwidth"), params.bandwidth);
  EXPECT_DOUBLE_EQ(params.settlingTc, DemodulatorFilter(8).settlingTcMultiple(0.01));
  EXPECT_EQ(params.restarts, 1);
  // In automatic mode the bandwidth is left alone.
  param("bandwidthcontrol")->set(int64_t{2});
  const double before = params.bandwidth;
  param("order")->set(int64_t{2});
  EXPECT_EQ(params.bandwidth, before);
}

TEST_F(SweeperParamsTest, EmptyDeviceRestartsWithoutBuildingTheList) {
  // A device name rebuilds the list and restarts. An empty name only restarts, giving 2 restarts
  // and 1 build.
  setText("device", "dev1");
  EXPECT_EQ(params.deviceListBuilds, 1);
  setText("device", "");
  EXPECT_EQ(params.deviceListBuilds, 1);
  EXPECT_EQ(params.restarts, 2);
}

}  // namespace
}  // namespace quelmar

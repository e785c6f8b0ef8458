// The data acquisition module's parameter table and reactions on a registry alone: the
// module's hooks only count their calls, so no server is needed.
#include "DataAcquisitionParams.h"

#include "LogCapture.h"
#include "ModuleParamRegistry.h"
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

// The module base's history members; a base so that they exist before the parameters bind them.
struct DaqHistory {
  // Starts at the same value the table gives historylength, 100000, which DefaultsOfANewModule
  // reads back through the registry.
  bool clearHistoryMember = false;
  int64_t historyLengthMember = 100000;
};

// DaqHistory is listed before DataAcquisitionParams because bases are built in declaration order,
// so the two members exist when the parameters' constructor binds references to them.
class DaqParams : public DaqHistory, public DataAcquisitionParams {
 public:
  explicit DaqParams(ModuleParamRegistry& registry)
      : DataAcquisitionParams(registry, clearHistoryMember, historyLengthMember) {}
  // Each counter records how often the matching hook ran, so a test can tell which reactions one
  // set caused without a module or server behind it.
  int restarts = 0;
  int deviceReads = 0;
  int autoBandwidths = 0;
  int bufferCountChanges = 0;
  int periodChanges = 0;
  int frameClockRestarts = 0;
  int forcedTriggers = 0;
  // True until a set of enable to 1 clears it through setFinishedFlag; EnableStartsAndStops
  // watches it go false and back.
  bool finishedFlag = true;
  // readDevice copies this into timeBase, so any accepted device gives the parameters a clock of
  // 60e6 ticks per second.
  double deviceTimeBase = 1.0 / 60e6;

 protected:
  void restartIfRunning() override { ++restarts; }
  void setFinishedFlag(bool finished) override { finishedFlag = finished; }
  // Stands in for reading the device: it sets the clock and deviceFamily 2, which
  // IllFormedDeviceIsRefusedButKept expects after a valid serial.
  void readDevice() override {
    ++deviceReads;
    timeBase = deviceTimeBase;
    deviceFamily = 2;
  }
  void applyAutoBandwidth() override { ++autoBandwidths; }
  void applyBufferCount() override { ++bufferCountChanges; }
  void bufferPeriodChanged() override { ++periodChanges; }
  void restartFrameClock() override { ++frameClockRestarts; }
  void requestForcedTrigger() override { ++forcedTriggers; }
};

class DataAcquisitionParamsTest : public ::testing::Test {
 protected:
  // Names are stored with a leading slash, so every lookup below prepends "/".
  ModuleParamRegistry registry{"dataAcquisitionModule"};
  // Declared after the registry so that, by member order, the registry already exists when the
  // parameters register into it.
  DaqParams params{registry};

  // On an unknown name the failure is recorded and an empty pointer is still returned, so the
  // caller's cast and read go on.
  std::shared_ptr<ModuleParamBase> param(const std::string& name) {
    auto found = registry.find("/" + name);
    EXPECT_TRUE(found) << name;
    return found;
  }
  double dbl(const std::string& name) { return std::dynamic_pointer_cast<ModuleParamDouble>(param(name))->value; }
  int64_t integer(const std::string& name) { return std::dynamic_pointer_cast<ModuleParamInt>(param(name))->value; }
  // A set as the worker applies it: the binding, then the reaction on this thread.
  void setNumber(const std::string& name, double value) {
    // A double parameter takes the value unchanged; any other kind gets it truncated to int64_t,
    // so 5000000000.0 arrives as 5000000000 and only the parameter's own limit brings it down.
    auto p = param(name);
    if (auto d = std::dynamic_pointer_cast<ModuleParamDouble>(p)) {
      d->set(value);
    } else {
      p->set(static_cast<int64_t>(value));
    }
  }
  // Only for string parameters such as device: the cast is not checked.
  void setText(const std::string& name, const std::string& value) {
    std::dynamic_pointer_cast<ModuleParamString>(param(name))->set(value);
  }
};

TEST_F(DataAcquisitionParamsTest, DefaultsOfANewModule) {
  // The whole table, counted so that an added or dropped entry shows here.
  EXPECT_EQ(registry.params().size(), 44u);
  const std::pair<const char*, double> doubles[] = {
      {"buffersize", 1.0},   {"refreshrate", 5.0}, {"spectrum/frequencyspan", 13000.0}, {"level", 0.0},
      {"hysteresis", 0.0},   {"holdoff/time", 0.2}, {"delay", -0.001},                  {"duration", 0.01},
      {"bandwidth", 0.0},    {"pulse/min", 0.0},   {"pulse/max", 0.001}};
  for (const auto& d : doubles) EXPECT_EQ(dbl(d.first), d.second) << d.first;
  const std::pair<const char*, int64_t> ints[] = {
      {"enable", 0},          {"buffercount", 2},      {"flags", 8},           {"clearhistory", 0},
      {"historylength", 100000}, {"endless", 0},       {"triggered", 0},       {"forcetrigger", 0},
      {"awgcontrol", 0},      {"preview", 0},          {"fft/absolute", 0},    {"fft/window", 1},
      {"spectrum/enable", 0}, {"spectrum/autobandwidth", 0}, {"spectrum/overlapped", 1}, {"type", 1},
      {"edge", 1},            {"count", 1},            {"findlevel", 0},       {"holdoff/count", 0},
      {"bits", 1},            {"bitmask", 1},          {"eventcount/mode", 1}, {"grid/mode", 4},
      {"grid/cols", 512},     {"grid/rows", 1},        {"grid/repetitions", 1}, {"grid/rowrepetition", 0},
      {"grid/direction", 0},  {"grid/waterfall", 0},   {"grid/overwrite", 0}};
  for (const auto& d : ints) EXPECT_EQ(integer(d.first), d.second) << d.first;
  // These three report state the module derives, so a set from outside cannot change them.
  for (const char* readOnly : {"buffersize", "buffercount", "triggered"}) {
    EXPECT_TRUE(param(readOnly)->isReadOnly()) << readOnly;
  }
  EXPECT_EQ(params.settings.gridMode, 4);
  EXPECT_EQ(params.settings.signalIndex, 2);
  EXPECT_EQ(params.settings.hwTriggerIndex, 4);
  // Defaults are installed without running the reactions, so no hook fires during construction.
  EXPECT_EQ(params.restarts, 0) << "construction restarts nothing";
}

struct DaqClampCase {
  const char* name;
  double requested;
  double expected;
};

// The limits of the parameter table, and the unsigned bindings (0 .. 4294967295).
const DaqClampCase kClampCases[] = {
    {"grid/cols", 1, 2},         {"grid/cols", 10000000, 8388608}, {"type", 9, 8},
    {"edge", 0, 1},              {"level", 20, 10.0},              {"bits", -1, 0},
    {"count", 5000000000.0, 4294967295.0}, {"grid/rows", 20000, 16381}, {"historylength", 2000000, 1000000},
    {"refreshrate", 1000, 200},  {"spectrum/frequencyspan", 1e9, 6e8}, {"grid/direction", 3, 2},
};

// Each case is read back through the accessor for its kind and compared as a double; count asked
// for 5e9 ends at 4294967295, the top of an unsigned 32-bit binding.
TEST_F(DataAcquisitionParamsTest, ValuesAreClampedToTheirLimits) {
  for (const auto& c : kClampCases) {
    SCOPED_TRACE(c.name);
    setNumber(c.name, c.requested);
    auto p = param(c.name);
    const double got = std::dynamic_pointer_cast<ModuleParamDouble>(p)
                           ? dbl(c.name)
                           : static_cast<double>(integer(c.name));
    EXPECT_EQ(got, c.expected);
  }
}

TEST_F(DataAcquisitionParamsTest, RefreshRateWarnsWithItsOwnTexts) {
  {
    LogCapture log;
    setNumber("refreshrate", 1000);
    EXPECT_EQ(dbl("refreshrate"), 200.0);
    // The framework hands the numbers to the texts already formatted, so ".1f" shows them as streamed.
    EXPECT_TRUE(log.contains("A refresh rate larger than 200 Hz is not beneficial due to large processing load. "
                             "Will clamp refresh rate."))
        << log.text();
  }
  LogCapture log;
  setNumber("refreshrate", 0.05);
  EXPECT_EQ(dbl("refreshrate"), 0.1);
  // The buffer size follows the clamped rate: max(1 / 0.1, 0.1) gives 10 s.
  EXPECT_EQ(dbl("buffersize"), 10.0);
  EXPECT_TRUE(log.contains("A refresh rate smaller than 0.1 Hz is not beneficial due to long refresh times. Will "
                           "clamp refresh rate."))
      << log.text();
}

struct DaqBufferCase {
  const char* name;
  std::vector<std::pair<const char*, double>> sets;
  double buffer;
  int64_t count;
  double delay;
  double duration;
};

// Worked from the buffer rules with margin 0.1 s: size max(1 / rate, 0.1), count
// ceil((|delay| + duration + 0.1) / size) + 1 (at least 2), capacity (count - 1) size - 0.1.
const DaqBufferCase kBufferCases[] = {
    {"refresh 5, duration 2", {{"refreshrate", 5}, {"duration", 2}}, 0.2, 12, -0.001, 2},
    {"refresh 50 stops at the margin", {{"refreshrate", 50}}, 0.1, 3, -0.001, 0.01},
    {"pre-trigger delay reaches back the capacity only", {{"delay", -5}}, 1.0, 2, -0.9, 0.01},
    {"long duration grows the buffers (first fit takes the refresh rate)", {{"duration", 3.5}}, 0.2, 20, -0.001, 3.5},
    {"a delay beyond the buffers is cut", {{"duration", 0.02}, {"delay", -1}}, 0.2, 2, -0.1, 0.02},
};

// For refresh 5 and duration 2, size is 1 / 5 = 0.2 and count ceil((0.001 + 2 + 0.1) / 0.2) + 1 =
// ceil(10.505) + 1 = 12; with the buffer at its default 1.0, capacity is (2 - 1) x 1.0 - 0.1 =
// 0.9, so a delay of -5 becomes -0.9.
TEST(DataAcquisitionBufferRules, SizeCountDelayAndDuration) {
  for (const auto& c : kBufferCases) {
    SCOPED_TRACE(c.name);
    // A fresh registry and parameters per case, so the sets of one case never carry into the next.
    ModuleParamRegistry registry("dataAcquisitionModule");
    DaqParams params(registry);
    for (const auto& set : c.sets) registry.find(std::string("/") + set.first)->set(set.second);
    EXPECT_NEAR(params.bufferSize, c.buffer, 1e-12);
    EXPECT_EQ(params.bufferCount, c.count);
    // The read-only buffercount parameter must mirror the member the rules computed.
    EXPECT_EQ(std::dynamic_pointer_cast<ModuleParamInt>(registry.find("/buffercount"))->value, c.count);
    EXPECT_NEAR(params.settings.delay, c.delay, 1e-12);
    EXPECT_NEAR(params.settings.duration, c.duration, 1e-12);
  }
}

TEST_F(DataAcquisitionParamsTest, BufferCountChangesResizeTheBuffers) {
  // At the default refresh rate 5 the size is 0.2, so count is ceil(2.101 / 0.2) + 1 = 12, the
  // first change and one resize.
  setNumber("duration", 2);
  EXPECT_EQ(params.bufferCount, 12);
  EXPECT_EQ(params.bufferCountChanges, 1);
  // ceil((0.001 + 2.01 + 0.1) / 0.2) + 1 is again 12, so applyBufferCount must not run.
  setNumber("duration", 2.01);
  EXPECT_EQ(params.bufferCountChanges, 1) << "same count, no resize";
  // Only lower bounds, since each duration set may restart the frame clock and report a period
  // change.
  EXPECT_GE(params.frameClockRestarts, 2);
  EXPECT_GE(params.periodChanges, 2);
}

TEST_F(DataAcquisitionParamsTest, AHugeDurationGivesABoundedBufferCount) {
  // The count must stay within 2 and 100000 and the stored duration finite, however large the
  // request.
  setNumber("duration", 1e300);
  EXPECT_GE(params.bufferCount, 2);
  EXPECT_LE(params.bufferCount, 100000);
  EXPECT_TRUE(std::isfinite(params.settings.duration));
}

TEST_F(DataAcquisitionParamsTest, FrequencySpanBelowTheRefreshRateHalvesIt) {
  // Span 4 at refresh rate 5 gives 2, and the buffer rules do not run again.
  const int before = params.periodChanges;
  // A span below the refresh rate sets the rate to half the span: 4 gives 2, and the buffer size
  // keeps its 1.0.
  setNumber("spectrum/frequencyspan", 4);
  EXPECT_EQ(dbl("refreshrate"), 2.0);
  EXPECT_EQ(params.refreshRate, 2.0);
  EXPECT_EQ(params.periodChanges, before);
  EXPECT_EQ(dbl("buffersize"), 1.0);

  // 0.15 asks for 0.075, clamped to 0.1: now the buffer rules run.
  LogCapture log;
  // Half of 0.15 is 0.075, below the 0.1 floor, so the clamp takes over, its warning is logged and
  // the buffers are refitted to 1 / 0.1 = 10 s.
  setNumber("spectrum/frequencyspan", 0.15);
  EXPECT_EQ(dbl("refreshrate"), 0.1);
  EXPECT_EQ(dbl("buffersize"), 10.0);
  EXPECT_GT(params.periodChanges, before);
  EXPECT_TRUE(log.contains("A refresh rate smaller than 0.1 Hz")) << log.text();
}

TEST_F(DataAcquisitionParamsTest, FlagsAlwaysDetectSampleLoss) {
  {
    LogCapture log;
    // Value 8 is always added: 3 becomes 3 | 8 = 11, and each unsupported bit of 3 is warned about
    // twice for this one set.
    setNumber("flags", 3);
    EXPECT_EQ(integer("flags"), 11);
    EXPECT_EQ(params.flags, 11u);
    EXPECT_EQ(log.count("Flag 'align' (2) is not supported by dataAcquisitionModule and will be ignored."), 2u);
    EXPECT_EQ(log.count("Flag 'fill' (1) is not supported by dataAcquisitionModule and will be ignored."), 2u);
  }
  LogCapture log;
  // 4 | 8 = 12, and bit 4 brings no warning.
  setNumber("flags", 4);
  EXPECT_EQ(integer("flags"), 12);
  EXPECT_FALSE(log.contains("is not supported")) << log.text();
}

TEST_F(DataAcquisitionParamsTest, IllFormedDeviceIsRefusedButKept) {
  // The serial is stored before it is checked and refused, so the member keeps "abc" and
  // readDevice is skipped.
  expectThrowWith<QMAPIException>([&] { setText("device", "abc"); }, "Device serial 'abc' is ill formed");
  EXPECT_EQ(params.device, "abc");
  EXPECT_EQ(params.deviceReads, 0);
  setText("device", "dev8");
  EXPECT_EQ(params.deviceReads, 1);
  EXPECT_EQ(params.deviceFamily, 2);
}

TEST_F(DataAcquisitionParamsTest, ADeviceClockRechecksTheDuration) {
  // Accepted while no clock was known; at 1/60e6 s per tick 512 columns need 8.53 us.
  setNumber("duration", 0);
  EXPECT_EQ(params.settings.duration, 0.0);
  LogCapture log;
  // Reading the device brings the clock, and the duration is raised to the default 512 columns of
  // one tick each: 512 / 60e6 s, about 8.53 us, with a warning.
  setText("device", "dev8");
  EXPECT_NEAR(params.settings.duration, 512.0 / 60e6, 1e-18);
  EXPECT_NEAR(dbl("duration"), 512.0 / 60e6, 1e-18);
  EXPECT_TRUE(log.contains("Duration must not be smaller or equal to zero")) << log.text();
}

TEST_F(DataAcquisitionParamsTest, SwitchesThatResetThemselves) {
  // Acts once through requestForcedTrigger, then reads back 0 so a further set of 1 acts again.
  setNumber("forcetrigger", 1);
  EXPECT_EQ(integer("forcetrigger"), 0);
  EXPECT_EQ(params.forcedTriggers, 1);

  // Auto bandwidth acts once and resets likewise, and also restarts a running module.
  setNumber("spectrum/autobandwidth", 1);
  EXPECT_EQ(integer("spectrum/autobandwidth"), 0);
  EXPECT_FALSE(params.autoBandwidth);
  EXPECT_EQ(params.autoBandwidths, 1);
  EXPECT_EQ(params.restarts, 1);

  // Turning waterfall on forces row repetition to 1, and it stays 1 while waterfall is on.
  setNumber("grid/waterfall", 1);
  EXPECT_EQ(integer("grid/rowrepetition"), 1);
  setNumber("grid/rowrepetition", 0);
  EXPECT_EQ(integer("grid/rowrepetition"), 1) << "waterfall keeps row repetition";
}

TEST_F(DataAcquisitionParamsTest, EnableStartsAndStops) {
  // Enabling clears the finished flag and restarts; disabling only sets the flag again.
  setNumber("enable", 1);
  EXPECT_FALSE(params.finishedFlag);
  EXPECT_EQ(params.restarts, 1);
  setNumber("enable", 0);
  EXPECT_TRUE(params.finishedFlag);
}

TEST_F(DataAcquisitionParamsTest, WindowsNamingNoKindAreReverted) {
  setNumber("fft/window", 16);
  EXPECT_EQ(params.fftWindow, 16);
  LogCapture log;
  // Each rejected value puts back the last accepted window, 16, in both the parameter and the
  // member, with one log line per rejection.
  for (int64_t bad : {4, 15, 19, 1000}) {
    setNumber("fft/window", static_cast<double>(bad));
    EXPECT_EQ(integer("fft/window"), 16) << bad;
    EXPECT_EQ(params.fftWindow, 16) << bad;
  }
  EXPECT_EQ(log.count("names no window kind"), 4u) << log.text();
}

TEST_F(DataAcquisitionParamsTest, HysteresisFollowsTheEdgesOfThatMoment) {
  // With edge 3 both hysteresis values are set: rising -0.5, falling 0.5.
  setNumber("edge", 3);
  setNumber("hysteresis", 0.5);
  EXPECT_EQ(params.settings.risingHysteresis, -0.5);
  EXPECT_EQ(params.settings.fallingHysteresis, 0.5);
  setNumber("edge", 2);
  EXPECT_EQ(params.settings.risingHysteresis, -0.5) << "edge alone does not recompute";
  // The hysteresis set recomputes with edge 2 in force: rising 0.0, falling 0.25.
  setNumber("hysteresis", 0.25);
  EXPECT_EQ(params.settings.risingHysteresis, 0.0);
  EXPECT_EQ(params.settings.fallingHysteresis, 0.25);
}

TEST_F(DataAcquisitionParamsTest, ExactModeColumnsFollowTheSampleSpacing) {
  params.timeBase = 1.0 / 60e6;
  params.sampleSpacingKnown = true;
  params.sampleSpacing = 500;
  // With a known spacing the duration is columns x spacing x tick: 256 x 500 / 60e6 s, about 2.13
  // ms, and the module is restarted once.
  setNumber("grid/cols", 256);
  EXPECT_NEAR(params.settings.duration, 256.0 * 500.0 / 60e6, 1e-15);
  EXPECT_EQ(params.restarts, 1);
  // Another mode forgets the spacing.
  setNumber("grid/mode", 2);
  EXPECT_FALSE(params.sampleSpacingKnown);
}

}  // namespace
}  // namespace quelmar

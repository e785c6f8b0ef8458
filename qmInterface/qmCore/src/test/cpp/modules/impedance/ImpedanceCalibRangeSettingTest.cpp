// Putting the simulated LQ and PX2 analysers into a calibration range: the server's
// write log is the oracle for what reaches the device, and in which order.
#include "ImpedanceTestRig.h"

#include "DeviceFamily.h"
#include "ImpedanceCalibration.h"
#include "LogCapture.h"
#include "QMException.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

namespace quelmar {
namespace impl {
// Named: anonymous names must be unique across the unity batches of the test program.
namespace range_setting_test {
namespace {

using test::ImpedanceRig;
using test::LogCapture;
using test::LoggedWrite;

constexpr double kInf = std::numeric_limits<double>::infinity();

CalibRange makeRange(float voltageRange, float currentRange, float currentInputRange = 0.5f) {
  CalibRange range;
  range.voltageRange = voltageRange;
  range.currentRange = currentRange;
  range.currentInputRange = currentInputRange;
  return range;
}

std::vector<std::string> paths(const std::vector<LoggedWrite>& writes) {
  std::vector<std::string> out;
  for (const auto& w : writes) out.push_back(w.path);
  return out;
}

double loggedValue(const LoggedWrite& w) { return std::stod(w.value); }

// Ranges are floats on the device side, so the expected amplitudes carry their
// rounding. Made with numpy: min(A0, h * (s + R) * float32(I), h * float32(V) * (s + R) / R)
// with (h, s) = (0.9, 100) for LQ and (0.5, 50) for PX2, the last term left out for
// R = 0 and taken as h * float32(V) for an infinite R.
struct BoundCase {
  const char* name;
  float voltageRange;
  float currentRange;
  double deviceAmplitude;
  double resistance;
  double amplitude;
};

const BoundCase kLqBounds[] = {
    {"short: current term", 3, 0.01f, 1, 0, 0.8999999798834324},
    {"1 kOhm load: device amplitude", 3, 0.01f, 1, 1000, 1},
    {"open: device amplitude", 3, 0.01f, 1, 1e18, 1},
    {"10 Ohm load: current term", 1, 0.001f, 1, 10, 0.09900000470224768},
    {"1 kOhm load: voltage term", 0.1f, 0.01f, 1, 1000, 0.09900000147521497},
    {"short: small device amplitude", 3, 0.01f, 0.2, 0, 0.2},
    {"infinite load: voltage term", 0.3f, 0.01f, 1, kInf, 0.27000001072883606},
};

const BoundCase kPx2Bounds[] = {
    {"short: current term", 3, 0.01f, 1, 0, 0.24999999441206455},
    {"1 kOhm load: voltage term", 0.1f, 0.1f, 1, 1000, 0.052500000782310964},
    {"10 Ohm load: current term", 1, 0.001f, 1, 10, 0.03000000142492354},
    {"open: device amplitude", 3, 0.01f, 0.7, 1e18, 0.7},
};

void expectRelative(double actual, double expected) { EXPECT_NEAR(actual, expected, 1e-12 * std::fabs(expected)); }

TEST(ImpedanceCalibRangeSetting, LqRangesAndBoundedAmplitude) {
  ImpedanceRig<> rig(test::impedanceScript("LQ"));
  auto& a = *rig.access;
  rig.chooseDevice();
  a.setModeOnly(SOL);
  // Amplitude channel 1: the templates must take the module's channel, not 0.
  a.setDriveChannels(0, 1);
  for (const auto& c : kLqBounds) {
    SCOPED_TRACE(c.name);
    a.connection().setDouble("/dev1/sigouts/0/amplitudes/1", c.deviceAmplitude);
    const std::size_t mark = rig.frameCount();
    const double amplitude = a.applyCalibRange(makeRange(c.voltageRange, c.currentRange), c.resistance);
    expectRelative(amplitude, c.amplitude);
    const auto writes = rig.writes(mark);
    ASSERT_EQ(paths(writes), (std::vector<std::string>{"/dev1/currins/0/range", "/dev1/sigins/0/range",
                                                       "/dev1/sigouts/0/amplitudes/1", "/dev1/sigouts/0/range"}));
    expectRelative(loggedValue(writes[0]), c.currentRange);
    expectRelative(loggedValue(writes[1]), c.voltageRange);
    expectRelative(loggedValue(writes[2]), c.amplitude);
    expectRelative(loggedValue(writes[3]), c.amplitude / 0.9);
    // What the summary of the trace reports.
    EXPECT_EQ(a.currentRangeUsed(), 0.5f);
    EXPECT_EQ(a.voltageRangeUsed(), c.voltageRange);
  }
}

TEST(ImpedanceCalibRangeSetting, LqExamplesInPlainNumbers) {
  // The short and the 10 Ohm load of the LQ, to the precision of the float ranges.
  ImpedanceRig<> rig(test::impedanceScript("LQ"));
  auto& a = *rig.access;
  rig.chooseDevice();
  a.setModeOnly(SOL);
  a.setDriveChannels(0, 0);
  a.connection().setDouble("/dev1/sigouts/0/amplitudes/0", 1.0);
  std::size_t mark = rig.frameCount();
  EXPECT_NEAR(a.applyCalibRange(makeRange(3, 0.01f), 0), 0.9, 1e-7);
  auto writes = rig.writes(mark);
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_NEAR(loggedValue(writes[2]), 0.9, 1e-7);
  EXPECT_NEAR(loggedValue(writes[3]), 1.0, 1e-7);

  a.connection().setDouble("/dev1/sigouts/0/amplitudes/0", 1.0);
  mark = rig.frameCount();
  EXPECT_NEAR(a.applyCalibRange(makeRange(1, 0.001f), 10), 0.099, 1e-8);
  writes = rig.writes(mark);
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_NEAR(loggedValue(writes[2]), 0.099, 1e-8);
  EXPECT_NEAR(loggedValue(writes[3]), 0.11, 1e-8);
}

TEST(ImpedanceCalibRangeSetting, Px2RangesAndBoundedAmplitude) {
  ImpedanceRig<> rig(test::impedanceScript("PX2"));
  auto& a = *rig.access;
  rig.chooseDevice();
  ASSERT_EQ(a.deviceFamily(), PX2);
  a.setModeOnly(SOL);
  a.setDriveChannels(0, 0);
  for (const auto& c : kPx2Bounds) {
    SCOPED_TRACE(c.name);
    a.connection().setDouble("/dev1/sigouts/0/amplitudes/0", c.deviceAmplitude);
    // The amplifier is at the range's gains and offset already: no amplifier write.
    const std::size_t mark = rig.frameCount();
    const double amplitude = a.applyCalibRange(makeRange(c.voltageRange, c.currentRange, 0.25f), c.resistance);
    expectRelative(amplitude, c.amplitude);
    const auto writes = rig.writes(mark);
    ASSERT_EQ(paths(writes), (std::vector<std::string>{"/dev1/sigins/0/range", "/dev1/sigins/1/range",
                                                       "/dev1/sigouts/0/amplitudes/0"}));
    // On PX2 input 0 carries the current through the amplifier.
    expectRelative(loggedValue(writes[0]), 0.25f);
    expectRelative(loggedValue(writes[1]), c.voltageRange);
    expectRelative(loggedValue(writes[2]), c.amplitude);
    EXPECT_EQ(a.currentRangeUsed(), 0.25f);
    EXPECT_EQ(a.voltageRangeUsed(), c.voltageRange);
  }
}

// The amplifier reads as the fake PX2 starts: gains 1 and 1, offset 0.
struct AmplifierCase {
  const char* name;
  int64_t currentGain;
  int64_t voltageGain;
  double offset;
  std::vector<std::string> amplifierWrites;
  bool offsetLine;
};

const AmplifierCase kAmplifierCases[] = {
    {"unchanged", 1, 1, 0.0, {}, false},
    {"offset within 1e-7", 1, 1, 5e-8, {}, false},
    {"offset beyond 1e-7", 1, 1, 2e-7, {"/dev1/zctrls/0/tamp/0/offset"}, true},
    {"current gain", 1000, 1, 0.0, {"/dev1/zctrls/0/tamp/0/currentgain"}, false},
    {"all three",
     100,
     10,
     -0.01,
     {"/dev1/zctrls/0/tamp/0/currentgain", "/dev1/zctrls/0/tamp/0/voltagegain", "/dev1/zctrls/0/tamp/0/offset"},
     true},
};

TEST(ImpedanceCalibRangeSetting, Px2AmplifierWritesOnlyWhatDiffers) {
  for (const auto& c : kAmplifierCases) {
    SCOPED_TRACE(c.name);
    ImpedanceRig<> rig(test::impedanceScript("PX2"));
    auto& a = *rig.access;
    rig.chooseDevice();
    a.setModeOnly(SOL);
    CalibRange range = makeRange(1, 0.01f);
    range.taCurrentGain = c.currentGain;
    range.taVoltageGain = c.voltageGain;
    range.taOffset = c.offset;
    const std::size_t mark = rig.frameCount();
    LogCapture log(logging::status);
    a.applyCalibRange(range, 0);
    std::vector<std::string> expected = c.amplifierWrites;
    for (const char* p : {"/dev1/sigins/0/range", "/dev1/sigins/1/range", "/dev1/sigouts/0/amplitudes/0"}) {
      expected.push_back(p);
    }
    const auto writes = rig.writes(mark);
    EXPECT_EQ(paths(writes), expected);
    for (const auto& w : writes) {
      if (w.path == "/dev1/zctrls/0/tamp/0/currentgain") {
        EXPECT_EQ(w.value, std::to_string(c.currentGain));
      } else if (w.path == "/dev1/zctrls/0/tamp/0/voltagegain") {
        EXPECT_EQ(w.value, std::to_string(c.voltageGain));
      } else if (w.path == "/dev1/zctrls/0/tamp/0/offset") {
        EXPECT_DOUBLE_EQ(loggedValue(w), c.offset);
      }
    }
    EXPECT_EQ(log.count(logging::status, "Changed TA offset from "), c.offsetLine ? 1u : 0u);
    // Each amplifier setting is read once, changed or not.
    std::size_t amplifierReads = 0;
    const auto frames = rig.server->frames();
    for (std::size_t i = mark; i < frames.size(); ++i) {
      if (frames[i].decoded.get<std::string>("request", "") == "get" &&
          frames[i].decoded.get<std::string>("path", "").find("/zctrls/0/tamp/0/") != std::string::npos) {
        ++amplifierReads;
      }
    }
    EXPECT_EQ(amplifierReads, 3u);
  }
}

TEST(ImpedanceCalibRangeSetting, InternalModeStartsFromFixedAmplitude) {
  for (const char* personality : {"LQ", "PX2"}) {
    SCOPED_TRACE(personality);
    ImpedanceRig<> rig(test::impedanceScript(personality));
    auto& a = *rig.access;
    rig.chooseDevice();
    a.setModeOnly(INTERNAL);
    a.connection().setDouble("/dev1/sigouts/0/amplitudes/0", 1.5);
    LogCapture log(logging::status);
    // An open leaves the amplitude at its start: 0.3 V, not the device's 1.5 V.
    EXPECT_EQ(a.applyCalibRange(makeRange(3, 0.01f), 1e18), 0.3);
    EXPECT_EQ(log.count(logging::status, "Current input range set to "), 1u);
  }
}

TEST(ImpedanceCalibRangeSetting, UserModesWriteNoRangeLine) {
  ImpedanceRig<> rig(test::impedanceScript("LQ"));
  auto& a = *rig.access;
  rig.chooseDevice();
  a.setModeOnly(SOL);
  LogCapture log(logging::status);
  a.applyCalibRange(makeRange(3, 0.01f), 0);
  EXPECT_EQ(log.count(logging::status, "Current input range set to "), 0u);
}

struct FamilyCase {
  const char* name;
  int family;
  logging::severity_level level;
  const char* line;
};

const FamilyCase kUnsupportedFamilies[] = {
    {"VRZ", VRZ, logging::warning, "Impedance Analyzer not implemented for VRZ device family."},
    {"TORVA", TORVA, logging::error, "Illegal device type."},
    {"none", 0, logging::error, "Illegal device type."},
};

TEST(ImpedanceCalibRangeSetting, UnsupportedFamilyLeavesDeviceAlone) {
  ImpedanceRig<> rig(test::impedanceScript("LQ"));
  auto& a = *rig.access;
  rig.chooseDevice();
  a.setModeOnly(SOL);
  a.connection().setDouble("/dev1/sigouts/0/amplitudes/0", 0.75);
  for (const auto& c : kUnsupportedFamilies) {
    SCOPED_TRACE(c.name);
    a.setDeviceFamilyOnly(c.family);
    const std::size_t mark = rig.frameCount();
    LogCapture log;
    EXPECT_EQ(a.applyCalibRange(makeRange(3, 0.01f), 0), 0.75);
    EXPECT_TRUE(rig.writes(mark).empty());
    EXPECT_EQ(log.count(c.level, c.line), 1u);
  }
}

TEST(ImpedanceCalibRangeSetting, InvalidReferenceResistanceWritesNothing) {
  // A negative or NaN reference would make the bound negative or NaN; it must not
  // reach the signal output.
  ImpedanceRig<> rig(test::impedanceScript("LQ"));
  auto& a = *rig.access;
  rig.chooseDevice();
  a.setModeOnly(SOL);
  for (double r : {-50.0, -100.0, -1e-3, std::nan("")}) {
    SCOPED_TRACE(r);
    const std::size_t mark = rig.frameCount();
    test::expectThrowWith<QMException>([&] { a.applyCalibRange(makeRange(3, 0.01f), r); },
                                       "Invalid reference resistance");
    EXPECT_TRUE(rig.writes(mark).empty());
  }
}

TEST(ImpedanceCalibRangeSetting, DeviceErrorPassesAndEarlierWritesStay) {
  // The first write of the voltage range fails: the current range written before it stays.
  const std::string rules =
      R"([{"path": "/dev1/sigins/0/range", "set": true, "nth": 1, "action": "error", "status": 32768}])";
  ImpedanceRig<> rig(test::impedanceScript("LQ", "", rules));
  auto& a = *rig.access;
  rig.chooseDevice();
  a.setModeOnly(SOL);
  const std::size_t mark = rig.frameCount();
  EXPECT_THROW(a.applyCalibRange(makeRange(3, 0.0001f), 0), QMException);
  const auto writes = rig.writes(mark);
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes[0].path, "/dev1/currins/0/range");
  for (const auto& w : writes) EXPECT_NE(w.path, "/dev1/sigouts/0/amplitudes/0");
  EXPECT_NEAR(a.connection().getDouble("/dev1/currins/0/range"), 0.0001, 1e-9);
}

}  // namespace
}  // namespace range_setting_test
}  // namespace impl
}  // namespace quelmar

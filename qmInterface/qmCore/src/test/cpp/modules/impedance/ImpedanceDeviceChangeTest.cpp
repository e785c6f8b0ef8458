// What choosing a device sets up, against the fake server's LQ and PX2 analysers:
// family, board revision, range tables, sweep limits and the expected steps.
#include "ImpedanceTestRig.h"

#include "DeviceFamily.h"
#include "ImpedanceCalibration.h"
#include "LogCapture.h"
#include "QMException.h"

#include <gtest/gtest.h>

#include <string>

namespace quelmar {
namespace impl {
namespace {

using test::ImpedanceRig;
using test::LogCapture;

// personality chooses the fake analyser and deviceKeys is a JSON fragment added to its script; the
// remaining fields are the family, maximum frequency and sweep start and stop expected after
// choosing the device.
struct DeviceCase {
  const char* name;
  const char* personality;
  const char* deviceKeys;
  int family;
  double maxFrequency;
  double start;
  double stop;
};

// The LQ stops at 10 MHz or its own maximum, whichever is lower; a PX2 always sweeps
// 1 kHz to 100 MHz.
const DeviceCase kDeviceCases[] = {
    {"LQ of 5 MHz", "LQ", R"(, "values": {"system/properties/maxfreq": 5e6})", LQ, 5e6, 80, 5e6},
    {"LQ of 500 MHz", "LQ", R"(, "values": {"system/properties/maxfreq": 5e8})", LQ, 5e8, 80, 1e7},
    {"PX2 of 1 kHz", "PX2", R"(, "values": {"system/properties/maxfreq": 1000})", PX2, 1000, 1000, 1e8},
    {"PX2 of 100 MHz", "PX2", R"(, "values": {"system/properties/maxfreq": 1e8})", PX2, 1e8, 1000, 1e8},
};

// Start and stop must agree between the parameter nodes and the module's own values; the sample
// count defaults to 201, and both the user and internal tables are filled.
TEST(ImpedanceDeviceChange, FamilyDefaults) {
  for (const auto& c : kDeviceCases) {
    SCOPED_TRACE(c.name);
    ImpedanceRig<> rig(test::impedanceScript(c.personality, c.deviceKeys));
    auto& a = *rig.access;
    rig.chooseDevice();
    EXPECT_EQ(a.deviceFamily(), c.family);
    EXPECT_EQ(a.maxFrequency(), c.maxFrequency);
    EXPECT_EQ(a.dbl("freq/start"), c.start);
    EXPECT_EQ(a.dbl("freq/stop"), c.stop);
    EXPECT_EQ(a.freqStart(), c.start);
    EXPECT_EQ(a.freqStop(), c.stop);
    EXPECT_EQ(a.integer("freq/samplecount"), 201);
    EXPECT_EQ(a.sampleCount(), 201);
    EXPECT_FALSE(a.ranges().userRanges.empty());
    EXPECT_FALSE(a.ranges().internalRanges.empty());
  }
}

TEST(ImpedanceDeviceChange, LqBoardRevisionIsRead) {
  ImpedanceRig<> rig(test::impedanceScript("LQ", R"(, "impedance": {"boardRevision": "1.3.1"})"));
  rig.chooseDevice();
  EXPECT_EQ(rig.access->boardRevision(), "1.3.1");
}

// The PX2 must neither show a revision nor send any frame whose path contains boardrevisions, even
// though its script offers one.
TEST(ImpedanceDeviceChange, Px2BoardRevisionIsNotRead) {
  ImpedanceRig<> rig(test::impedanceScript("PX2", R"(, "impedance": {"boardRevision": "7.7"})"));
  rig.chooseDevice();
  EXPECT_EQ(rig.access->boardRevision(), "");
  for (const auto& frame : rig.server->frames()) {
    EXPECT_EQ(frame.decoded.get<std::string>("path", "").find("boardrevisions"), std::string::npos);
  }
}

// In INTERNAL mode the expected status depends on the family, so it is recomputed when the device
// is chosen: 13 before any device, 5 for a PX2.
TEST(ImpedanceDeviceChange, ExpectedStatusFollowsTheFamily) {
  ImpedanceRig<> rig(test::impedanceScript("PX2"));
  auto& a = *rig.access;
  a.setInt("mode", INTERNAL);  // no device yet: family 0 counts as not PX2
  EXPECT_EQ(a.integer("expectedstatus"), 13);
  rig.chooseDevice();
  EXPECT_EQ(a.integer("expectedstatus"), 5);
}

// A device text that differs only in case still clears the completed steps, while the family stays
// LQ.
TEST(ImpedanceDeviceChange, AnyDeviceChangeClearsCompletedSteps) {
  ImpedanceRig<> rig(test::impedanceScript("LQ"));
  auto& a = *rig.access;
  rig.chooseDevice();
  a.completedSteps() = 7;
  a.setText("device", "DEV1");  // the same device by another text
  EXPECT_EQ(a.completedSteps(), 0u);
  EXPECT_EQ(a.deviceFamily(), LQ);
}

// An empty device text clears only the completed steps; family, revision, tables and the LQ's
// maximum frequency stay as set by dev1.
TEST(ImpedanceDeviceChange, EmptyDeviceKeepsFamilyAndTables) {
  ImpedanceRig<> rig(test::impedanceScript("LQ", R"(, "impedance": {"boardRevision": "1.3"})"));
  auto& a = *rig.access;
  rig.chooseDevice();
  const auto userRows = a.ranges().userRanges.size();
  const auto internalRows = a.ranges().internalRanges.size();
  a.completedSteps() = 3;
  a.setText("device", "");
  EXPECT_EQ(a.completedSteps(), 0u);
  EXPECT_EQ(a.deviceFamily(), LQ);
  EXPECT_EQ(a.boardRevision(), "1.3");
  EXPECT_EQ(a.ranges().userRanges.size(), userRows);
  EXPECT_EQ(a.ranges().internalRanges.size(), internalRows);
  EXPECT_EQ(a.maxFrequency(), 5e6);
}

// For a device the server lacks, the exception reaches the caller of setText; the steps are
// cleared and the family remains 0.
TEST(ImpedanceDeviceChange, AFailedReadIsReportedToTheSetter) {
  ImpedanceRig<> rig(test::impedanceScript("LQ"));
  auto& a = *rig.access;
  a.completedSteps() = 1;
  // dev2 does not exist: the type read fails and the set reports it.
  EXPECT_THROW(a.setText("device", "dev2"), QMException);
  EXPECT_EQ(a.completedSteps(), 0u);
  EXPECT_EQ(a.deviceFamily(), 0);
}

TEST(ImpedanceDeviceChange, UnknownFamilyLogsTwiceAndUsesTheDefaultSweep) {
  ImpedanceRig<> rig(test::impedanceScript("LQ", R"(, "devtype": "OXLT")"));
  auto& a = *rig.access;
  // Capturing from debug level up makes sure the error entries are all counted.
  LogCapture log(logging::debug);
  rig.chooseDevice();
  EXPECT_EQ(log.count(logging::error, "Illegal device type"), 2u);
  // An unknown type falls back to a 1 kHz to 100 MHz sweep, the same as a PX2.
  EXPECT_EQ(a.dbl("freq/start"), 1000);
  EXPECT_EQ(a.dbl("freq/stop"), 1e8);
}

}  // namespace
}  // namespace impl
}  // namespace quelmar

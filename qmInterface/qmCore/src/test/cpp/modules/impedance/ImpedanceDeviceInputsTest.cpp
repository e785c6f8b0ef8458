// How the module follows the impedance unit of its device in every pass: the terminal
// mode (with the matching default of the load of step 2) and the input selections; a
// device that does not answer is reported once and changes nothing.
#include "ImpedanceTestRig.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace quelmar {
namespace impl {
namespace {

using test::ImpedanceRig;
using test::LogCapture;

TEST(ImpedanceDeviceInputs, TwoTerminalModeSwitchesTheDefaultLoad) {
  ImpedanceRig<> rig(test::impedanceScript("LQ"));
  auto& a = *rig.access;
  rig.chooseDevice();
  a.syncDeviceInputs();
  struct Step {
    const char* name;
    double loadBefore;
    int64_t deviceMode;
    double loadAfter;
    uint64_t completedAfter;
  } steps[] = {
      {"to two-terminal with the 1 kOhm default", 1000, 1, 100000, 3},
      {"back to four-terminal with the 100 kOhm default", 100000, 0, 1000, 3},
      {"a user value stays in two-terminal mode", 2000, 1, 2000, 7},
      {"and in four-terminal mode", 2000, 0, 2000, 7},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    a.setDouble("loads/2/r", s.loadBefore);
    a.completedSteps() = 7;
    a.connection().setInt("/dev1/imps/0/mode", s.deviceMode);
    a.syncDeviceInputs();
    EXPECT_EQ(a.deviceImpedanceMode(), s.deviceMode);
    EXPECT_EQ(a.dbl("loads/2/r"), s.loadAfter);
    EXPECT_EQ(a.loads()[2].first, s.loadAfter);
    EXPECT_EQ(a.completedSteps(), s.completedAfter);
  }
}

TEST(ImpedanceDeviceInputs, InputSelectionsAreRead) {
  ImpedanceRig<> rig(test::impedanceScript("LQ"));
  auto& a = *rig.access;
  rig.chooseDevice();
  a.connection().setInt("/dev1/imps/0/voltage/inputselect", 9);
  a.connection().setInt("/dev1/imps/0/current/inputselect", 8);
  a.syncDeviceInputs();
  EXPECT_EQ(a.voltageInputSelect(), 9u);
  EXPECT_EQ(a.currentInputSelect(), 8u);
}

TEST(ImpedanceDeviceInputs, NothingIsReadWithoutDevice) {
  ImpedanceRig<> rig(test::impedanceScript("LQ"));
  const std::size_t mark = rig.frameCount();
  rig.access->syncDeviceInputs();
  EXPECT_EQ(rig.frameCount(), mark);
}

// A failed read used to end the module's worker; now it keeps its values and warns once
// per outage.
TEST(ImpedanceDeviceInputs, AFailedReadWarnsOnceAndKeepsTheValues) {
  ImpedanceRig<> rig(test::impedanceScript(
      "LQ", R"(, "values": {"imps/0/current/inputselect": 8})",
      R"([{"path": "/dev1/imps/0/current/inputselect", "read": true, "action": "error", "status": 32768,)"
      R"( "times": 3}])"));
  auto& a = *rig.access;
  rig.chooseDevice();
  a.connection().setInt("/dev1/imps/0/voltage/inputselect", 9);
  LogCapture log(logging::warning);
  for (int i = 0; i < 3; ++i) EXPECT_NO_THROW(a.syncDeviceInputs());
  EXPECT_EQ(log.count(logging::warning, "Could not access device in impedance module"), 1u);
  EXPECT_EQ(a.currentInputSelect(), 0u);  // the value of the last successful read
  EXPECT_EQ(a.voltageInputSelect(), 9u);  // read before the failing one
  a.syncDeviceInputs();                   // the device answers again
  EXPECT_EQ(a.currentInputSelect(), 8u);
}

TEST(ImpedanceDeviceInputs, AFailingDeviceDoesNotStopTheRunLoop) {
  ImpedanceRig<> rig(test::impedanceScript(
      "LQ", "", R"([{"path": "/dev1/imps/0/mode", "read": true, "action": "error", "status": 32768}])"));
  auto& a = *rig.access;
  rig.chooseDevice();
  a.setFinished(false);
  a.setInt("save", 1);
  for (int i = 0; i < 2; ++i) EXPECT_NO_THROW(a.run());
  EXPECT_EQ(a.runState(), IDLE);
  EXPECT_EQ(a.integer("save"), 0);
}

}  // namespace
}  // namespace impl
}  // namespace quelmar

// The impedance-unit settings that must stay the same over a compensation, against the
// simulated LQ: the server's write log shows what is put back.
#include "ImpedanceTestRig.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelmar {
namespace impl {
namespace {

using test::ImpedanceRig;
using test::LogCapture;

// Header texts that the check puts in front of one line per changed setting. kReset is used when
// values are written back, kInvalid when the calibration data are dropped instead.
const std::string kReset = "Reseted following parameters as they were changed between compensation steps:";
const std::string kInvalid = "Calibration data were invalidated as some settings changed during compensation.";
const std::string kCableLine = "\nPlease do not change the cable length during compensation.";

// The LQ script starts with a cable length of 3. The snapshot is taken after the device is chosen,
// so every test compares against these device values.
class ImpedanceSettingsCheckTest : public ::testing::Test {
 protected:
  ImpedanceSettingsCheckTest()
      : rig(test::impedanceScript("LQ", R"(, "values": {"system/impedance/calib/cablelength": 3})")),
        a(*rig.access) {
    rig.chooseDevice();
    a.snapshot();
  }

  /// Writes value to the device's node as another client would.
  void change(const std::string& node, int64_t value) { a.connection().setInt("/dev1/" + node, value); }


  ImpedanceRig<> rig;
  ImpedanceTestAccess& a;
};

// The snapshot reads the scripted cable length 3 and the default zero and false values of the
// other settings.
TEST_F(ImpedanceSettingsCheckTest, SnapshotHoldsTheDeviceValues) {
  EXPECT_EQ(a.settings().cableLength, 3);
  EXPECT_EQ(a.settings().impedanceMode, 0);
  EXPECT_FALSE(a.settings().voltageInverted);
}

// For both reset values, an unchanged device gives false, no server writes and no messages.
TEST_F(ImpedanceSettingsCheckTest, NothingChangedWritesNothing) {
  for (bool reset : {true, false}) {
    SCOPED_TRACE(reset);
    const std::size_t mark = rig.frameCount();
    EXPECT_FALSE(a.checkSettings(reset));
    EXPECT_TRUE(rig.writes(mark).empty());
    EXPECT_TRUE(a.status().messages.empty());
  }
}

// With reset true and no completed steps, the snapshot value 3 is written back once. The reset
// message is appended after the earlier message and logged once, and the check returns false.
TEST_F(ImpedanceSettingsCheckTest, ChangedCableLengthIsPutBack) {
  change("system/impedance/calib/cablelength", 1);
  appendMessage(a.status().messages, kImpedanceInfo, "earlier");
  const std::size_t mark = rig.frameCount();
  LogCapture log(logging::status);
  EXPECT_FALSE(a.checkSettings(true));
  const auto writes = rig.writes(mark);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].path, "/dev1/system/impedance/calib/cablelength");
  EXPECT_EQ(writes[0].value, "3");
  EXPECT_EQ(a.messageTexts(), (std::vector<std::string>{"earlier", kReset + kCableLine}));
  EXPECT_EQ(log.count(logging::status, kReset), 1u);
  // Put back: a second check finds nothing.
  EXPECT_FALSE(a.checkSettings(false));
}

// After completed steps, the check returns true, writes nothing and replaces the earlier messages
// with the invalidation text. It also clears the completed steps to 0.
TEST_F(ImpedanceSettingsCheckTest, ChangedCableLengthInvalidatesAfterAStep) {
  change("system/impedance/calib/cablelength", 1);
  appendMessage(a.status().messages, kImpedanceInfo, "earlier");
  a.completedSteps() = 3;
  const std::size_t mark = rig.frameCount();
  EXPECT_TRUE(a.checkSettings(false));
  EXPECT_TRUE(rig.writes(mark).empty());
  EXPECT_EQ(a.messageTexts(), std::vector<std::string>{kInvalid + kCableLine});
  EXPECT_EQ(a.completedSteps(), 0u);
}

// The message lines follow the check's table order, which puts autoranging before the current
// input, whatever order the changes were made in.
TEST_F(ImpedanceSettingsCheckTest, TwoChangesGiveTwoLinesInTableOrder) {
  change("imps/0/current/inputselect", 9);
  // Writes the opposite of the snapshot's value, so it differs whatever the device started with.
  change("imps/0/auto/inputrange", a.settings().autoInputRange == 0 ? 1 : 0);
  EXPECT_TRUE(a.checkSettings(false));
  EXPECT_EQ(a.messageTexts(), std::vector<std::string>{kInvalid +
                                                      "\nPlease do not enable or disable autoranging during "
                                                      "compensation.\nPlease do not change the current input during "
                                                      "compensation."});
}

// The voltage input select is restored to the snapshot's 0 with a single write.
TEST_F(ImpedanceSettingsCheckTest, ChangedVoltageInputIsPutBack) {
  change("imps/0/voltage/inputselect", 8);
  const std::size_t mark = rig.frameCount();
  EXPECT_FALSE(a.checkSettings(true));
  const auto writes = rig.writes(mark);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].path, "/dev1/imps/0/voltage/inputselect");
  EXPECT_EQ(writes[0].value, "0");
}

TEST_F(ImpedanceSettingsCheckTest, AnInvertGoesBackToWhatTheCompensationStartedWith) {
  // The compensation started inverted while the snapshot (taken at another time) did not.
  a.setInverts(true, false);
  // Any value other than the starting one counts as a change. The value written back is 1, from
  // setInverts(true, ...), and not from the snapshot.
  change("imps/0/voltage/invert", 5);
  const std::size_t mark = rig.frameCount();
  EXPECT_FALSE(a.checkSettings(true));
  const auto writes = rig.writes(mark);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].path, "/dev1/imps/0/voltage/invert");
  EXPECT_EQ(writes[0].value, "1");
}

// A snapshot of 0 against a read of 1 is a change, and it invalidates because reset is false.
TEST_F(ImpedanceSettingsCheckTest, ZeroSnapshotAndOneReadIsAChange) {
  change("imps/0/calib/user/enable", 1);
  EXPECT_TRUE(a.checkSettings(false));
  EXPECT_EQ(a.messageTexts(), std::vector<std::string>{
                                kInvalid + "\nPlease do not enable or disable user compensation during compensation."});
}

// Regression: a tolerance relative to a negative snapshot was negative, so an unchanged
// setting counted as changed.
TEST_F(ImpedanceSettingsCheckTest, UnchangedNegativeSettingIsNoChange) {
  // Taking the snapshot again after writing -2 makes -2 the value that is compared.
  change("system/impedance/calib/cablelength", -2);
  a.snapshot();
  EXPECT_FALSE(a.checkSettings(false));
  EXPECT_TRUE(a.status().messages.empty());
}

// syncDeviceInputs reads current input 8, and the new snapshot recomputes the aux flags from it. 8
// is above 7, so the current input is aux, while the voltage input 0 is not.
TEST_F(ImpedanceSettingsCheckTest, SnapshotRefreshesTheAuxiliaryInputFlags) {
  change("imps/0/current/inputselect", 8);
  a.syncDeviceInputs();
  a.snapshot();
  EXPECT_TRUE(a.currentInputIsAux());
  EXPECT_FALSE(a.voltageInputIsAux());
}

}  // namespace
}  // namespace impl
}  // namespace quelmar

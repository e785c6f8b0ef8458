// The impedance module's worker pass: the trigger parameters, the states they lead
// through and what each pass publishes. The device work of the states (step, transfer,
// save, load) is stood in for by a module whose actions only count and report what
// the test chooses; the test thread plays the worker.
#include "ImpedanceTestRig.h"

#include "ImpedanceCalibration.h"
#include "LogCapture.h"
#include "QMException.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelmar {
namespace impl {
namespace {

using test::ImpedanceRig;
using test::LogCapture;

class StubbedImpedance : public ImpedanceModuleImpl {
 public:
  using ImpedanceModuleImpl::ImpedanceModuleImpl;

  int stepPasses = 0;
  int transfers = 0;
  int saves = 0;
  int loads = 0;
  bool stepSucceeds = true;
  bool transferResult = true;
  bool saveResult = true;
  bool loadResult = true;
  std::string failWith;  // non-empty: every action throws QMException with it

 protected:
  void runCalibrationStepPass() override {
    ++stepPasses;
    throwIfChosen();
    auto& state = ImpedanceTestAccess(*this).runState();
    if (!stepSucceeds) {
      state = FAILED;
    } else {
      state = state == INTERNAL_STEP ? INTERNAL_STEP_DONE : USER_STEP_DONE;
    }
  }
  bool transferCalibrationToDevice() override {
    ++transfers;
    throwIfChosen();
    return transferResult;
  }
  bool saveUserCompensation() override {
    ++saves;
    throwIfChosen();
    return saveResult;
  }
  bool loadUserCompensation() override {
    ++loads;
    throwIfChosen();
    return loadResult;
  }

 private:
  void throwIfChosen() const {
    if (!failWith.empty()) QM_THROW(QMException(failWith));
  }
};

class ImpedanceRunLoopTest : public ::testing::Test {
 protected:
  ImpedanceRunLoopTest() : rig(test::impedanceScript("LQ")), a(*rig.access), stub(*rig.module) {
    rig.chooseDevice();
    a.setFinished(false);
  }


  ImpedanceRig<StubbedImpedance> rig;
  ImpedanceTestAccess& a;
  StubbedImpedance& stub;
};

// Runs each case three times. In the first case the device text is cleared; in the second the
// device is chosen again and the module is marked finished. In both, the trigger and the completed
// steps stay untouched, the state stays IDLE, status is not published and no step runs. The
// chooseDevice call at the end of the loop restores the device before the next case.
TEST_F(ImpedanceRunLoopTest, NothingActsBeforeExecuteOrWithoutDevice) {
  for (bool withDevice : {false, true}) {
    SCOPED_TRACE(withDevice);
    if (withDevice) {
      a.setFinished(true);
    } else {
      a.setText("device", "");
    }
    a.setInt("calibrate", 1);
    a.completedSteps() = 3;
    for (int i = 0; i < 3; ++i) a.run();
    EXPECT_EQ(a.runState(), IDLE);
    EXPECT_EQ(a.integer("calibrate"), 1);
    EXPECT_EQ(a.integer("status"), 0);  // not republished
    EXPECT_EQ(stub.stepPasses, 0);
    rig.chooseDevice();
  }
}

// Traced for SOL: the first pass takes the trigger, clears the old messages and publishes the
// trace progress 0.5, all without running the step. The second pass runs step 1. Completed mask 1
// plus bit 1 gives status 3. The next missing bit of SOL's mask 7 is step 2, and calibrate is
// cleared.
TEST_F(ImpedanceRunLoopTest, CalibrateRunsTheStepAndPublishesTheNextStep) {
  a.setInt("mode", SOL);
  a.completedSteps() = 1;
  a.setInt("step", 1);
  a.setTraceProgress(0.5);
  appendMessage(a.status().messages, kImpedanceInfo, "old");
  a.setInt("calibrate", 1);
  a.run();  // the trigger is acted on
  EXPECT_EQ(a.runState(), USER_STEP);
  EXPECT_TRUE(a.status().messages.empty());
  EXPECT_EQ(a.dbl("progress"), 0.5);
  EXPECT_EQ(stub.stepPasses, 0);
  a.run();  // the step runs and is followed up
  EXPECT_EQ(stub.stepPasses, 1);
  EXPECT_EQ(a.runState(), IDLE);
  EXPECT_EQ(a.integer("status"), 3);
  EXPECT_EQ(a.integer("step"), 2);
  EXPECT_EQ(a.integer("calibrate"), 0);
  EXPECT_EQ(a.status().progress, 0.5);
}

// INTERNAL mode enters INTERNAL_STEP instead of USER_STEP. With no steps completed, step 0 leaves
// status 1.
TEST_F(ImpedanceRunLoopTest, InternalModeRunsTheInternalStep) {
  a.setInt("mode", INTERNAL);
  a.setInt("calibrate", 1);
  a.run();
  EXPECT_EQ(a.runState(), INTERNAL_STEP);
  a.run();
  EXPECT_EQ(a.runState(), IDLE);
  EXPECT_EQ(a.integer("status"), 1);
}

// SL with a high-impedance load expects mask 13 (bits 0, 2 and 3). Completed 1 plus step 2 gives
// status 5, and the next missing bit is step 3.
TEST_F(ImpedanceRunLoopTest, HighImpedanceStepFollowsShortAndLoad) {
  a.setInt("mode", SL);
  a.setInt("highimpedanceload", 1);
  ASSERT_EQ(a.integer("expectedstatus"), 13);
  a.completedSteps() = 1;
  a.setInt("step", 2);
  a.setInt("calibrate", 1);
  a.run();
  a.run();
  EXPECT_EQ(a.integer("status"), 5);
  EXPECT_EQ(a.integer("step"), 3);
}

// A load resistance of 0.05 is rejected on the first pass, which goes straight to FAILED without a
// step. The second pass clears both triggers and publishes the rejection text as "message".
TEST_F(ImpedanceRunLoopTest, RejectedLoadsFailWithoutAStep) {
  a.setInt("mode", LLL);
  a.setDouble("loads/0/r", 0.05);
  a.setInt("calibrate", 1);
  a.setInt("todevice", 1);
  a.run();
  EXPECT_EQ(a.runState(), FAILED);
  a.run();
  EXPECT_EQ(a.runState(), IDLE);
  EXPECT_EQ(stub.stepPasses, 0);
  EXPECT_EQ(a.integer("calibrate"), 0);
  EXPECT_EQ(a.integer("todevice"), 0);
  EXPECT_EQ(a.text("message"), "Load R1 is too close to the Short. Please set it above 100m&#8486;.");
}

// SO expects mask 3, but only 1 is completed. The first pass only logs the mismatch and goes to
// FAILED. The follow-up clears todevice without a transfer or a message and keeps status at 1.
TEST_F(ImpedanceRunLoopTest, TodeviceWithStepsMissingOnlyLogsAndFails) {
  a.setInt("mode", SO);
  a.completedSteps() = 1;
  a.setInt("todevice", 1);
  LogCapture log(logging::status);
  a.run();
  EXPECT_EQ(log.count(logging::status, "Status 1, expected 3"), 1u);
  EXPECT_EQ(a.runState(), FAILED);
  a.run();
  EXPECT_EQ(a.runState(), IDLE);
  EXPECT_EQ(a.integer("todevice"), 0);
  EXPECT_EQ(stub.transfers, 0);
  EXPECT_TRUE(a.status().messages.empty());
  EXPECT_EQ(a.integer("status"), 1);  // kept
}

// Completed 3 matches SO's expected 3, so the first pass enters TRANSFER and the second pass
// performs exactly one transfer.
TEST_F(ImpedanceRunLoopTest, TodeviceWithAllStepsTransfers) {
  a.setInt("mode", SO);
  a.completedSteps() = 3;
  a.setInt("todevice", 1);
  a.run();
  EXPECT_EQ(a.runState(), TRANSFER);
  a.run();
  EXPECT_EQ(stub.transfers, 1);
  EXPECT_EQ(a.runState(), IDLE);
  EXPECT_EQ(a.integer("todevice"), 0);
}

// A transfer that reports false ends through FAILED: todevice is cleared while save stays set. The
// next pass then takes save and enters SAVE.
TEST_F(ImpedanceRunLoopTest, TransferWithNothingToSendFails) {
  a.setInt("mode", SO);
  a.completedSteps() = 3;
  stub.transferResult = false;
  a.setInt("todevice", 1);
  a.setInt("save", 1);
  a.run();
  a.run();
  EXPECT_EQ(a.runState(), IDLE);
  EXPECT_EQ(a.integer("todevice"), 0);
  EXPECT_EQ(a.integer("save"), 1);  // FAILED keeps it for a later pass
  a.run();
  EXPECT_EQ(a.runState(), SAVE);
}

// Five passes are enough for the step, its follow-up, the transfer and its follow-up. The transfer
// happens only after a successful step, and status goes from 1 to 3 only on success. The counters
// are reset per case because the stub keeps them across cases.
TEST_F(ImpedanceRunLoopTest, CalibrateAndTodeviceTogether) {
  struct Case {
    const char* name;
    bool stepSucceeds;
    int transfers;
  } cases[] = {{"step succeeds, then the transfer", true, 1}, {"step fails, no transfer", false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stub.stepPasses = 0;
    stub.transfers = 0;
    stub.stepSucceeds = c.stepSucceeds;
    a.setInt("mode", SO);
    a.completedSteps() = 1;
    a.setInt("step", 1);
    a.setInt("calibrate", 1);
    a.setInt("todevice", 1);
    for (int i = 0; i < 5; ++i) a.run();
    EXPECT_EQ(stub.stepPasses, 1);
    EXPECT_EQ(stub.transfers, c.transfers);
    EXPECT_EQ(a.runState(), IDLE);
    EXPECT_EQ(a.integer("calibrate"), 0);
    EXPECT_EQ(a.integer("todevice"), 0);
    EXPECT_EQ(a.integer("status"), c.stepSucceeds ? 3 : 1);
  }
}

// Each of the six cases takes one pass into SAVE or LOAD and one back to IDLE, clearing the
// trigger. A false result adds no message, while a thrown text becomes the only error message and
// also "message". The messages are cleared per case because the list carries over between cases.
TEST_F(ImpedanceRunLoopTest, SaveAndLoadEndDoneWhateverTheyReport) {
  struct Case {
    const char* trigger;
    bool result;
    const char* failWith;
  } cases[] = {{"save", true, ""},  {"save", false, ""}, {"save", true, "disk full"},
               {"load", true, ""},  {"load", false, ""}, {"load", true, "no such file"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.trigger) + " " + c.failWith);
    stub.saveResult = c.result;
    stub.loadResult = c.result;
    stub.failWith = c.failWith;
    a.status().messages.clear();
    a.setInt(c.trigger, 1);
    a.run();
    EXPECT_EQ(a.runState(), std::string(c.trigger) == "save" ? SAVE : LOAD);
    a.run();
    EXPECT_EQ(a.runState(), IDLE);
    EXPECT_EQ(a.integer(c.trigger), 0);
    if (*c.failWith != '\0') {
      ASSERT_EQ(a.status().messages.size(), 1u);
      EXPECT_EQ(a.status().messages[0].level, kImpedanceError);
      EXPECT_EQ(a.text("message"), c.failWith);
    } else {
      EXPECT_TRUE(a.status().messages.empty());
    }
  }
  // The counters are never reset in this loop, so they count all three cases of each trigger.
  EXPECT_EQ(stub.saves, 3);
  EXPECT_EQ(stub.loads, 3);
}

// With save and load both set, a pass takes only save. Load stays set and is taken on the pass
// after save has ended.
TEST_F(ImpedanceRunLoopTest, OneTriggerPerPass) {
  a.setInt("save", 1);
  a.setInt("load", 1);
  a.run();
  EXPECT_EQ(a.runState(), SAVE);
  a.run();
  EXPECT_EQ(a.integer("save"), 0);
  EXPECT_EQ(a.integer("load"), 1);
  a.run();
  EXPECT_EQ(a.runState(), LOAD);
}

// An interrupted upload or a failed device access in an action must not end the worker.
TEST_F(ImpedanceRunLoopTest, FailedActionsEndInTheirStateWithAnErrorMessage) {
  struct Case {
    const char* name;
    const char* trigger;
    const char* text;
  } cases[] = {{"interrupted transfer", "todevice", "File download interrupted."},
               {"failed step", "calibrate", "Node not found"}};
  // Mode and failWith are left as they are between cases, and completed steps are reset to SO's
  // full mask 3. This lets the todevice case reach the transfer before the stub throws.
  a.setInt("mode", SO);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    a.completedSteps() = 3;
    stub.failWith = c.text;
    a.status().messages.clear();
    a.setInt(c.trigger, 1);
    a.run();
    // The failure and its follow-up share the pass.
    EXPECT_NO_THROW(a.run());
    EXPECT_EQ(a.runState(), IDLE);
    EXPECT_EQ(a.integer(c.trigger), 0);
    ASSERT_FALSE(a.status().messages.empty());
    EXPECT_EQ(a.status().messages.back().level, kImpedanceError);
    EXPECT_EQ(a.status().messages.back().text, c.text);
  }
}

}  // namespace
}  // namespace impl
}  // namespace quelmar

// The impedance module's parameters: their defaults, the members they start alike,
// the reactions to mode, load, sweep and precision changes, and the read-only ones.
// The module talks to a simulated LQ analyser; the test thread plays the worker.
#include "ImpedanceTestRig.h"

#include "ImpedanceCalibration.h"
#include "LogCapture.h"
#include "QMException.h"
#include "QMFolder.h"

#include <gtest/gtest.h>

#include <string>

namespace quelmar {
namespace impl {
namespace {

using test::ImpedanceRig;
using test::LogCapture;

// The capacitance that loads 1 to 3 start with and get on entering INTERNAL; load 0 keeps 0.
constexpr double kFixtureCapacitance = 6.57e-15;
// The message a sweep change puts into both the status messages and the status log.
const char* const kInvalidated = "Calibration data were invalidated due to change in calibration settings.";

// The rig is declared before a, so it is constructed first; a binds to the rig's access object,
// which must already exist. Declaring a first would bind it through a rig not yet built.
class ImpedanceParamsTest : public ::testing::Test {
 protected:
  ImpedanceParamsTest() : rig(test::impedanceScript("LQ")), a(*rig.access) {}


  ImpedanceRig<> rig;
  ImpedanceTestAccess& a;
};

// There are 29 registered parameters; the three lists check integer, double and text defaults.
// directory follows the test's temporary home, and path must start with the user data folder.
TEST_F(ImpedanceParamsTest, DefaultsOfAllParameters) {
  EXPECT_EQ(a.module.paramRegistry().params().size(), 29u);
  struct IntDefault {
    const char* name;
    int64_t value;
  } ints[] = {{"calibrate", 0},         {"step", 0},       {"mode", 0},       {"status", 0},
              {"freq/samplecount", 201}, {"highimpedanceload", 0}, {"expectedstatus", 0}, {"validation", 1},
              {"precision", 0},         {"todevice", 0},   {"save", 0},       {"load", 0}};
  for (const auto& d : ints) EXPECT_EQ(a.integer(d.name), d.value) << d.name;
  struct DoubleDefault {
    const char* name;
    double value;
  } doubles[] = {{"loads/0/r", 10},       {"loads/1/r", 100000},          {"loads/2/r", 1000},
                 {"loads/3/r", 1000000},  {"loads/0/c", 0},               {"loads/1/c", kFixtureCapacitance},
                 {"loads/2/c", kFixtureCapacitance}, {"loads/3/c", kFixtureCapacitance}, {"freq/start", 0},
                 {"freq/stop", 0},        {"progress", 0}};
  for (const auto& d : doubles) EXPECT_EQ(a.dbl(d.name), d.value) << d.name;
  for (const char* name : {"device", "message", "comment", "filename"}) EXPECT_EQ(a.text(name), "") << name;
  EXPECT_EQ(a.text("directory"), test::tempHome() + "/impedance");
  const std::string path = a.text("path");
  const std::string home = QMFolder::getQMFolder(QMFolder::UserDataDirectory);
  EXPECT_EQ(path.rfind(home, 0), 0u) << path;
  EXPECT_NE(path.find("/DedUzazaz/setting"), std::string::npos) << path;
}

// Each member bound to a parameter starts equal to it. The status progress starts at -1 while the
// progress parameter reads 0, as the defaults test shows.
TEST_F(ImpedanceParamsTest, BoundMembersStartAsTheirParameters) {
  const auto& loads = a.loads();
  for (std::size_t k = 0; k < loads.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(loads[k].first, a.dbl("loads/" + std::to_string(k) + "/r"));
    EXPECT_EQ(loads[k].second, a.dbl("loads/" + std::to_string(k) + "/c"));
  }
  EXPECT_EQ(a.freqStart(), a.dbl("freq/start"));
  EXPECT_EQ(a.freqStop(), a.dbl("freq/stop"));
  EXPECT_EQ(a.sampleCount(), a.integer("freq/samplecount"));
  EXPECT_EQ(a.step(), a.integer("step"));
  EXPECT_EQ(a.validation(), a.integer("validation") != 0);
  EXPECT_FALSE(a.calibrate());
  EXPECT_FALSE(a.todevice());
  EXPECT_EQ(a.status().progress, -1.0);
}

// Entering INTERNAL as the first mode set gives loads 1 to 3 the fixture capacitance, while load 0
// stays 0.
TEST_F(ImpedanceParamsTest, EnteringInternalFirstGivesTheMembersTheFixtureCapacitance) {
  rig.chooseDevice();
  a.setInt("mode", INTERNAL);
  for (std::size_t k = 1; k < 4; ++k) EXPECT_EQ(a.loads()[k].second, kFixtureCapacitance) << k;
  EXPECT_EQ(a.loads()[0].second, 0.0);
}

// Each row: the mode and flag set in order (on the LQ device), then the expected status,
// the step and the four load capacitances afterwards.
struct ModeCase {
  const char* name;
  // Set in order within each pair: the flag first, then the mode.
  std::vector<std::pair<int64_t, int64_t>> sets;  // (mode, highimpedanceload)
  int64_t expected;
  int64_t step;
  // The capacitances expected for loads 0 to 3, checked both in the parameters and in the bound
  // members.
  double c[4];
};

// Order matters: SOL then INTERNAL keeps the fixture capacitance, while INTERNAL then SOL leaves
// all four at 0. Worked rows: L gives expected status 4 and step 2, OL gives 6 and step 1, and the
// unknown mode 42 with the flag gives 8 and step 3.
const ModeCase kModeCases[] = {
    {"SOL", {{SOL, 0}}, 7, 0, {0, kFixtureCapacitance, kFixtureCapacitance, kFixtureCapacitance}},
    {"SOL then INTERNAL", {{SOL, 0}, {INTERNAL, 0}}, 13, 0,
     {0, kFixtureCapacitance, kFixtureCapacitance, kFixtureCapacitance}},
    {"INTERNAL then SOL", {{INTERNAL, 0}, {SOL, 0}}, 7, 0, {0, 0, 0, 0}},
    {"SL with high-impedance load", {{SL, 0}, {SL, 1}}, 13, 0,
     {0, kFixtureCapacitance, kFixtureCapacitance, kFixtureCapacitance}},
    {"SO with high-impedance load", {{SO, 0}, {SO, 1}}, 3, 0,
     {0, kFixtureCapacitance, kFixtureCapacitance, kFixtureCapacitance}},
    {"LLL with high-impedance load", {{LLL, 1}}, 7, 0,
     {0, kFixtureCapacitance, kFixtureCapacitance, kFixtureCapacitance}},
    {"L expects the load only", {{L, 0}}, 4, 2, {0, kFixtureCapacitance, kFixtureCapacitance, kFixtureCapacitance}},
    {"OL", {{OL, 0}}, 6, 1, {0, kFixtureCapacitance, kFixtureCapacitance, kFixtureCapacitance}},
    {"unknown mode with high-impedance load", {{42, 1}}, 8, 3,
     {0, kFixtureCapacitance, kFixtureCapacitance, kFixtureCapacitance}},
};

// Each row first resets to the flag at 0, mode NONE, step 0 and the default capacitances, then
// applies its sets. After every row the completed steps must be 0.
TEST_F(ImpedanceParamsTest, ModeReactions) {
  rig.chooseDevice();
  for (const auto& c : kModeCases) {
    SCOPED_TRACE(c.name);
    // From a known start: mode NONE without the flag, user capacitances 0.
    a.setInt("highimpedanceload", 0);
    a.setInt("mode", NONE);
    a.setInt("step", 0);
    for (std::size_t k = 0; k < 4; ++k) {
      a.setDouble("loads/" + std::to_string(k) + "/c", k == 0 ? 0.0 : kFixtureCapacitance);
    }
    for (const auto& set : c.sets) {
      a.setInt("highimpedanceload", set.second);
      a.setInt("mode", set.first);
    }
    EXPECT_EQ(a.integer("expectedstatus"), c.expected);
    EXPECT_EQ(a.integer("step"), c.step);
    EXPECT_EQ(a.completedSteps(), 0u);
    for (std::size_t k = 0; k < 4; ++k) {
      EXPECT_EQ(a.dbl("loads/" + std::to_string(k) + "/c"), c.c[k]) << k;
      EXPECT_EQ(a.loads()[k].second, c.c[k]) << k;
    }
  }
}

// A separate PX2 rig: INTERNAL alone expects 5, and setting the flag afterwards raises that to 13.
TEST_F(ImpedanceParamsTest, InternalExpectsFiveOnPx2) {
  ImpedanceRig<> px2(test::impedanceScript("PX2"));
  px2.chooseDevice();
  px2.access->setInt("mode", INTERNAL);
  EXPECT_EQ(px2.access->integer("expectedstatus"), 5);
  px2.access->setInt("highimpedanceload", 1);
  EXPECT_EQ(px2.access->integer("expectedstatus"), 13);
}

// A real mode change, SO to SOL, clears the messages and the completed steps, and the mode member
// follows the parameter.
TEST_F(ImpedanceParamsTest, ModeChangeClearsMessagesAndCompletedSteps) {
  rig.chooseDevice();
  a.setInt("mode", SO);
  appendMessage(a.status().messages, kImpedanceInfo, "earlier");
  a.completedSteps() = 1;
  a.setInt("mode", SOL);
  EXPECT_TRUE(a.status().messages.empty());
  EXPECT_EQ(a.completedSteps(), 0u);
  EXPECT_EQ(a.mode(), SOL);
}

// Calling onChange directly bypasses the parameter's equal-value check. The reaction must
// therefore itself see that the mode and flag are unchanged, leaving the message and the completed
// steps as they were.
TEST_F(ImpedanceParamsTest, SameModeAndFlagAgainChangesNothing) {
  rig.chooseDevice();
  a.setInt("mode", SOL);
  appendMessage(a.status().messages, kImpedanceInfo, "kept");
  a.completedSteps() = 3;
  // The parameter's own set ignores an equal value; the reaction itself must too.
  a.module.paramRegistry().find("/mode")->onChange();
  a.module.paramRegistry().find("/highimpedanceload")->onChange();
  EXPECT_EQ(a.messageTexts(), std::vector<std::string>{"kept"});
  EXPECT_EQ(a.completedSteps(), 3u);
}

// Load k owns bit k of the completed steps. Starting from 15, changing load 2's r or c leaves 11.
// Starting from 7, changing load 1 leaves 5. No message is added.
TEST_F(ImpedanceParamsTest, ALoadChangeClearsOnlyItsStep) {
  rig.chooseDevice();
  for (std::size_t k = 0; k < 4; ++k) {
    for (const char* kind : {"r", "c"}) {
      const std::string name = "loads/" + std::to_string(k) + "/" + kind;
      SCOPED_TRACE(name);
      a.completedSteps() = 15;
      // Doubling and adding one always gives a different value, including for load 0's
      // capacitance, which starts at 0.
      a.setDouble(name, a.dbl(name) * 2 + 1);
      EXPECT_EQ(a.completedSteps(), 15u & ~(1u << k));
    }
  }
  a.completedSteps() = 7;
  a.setDouble("loads/1/r", 5e4);
  EXPECT_EQ(a.completedSteps(), 5u);
  EXPECT_TRUE(a.status().messages.empty());
}

// Changing any of the three sweep parameters clears every completed bit. The message list ends as
// exactly the invalidation text, so the earlier message is gone, and the status log gets the text
// once.
TEST_F(ImpedanceParamsTest, SweepChangeInvalidatesCompletedSteps) {
  rig.chooseDevice();
  for (const char* name : {"freq/start", "freq/stop", "freq/samplecount"}) {
    SCOPED_TRACE(name);
    a.completedSteps() = 7;
    appendMessage(a.status().messages, kImpedanceInfo, "earlier");
    LogCapture log(logging::status);
    if (std::string(name) == "freq/samplecount") {
      a.setInt(name, a.integer(name) + 1);
    } else {
      a.setDouble(name, a.dbl(name) / 2);  // below the device's maximum
    }
    EXPECT_EQ(a.completedSteps(), 0u);
    EXPECT_EQ(a.messageTexts(), std::vector<std::string>{kInvalidated});
    EXPECT_EQ(log.count(logging::status, kInvalidated), 1u);
  }
}

// 2000 is clamped to 1500 in both the parameter and the member, with one message. Setting 1500
// again adds no second message.
TEST_F(ImpedanceParamsTest, SampleCountIsLimitedTo1500WithOneMessage) {
  rig.chooseDevice();
  a.setInt("freq/samplecount", 2000);
  EXPECT_EQ(a.integer("freq/samplecount"), 1500);
  EXPECT_EQ(a.sampleCount(), 1500);
  EXPECT_EQ(a.messageTexts(), std::vector<std::string>{"Maximum 1500 points are allowed for the user compensation."});
  a.setInt("freq/samplecount", 1500);
  EXPECT_EQ(a.status().messages.size(), 1u);
}

// A stop of 6 MHz, above the 5 MHz maximum, is only reported: both the parameter and the member
// keep 6e6. The later 4 MHz adds no message, so the count stays at 1.
TEST_F(ImpedanceParamsTest, StopAboveTheMaximumIsReportedAndKept) {
  rig.chooseDevice();  // the simulated LQ allows 5 MHz
  ASSERT_EQ(a.maxFrequency(), 5e6);
  LogCapture log(logging::status);
  a.setDouble("freq/stop", 6e6);
  EXPECT_EQ(a.messageTexts(), std::vector<std::string>{"Please choose a stop frequency below 5 MHz."});
  EXPECT_EQ(log.count(logging::status, "Please choose a stop frequency below 5 MHz."), 1u);
  EXPECT_EQ(a.dbl("freq/stop"), 6e6);
  EXPECT_EQ(a.freqStop(), 6e6);
  a.setDouble("freq/stop", 4e6);
  EXPECT_EQ(a.status().messages.size(), 1u);
}

// Each value, including 7, reaches the member unchanged and in the order set.
TEST_F(ImpedanceParamsTest, PrecisionIsCopied) {
  for (int64_t value : {1, 0, 7}) {
    a.setInt("precision", value);
    EXPECT_EQ(a.precision(), value);
  }
}

// API sets of status, message and progress throw an error containing "is read-only.", and all
// three keep their defaults.
TEST_F(ImpedanceParamsTest, ReadOnlyParametersRefuseApiSets) {
  test::expectThrowWith<QMException>([&] { a.module.set("impedanceModule/status", int64_t{3}); }, "is read-only.");
  test::expectThrowWith<QMException>([&] { a.module.set("impedanceModule/message", std::string("x")); },
                                     "is read-only.");
  test::expectThrowWith<QMException>([&] { a.module.set("impedanceModule/progress", 0.5); }, "is read-only.");
  EXPECT_EQ(a.integer("status"), 0);
  EXPECT_EQ(a.text("message"), "");
  EXPECT_EQ(a.dbl("progress"), 0.0);
}

// Each trigger maps 5 to 1 and -2 to 0.
TEST_F(ImpedanceParamsTest, TriggersAreClampedToZeroOrOne) {
  for (const char* name : {"calibrate", "todevice", "save", "load"}) {
    SCOPED_TRACE(name);
    a.setInt(name, 5);
    EXPECT_EQ(a.integer(name), 1);
    a.setInt(name, -2);
    EXPECT_EQ(a.integer(name), 0);
  }
}

}  // namespace
}  // namespace impl
}  // namespace quelmar

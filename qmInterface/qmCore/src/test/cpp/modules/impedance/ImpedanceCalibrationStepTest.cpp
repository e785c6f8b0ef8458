// A calibration step against the simulated LQ: the compensation's start, the device
// writes around a step (the server's write log is the oracle), the embedded sweeper's
// set-up, the ranges measured and how a step ends.
#include "ImpedanceTestRig.h"

#include "LogCapture.h"
#include "QMException.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace quelmar {
namespace impl {
namespace {

using test::ImpedanceRig;
using test::LogCapture;

// The simulated clock runs ten times faster than the wall, so the sweeper's settling
// and averaging take a tenth of their time. The drive starts at 0.5 V in a 1 V range.
std::string stepScript(const std::string& values = "") {
  // values is spliced into the device's "values" object right after the amplitude entry, so a
  // non-empty argument must start with a comma, as the low-maximum fixture's does.
  return R"({"sweepSim": {"speed": 10, "devices": [{"id": "dev1", "personality": "LQ", "values": {)"
         R"("sigouts/0/amplitudes/1": 0.5)" +
         values + "}}]}}";
}

// Each test gets a fresh rig with the device chosen and a five-point sweep from 10 kHz to 1 MHz
// with validation off; derived fixtures change only the script passed to the constructor.
class ImpedanceCalibrationStepTest : public ::testing::Test {
 protected:
  explicit ImpedanceCalibrationStepTest(const std::string& script = stepScript()) : rig(script), a(*rig.access) {
    rig.chooseDevice();
    a.setDouble("freq/start", 1e4);
    a.setDouble("freq/stop", 1e6);
    a.setInt("freq/samplecount", 5);
    a.setInt("validation", 0);
  }

  // The mode is set before startCompensation because the trace layout it builds follows the mode:
  // three traces for SOL, one for SO and LLL.
  void start(int64_t mode) {
    a.setInt("mode", mode);
    a.runState() = USER_STEP;
    a.startCompensation();
  }


  /// The position of the first write of path at or after index from; npos when none.
  static std::size_t findWrite(const std::vector<test::LoggedWrite>& writes, const std::string& path,
                               std::size_t from = 0) {
    // A linear scan; std::string::npos serves as the not-found marker that callers compare
    // against.
    for (std::size_t i = from; i < writes.size(); ++i) {
      if (writes[i].path == path) return i;
    }
    return std::string::npos;
  }

  // rig must stay declared before a: members are built in declaration order, and a binds to
  // *rig.access.
  ImpedanceRig<> rig;
  ImpedanceTestAccess& a;
};

// One mode's expected number of traces and the short and open standards placed in each trace.
struct LayoutCase {
  const char* name;
  int64_t mode;
  std::size_t traces;
  CalibPair shortStandard;
  CalibPair openStandard;
};

TEST_F(ImpedanceCalibrationStepTest, StartLaysOutTracesWithTheirStandards) {
  a.setDouble("loads/0/r", 20.0);
  a.setDouble("loads/1/r", 5000.0);
  // The loads are set before the cases are built because the LLL case copies a.loads() at that
  // point; every mode keeps load 2 as its load standard.
  const LayoutCase cases[] = {
      {"SOL: one trace per user range", SOL, 3, {0.0, 0.0}, {1e18, 0.0}},
      {"SO: one trace", SO, 1, {0.0, 0.0}, {1e18, 0.0}},
      {"LLL: one trace, the three loads", LLL, 1, a.loads()[0], a.loads()[1]},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // start runs again on the same fixture for each case, so each call must rebuild the traces
    // rather than append to them.
    start(c.mode);
    const CalibTraces& traces = a.calibTraces();
    EXPECT_EQ(traces.mode, static_cast<ImpedanceCalibMode_enum>(c.mode));
    EXPECT_EQ(traces.device, "dev1");
    EXPECT_EQ(traces.compDelay.size(), 2u);
    ASSERT_EQ(traces.traces.size(), c.traces);
    for (const auto& t : traces.traces) {
      // Each trace holds one entry per sample, so freq/samplecount 5 gives 5.
      EXPECT_EQ(t.shortTrace.size(), 5u);
      EXPECT_EQ(t.shortRL, c.shortStandard);
      EXPECT_EQ(t.short2TRL, c.shortStandard);
      EXPECT_EQ(t.openRC, c.openStandard);
      EXPECT_EQ(t.open2TRC, c.openStandard);
      EXPECT_EQ(t.loadRC, a.loads()[2]);
      EXPECT_EQ(t.load2TRC, a.loads()[2]);
    }
  }
}

TEST_F(ImpedanceCalibrationStepTest, StartWritesTheImpedanceUnitSetUp) {
  const std::size_t mark = rig.frameCount();
  start(SOL);
  const auto writes = rig.writes(mark);
  // Exactly these three writes, in this order: the impedance unit is enabled, automatic input
  // range is switched on and automatic bandwidth is switched off.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"/dev1/imps/0/enable", "1"},
      {"/dev1/imps/0/auto/inputrange", "1"},
      {"/dev1/imps/0/auto/bw", "0"},
  };
  ASSERT_EQ(writes.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(writes[i].path, expected[i].first);
    EXPECT_EQ(writes[i].value, expected[i].second);
  }
}

TEST_F(ImpedanceCalibrationStepTest, ATraceOfFewerThanTwoSamplesIsRefusedBeforeTheDeviceIsTouched) {
  // Negative, zero and one sample are all refused with the count in the message, and no frame
  // reaches the server; 2, the smallest accepted count, is checked after the loop.
  for (const int64_t count : {-5, 0, 1}) {
    SCOPED_TRACE(count);
    a.setInt("freq/samplecount", count);
    const std::size_t mark = rig.frameCount();
    test::expectThrowWith<QMAPIException>(
        [&] { start(SOL); },
        "The number of samples of a compensation trace, 'impedanceModule/freq/samplecount', is " +
            std::to_string(count) + ": at least 2 are needed.");
    EXPECT_TRUE(rig.writes(mark).empty());
  }
  a.setInt("freq/samplecount", 2);
  start(SOL);
  EXPECT_EQ(a.calibTraces().traces.front().shortTrace.size(), 2u);
}

TEST_F(ImpedanceCalibrationStepTest, StepPassRestoresTheDriveAfterwards) {
  // Step 3 of SOL measures no LQ user range: the pass runs without a sweep.
  a.setInt("mode", SOL);
  // Step and run state are set directly, without start, and the pass itself moves the state to
  // USER_STEP_DONE on success.
  a.setStep(3);
  a.runState() = USER_STEP;
  const std::size_t mark = rig.frameCount();
  a.runCalibrationStepPass();
  EXPECT_EQ(a.runState(), USER_STEP_DONE);
  EXPECT_DOUBLE_EQ(a.driveAmplitude(), 0.5);
  const auto writes = rig.writes(mark);
  const std::size_t enable = findWrite(writes, "/dev1/sigouts/0/enables/1");
  const std::size_t internal = findWrite(writes, "/dev1/imps/0/calib/internal/enable");
  const std::size_t user = findWrite(writes, "/dev1/imps/0/calib/user/enable");
  ASSERT_NE(enable, std::string::npos);
  ASSERT_NE(internal, std::string::npos);
  ASSERT_NE(user, std::string::npos);
  // The signal output is enabled before the internal calibration is switched on and the user
  // calibration off.
  EXPECT_LT(enable, internal);
  EXPECT_LT(internal, user);
  EXPECT_EQ(writes[enable].value, "1");
  EXPECT_EQ(writes[internal].value, "1");
  EXPECT_EQ(writes[user].value, "0");
  ASSERT_GE(writes.size(), 2u);
  // The last two writes put the drive back to the script's start: output range 1.0 first, then
  // amplitude 0.5.
  EXPECT_EQ(writes[writes.size() - 2].path, "/dev1/sigouts/0/range");
  EXPECT_EQ(std::stod(writes[writes.size() - 2].value), 1.0);
  EXPECT_EQ(writes.back().path, "/dev1/sigouts/0/amplitudes/1");
  EXPECT_EQ(std::stod(writes.back().value), 0.5);
  EXPECT_EQ(a.messageTexts(), (std::vector<std::string>{"Started calibration step LOAD1.",
                                                      "Calibration step LOAD1 successfully finished."}));
}

// Expected sweeper settings for one precision value; 0 and 2 give the same numbers, while 1 gives
// a lower maximum bandwidth, more suppression, a tighter settling inaccuracy and longer averaging.
struct SweeperCase {
  int64_t precision;
  double maxBandwidth;
  double omegaSuppression;
  double inaccuracy;
  double averagingTc;
  double averagingTime;
};

TEST_F(ImpedanceCalibrationStepTest, SweeperSettingsFollowThePrecision) {
  const SweeperCase cases[] = {
      {0, 10.0, 160.0, 4.5e-5, 20.0, 0.1},
      {1, 2.0, 200.0, 4.5e-6, 50.0, 0.5},
      {2, 10.0, 160.0, 4.5e-5, 20.0, 0.1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.precision);
    a.setInt("precision", c.precision);
    start(SOL);
    // said() is printed only on failure, to show why the step returned false.
    ASSERT_TRUE(a.runCalibrationStep(3)) << a.said();  // no range measures it: set-up only
    SweeperModule& s = a.sweeper();
    EXPECT_EQ(s.getString("sweep/device"), "dev1");
    EXPECT_EQ(s.getString("sweep/gridnode"), "oscs/0/freq");
    EXPECT_DOUBLE_EQ(s.getDouble("sweep/start"), 1e4);
    EXPECT_DOUBLE_EQ(s.getDouble("sweep/stop"), 1e6);
    EXPECT_EQ(s.getInt("sweep/samplecount"), 5);
    EXPECT_EQ(s.getInt("sweep/loopcount"), 1);
    EXPECT_EQ(s.getInt("sweep/xmapping"), 1);
    EXPECT_EQ(s.getInt("sweep/scan"), 0);
    EXPECT_DOUBLE_EQ(s.getDouble("sweep/bandwidth"), 0.0);
    EXPECT_DOUBLE_EQ(s.getDouble("sweep/maxbandwidth"), c.maxBandwidth);
    EXPECT_EQ(s.getInt("sweep/bandwidthoverlap"), 1);
    EXPECT_DOUBLE_EQ(s.getDouble("sweep/omegasuppression"), c.omegaSuppression);
    EXPECT_DOUBLE_EQ(s.getDouble("sweep/settling/time"), 0.001);
    EXPECT_DOUBLE_EQ(s.getDouble("sweep/settling/inaccuracy"), c.inaccuracy);
    EXPECT_DOUBLE_EQ(s.getDouble("sweep/averaging/tc"), c.averagingTc);
    EXPECT_EQ(s.getInt("sweep/averaging/sample"), 20);
    EXPECT_DOUBLE_EQ(s.getDouble("sweep/averaging/time"), c.averagingTime);
  }
}

// The script reports a device maximum frequency of 1e6 Hz, below the 5e6 Hz stop the test asks
// for.
class ImpedanceCalibrationStepLowMaxTest : public ImpedanceCalibrationStepTest {
 protected:
  ImpedanceCalibrationStepLowMaxTest()
      : ImpedanceCalibrationStepTest(stepScript(R"(, "system/properties/maxfreq": 1e6)")) {}
};

TEST_F(ImpedanceCalibrationStepLowMaxTest, StopAboveTheMaximumIsSweptToTheMaximum) {
  a.setDouble("freq/stop", 5e6);
  start(SOL);
  ASSERT_TRUE(a.runCalibrationStep(3)) << a.said();
  // Only the sweeper's stop is clamped to the maximum; the module's own freq/stop keeps the user's
  // 5e6.
  EXPECT_DOUBLE_EQ(a.sweeper().getDouble("sweep/stop"), 1e6);
  EXPECT_DOUBLE_EQ(a.dbl("freq/stop"), 5e6);
}

TEST_F(ImpedanceCalibrationStepTest, ShortStepMeasuresTheFirstRangeOnly) {
  start(SOL);
  // The fake device's DUT selector is set to the value the short step is run against.
  a.connection().setInt("/dev1/fake/dut/select", 0);
  LogCapture log(logging::status);
  ASSERT_TRUE(a.runCalibrationStep(0)) << a.said();
  const auto& traces = a.calibTraces().traces;
  ASSERT_EQ(traces.size(), 3u);
  // Only the first trace is filled, with a near-zero impedance; the other two keep NaN, which
  // marks a point as unmeasured.
  EXPECT_NEAR(std::abs(traces[0].shortTrace[0]), 0.0, 1e-12);
  EXPECT_TRUE(std::isnan(traces[1].shortTrace[0].real()));
  EXPECT_TRUE(std::isnan(traces[2].shortTrace[0].real()));
  // Between them the summary of the measured trace.
  const auto texts = a.messageTexts();
  // Three messages: the start, the trace summary and the finish line.
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts.front(), "Started calibration step SHORT.");
  EXPECT_EQ(texts.back(), "Calibration step SHORT successfully finished.");
  EXPECT_EQ(log.count(logging::status, "Calibration step SHORT successfully finished."), 1u);
  // The published text is the one of the step's start and sweep, with its progress line.
  EXPECT_EQ(a.text("message").rfind("Started calibration step SHORT.\nProgress: ", 0), 0u) << a.text("message");
  EXPECT_GT(a.traceProgress(), 0.0);
  EXPECT_LE(a.traceProgress(), 1.0);
}

TEST_F(ImpedanceCalibrationStepTest, LoadStepMeasuresEveryUserRange) {
  start(SOL);
  a.connection().setInt("/dev1/fake/dut/select", 2);
  ASSERT_TRUE(a.runCalibrationStep(2)) << a.said();
  // All three user-range traces read a real part of 1000 at their first point.
  for (const auto& t : a.calibTraces().traces) EXPECT_NEAR(t.loadTrace[0].real(), 1000.0, 1e-9);
  // The third of three sweeps starts at two thirds.
  EXPECT_GE(a.traceProgress(), 2.0 / 3.0);
}

TEST_F(ImpedanceCalibrationStepTest, ApiSetDuringAStepInterruptsIt) {
  // Fifty samples make the sweep long enough for the API thread to act while it is still running.
  a.setInt("freq/samplecount", 50);
  a.setInt("mode", SOL);
  a.setStep(0);
  a.runState() = USER_STEP;
  const std::size_t mark = rig.frameCount();
  // An API thread sets a parameter once the sweep has begun to move the oscillator.
  std::atomic<bool> waiting{true};
  // The thread polls the write log every 20 ms and, once the oscillator frequency has been
  // written, sets an unrelated parameter through the module, which interrupts the step.
  std::thread api([&] {
    while (waiting) {
      for (const auto& w : rig.writes(mark)) {
        if (w.path == "/dev1/oscs/0/freq") {
          rig.module->set("comment", std::string("set during the step"));
          return;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  a.runCalibrationStepPass();
  // If the oscillator is never written, clearing waiting lets the thread leave its loop, so join
  // cannot hang.
  waiting = false;
  api.join();
  EXPECT_EQ(a.runState(), FAILED);
  ASSERT_FALSE(a.status().messages.empty());
  EXPECT_EQ(a.status().messages.back().level, kImpedanceInfo);
  EXPECT_EQ(a.status().messages.back().text, "Calibration interrupted.");
  EXPECT_TRUE(std::isnan(a.calibTraces().traces[0].shortTrace[0].real()));
  // The drive is back, failed step or not (the sweeper, not finished by the step, may
  // still write its oscillator afterwards).
  std::vector<test::LoggedWrite> drive;
  // Only drive writes are kept, because later sweeper writes may follow the restore.
  for (const auto& w : rig.writes(mark)) {
    if (w.path == "/dev1/sigouts/0/range" || w.path == "/dev1/sigouts/0/amplitudes/1") drive.push_back(w);
  }
  ASSERT_GE(drive.size(), 2u);
  EXPECT_EQ(drive[drive.size() - 2].path, "/dev1/sigouts/0/range");
  EXPECT_EQ(std::stod(drive[drive.size() - 2].value), 1.0);
  EXPECT_EQ(drive.back().path, "/dev1/sigouts/0/amplitudes/1");
  EXPECT_EQ(std::stod(drive.back().value), 0.5);
}

// How one step should end: the status level and text, and the log severity and line.
struct EndCase {
  const char* name;
  std::size_t step;
  bool interrupt;
  int32_t level;
  std::string message;
  logging::severity_level severity;
  std::string logLine;
};

TEST_F(ImpedanceCalibrationStepTest, ExceptionsEndTheStepWithTheirMessage) {
  const std::string unnamed = "Unhandled zIndex when making POINTS XY identifier.";
  // An interrupt before step 0 ends with an info message and a debug log line that has the module
  // prefix; step 5 without an interrupt ends with a QMException whose text follows "Calibration
  // failed.".
  const EndCase cases[] = {
      {"interrupted", 0, true, kImpedanceInfo, "Calibration interrupted.", logging::debug,
       "Impedance module: Calibration interrupted."},
      {"QMException", 5, false, kImpedanceError, "Calibration failed. " + unnamed, logging::error,
       "Calibration failed. " + unnamed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start(SOL);
    // Messages are cleared so back() belongs to this case's step.
    a.status().messages.clear();
    a.interruptFlag() = c.interrupt;
    LogCapture log(logging::debug);
    EXPECT_FALSE(a.runCalibrationStep(c.step));
    // The flag is reset at once, so the next case's start and step run uninterrupted.
    a.interruptFlag() = false;
    ASSERT_FALSE(a.status().messages.empty());
    EXPECT_EQ(a.status().messages.back().level, c.level);
    EXPECT_EQ(a.status().messages.back().text, c.message);
    EXPECT_EQ(log.count(c.severity, c.logLine), 1u);
  }
}

}  // namespace
}  // namespace impl
}  // namespace quelmar

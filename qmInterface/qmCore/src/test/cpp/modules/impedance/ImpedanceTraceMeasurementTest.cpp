// Calibration traces measured with the embedded sweeper against the simulated LQ, whose
// device under test (short, open of 3 pF, 1 kOhm load; test current 1 uA) is the oracle.
#include "ImpedanceTestRig.h"

#include "LogCapture.h"
#include "QMException.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <string>
#include <thread>
#include <vector>

namespace quelmar {
namespace impl {
namespace {

using test::ImpedanceRig;
using test::LogCapture;

// The sweep of every test: 5 points, logarithmic from 10 kHz to 1 MHz.
constexpr double kStart = 1e4;
constexpr double kStop = 1e6;
constexpr int64_t kPoints = 5;
constexpr double kCurrent = 1e-6;  // A, the simulated test current
constexpr double kOpenCapacitance = 3e-12;

// numpy: f = np.geomspace(1e4, 1e6, 5); z = -1j / (2 * np.pi * f * 3e-12)
const double kGrid[kPoints] = {10000.0, 31622.77660168, 100000.0, 316227.76601684, 1000000.0};
const double kOpenImag[kPoints] = {-5305164.76972984, -1677640.4034829, -530516.47697298, -167764.04034829,
                                   -53051.6476973};

// The simulated clock runs ten times faster than the wall, so the sweeper's settling
// and averaging take a tenth of their time.
std::string traceScript(const std::string& values = "") {
  return R"({"sweepSim": {"speed": 10, "devices": [{"id": "dev1", "personality": "LQ", "values": {)" + values +
         "}}]}}";
}

class ImpedanceTraceMeasurementTest : public ::testing::Test {
 protected:
  explicit ImpedanceTraceMeasurementTest(const std::string& script = traceScript()) : rig(script), a(*rig.access) {
    rig.chooseDevice();
    a.setInt("mode", SOL);
    a.setDouble("freq/start", kStart);
    a.setDouble("freq/stop", kStop);
    a.setInt("freq/samplecount", kPoints);
    a.setInt("validation", 0);
    a.runState() = USER_STEP;
    a.startCompensation();
    // Step 3 of SOL measures no LQ user range: it only sets up and subscribes the sweeper.
    EXPECT_TRUE(a.runCalibrationStep(3)) << a.said();
    a.status().messages.clear();
  }

  void selectDut(int64_t index) { a.connection().setInt("/dev1/fake/dut/select", index); }
  double amplitudeOnDevice() { return a.connection().getDouble("/dev1/sigouts/0/amplitudes/1"); }

  static void expectNear(const std::complex<double>& value, const std::complex<double>& expected, double tolerance) {
    EXPECT_NEAR(value.real(), expected.real(), tolerance);
    EXPECT_NEAR(value.imag(), expected.imag(), tolerance);
  }

  ImpedanceRig<> rig;
  ImpedanceTestAccess& a;
};

TEST_F(ImpedanceTraceMeasurementTest, ShortStoresImpedanceCommonModeAndRatio) {
  selectDut(0);
  std::size_t done = 0;
  ASSERT_TRUE(a.measureCalibrationTrace(0, 0, false, done, 1, false));
  const double amplitude = amplitudeOnDevice();
  const CalibTrace& t = a.calibTraces().traces.at(0);
  ASSERT_EQ(t.frequency.size(), std::size_t(kPoints));
  for (int64_t i = 0; i < kPoints; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(t.frequency[i], kGrid[i], 1e-6 * kGrid[i]);
    expectNear(t.shortTrace[i], 0.0, 1e-12);
    expectNear(t.commonModeTrace[i], 0.0, 1e-18);
    // The ratio trace: drive over the current demodulator's value (gains 1 on LQ).
    expectNear(t.short2PTTrace[i], amplitude / kCurrent, 1e-6 * amplitude / kCurrent);
    // Untouched by a short.
    EXPECT_TRUE(std::isnan(t.openTrace[i].real()));
    EXPECT_TRUE(std::isnan(t.loadTrace[i].real()));
  }
  EXPECT_EQ(t.shortRL, CalibPair(0.0, 0.0));
  EXPECT_EQ(t.short2TRL, CalibPair(0.0, 0.0));
  EXPECT_EQ(done, 1u);
}

TEST_F(ImpedanceTraceMeasurementTest, OpenStoresTheCapacitiveImpedance) {
  selectDut(1);
  std::size_t done = 0;
  ASSERT_TRUE(a.measureCalibrationTrace(1, 0, false, done, 1, false));
  const CalibTrace& t = a.calibTraces().traces.at(0);
  ASSERT_EQ(t.openTrace.size(), std::size_t(kPoints));
  for (int64_t i = 0; i < kPoints; ++i) {
    SCOPED_TRACE(i);
    // The grid is the measured one, so the model holds to the sweeper's frequency
    // resolution; the table is the model at the nominal grid.
    expectNear(t.openTrace[i], {0.0, kOpenImag[i]}, 1e-6 * std::abs(kOpenImag[i]));
    expectNear(t.openTrace[i], 1.0 / std::complex<double>(0.0, 2.0 * M_PI * t.frequency[i] * kOpenCapacitance),
               1e-9 * std::abs(kOpenImag[i]));
    EXPECT_TRUE(std::isnan(t.shortTrace[i].real()));
    EXPECT_TRUE(std::isnan(t.commonModeTrace[i].real()));
  }
  EXPECT_EQ(t.openRC, CalibPair(1e18, 0.0));
}

TEST_F(ImpedanceTraceMeasurementTest, LoadAndInvertedChannels) {
  // 1 kOhm load, both channels inverted: the common mode is not touched by a load, the
  // ratio trace changes sign.
  selectDut(2);
  a.setInverts(true, true);
  std::size_t done = 0;
  ASSERT_TRUE(a.measureCalibrationTrace(2, 1, false, done, 1, false));
  const double amplitude = amplitudeOnDevice();
  const CalibTrace& t = a.calibTraces().traces.at(1);
  for (int64_t i = 0; i < kPoints; ++i) {
    SCOPED_TRACE(i);
    expectNear(t.loadTrace[i], 1000.0, 1e-9);
    expectNear(t.load2PTTrace[i], -amplitude / kCurrent, 1e-6 * amplitude / kCurrent);
    EXPECT_TRUE(std::isnan(t.commonModeTrace[i].real()));
  }
  EXPECT_EQ(t.loadRC, a.loads()[2]);
  EXPECT_EQ(t.load2TRC, a.loads()[2]);
  // Trace 0 is another range's.
  EXPECT_TRUE(std::isnan(a.calibTraces().traces[0].loadTrace[0].real()));
}

TEST_F(ImpedanceTraceMeasurementTest, InvertedVoltageNegatesTheCommonMode) {
  // A load as the "short" standard makes the voltage demodulator read I * 1 kOhm.
  selectDut(2);
  a.setInverts(true, false);
  std::size_t done = 0;
  ASSERT_TRUE(a.measureCalibrationTrace(0, 0, false, done, 1, false));
  const CalibTrace& t = a.calibTraces().traces.at(0);
  for (int64_t i = 0; i < kPoints; ++i) expectNear(t.commonModeTrace[i], -kCurrent * 1000.0, 1e-15);
}

TEST_F(ImpedanceTraceMeasurementTest, ThirdOfFourTracesMovesProgressFromHalfToThreeQuarters) {
  selectDut(0);
  std::size_t done = 2;
  ASSERT_TRUE(a.measureCalibrationTrace(0, 0, false, done, 4, false));
  EXPECT_EQ(done, 3u);
  EXPECT_GE(a.traceProgress(), 0.5);
  EXPECT_LE(a.traceProgress(), 0.75);
  // Published beyond the 1 % step with the progress line.
  EXPECT_GE(a.dbl("progress"), 0.5);
  EXPECT_LE(a.dbl("progress"), 0.75);
  EXPECT_NE(a.text("message").find("Progress: "), std::string::npos);
}

TEST_F(ImpedanceTraceMeasurementTest, StepAboveThreeIsReportedAndStoresNoValues) {
  selectDut(0);
  LogCapture log(logging::error);
  std::size_t done = 0;
  EXPECT_TRUE(a.measureCalibrationTrace(5, 0, false, done, 1, false));
  EXPECT_EQ(log.count(logging::error, "Illegal impedance calibration step."), 1u);
  ASSERT_EQ(a.status().messages.size(), 1u);
  EXPECT_EQ(a.status().messages[0].level, kImpedanceError);
  EXPECT_EQ(a.status().messages[0].text, "Illegal impedance calibration step.");
  const CalibTrace& t = a.calibTraces().traces.at(0);
  EXPECT_TRUE(std::isnan(t.shortTrace[0].real()));
  EXPECT_TRUE(std::isnan(t.short2PTTrace[0].real()));
  EXPECT_NEAR(t.frequency[0], kGrid[0], 1e-6 * kGrid[0]);
}

TEST_F(ImpedanceTraceMeasurementTest, SweepShorterThanTheTraceStoresNothing) {
  // The traces were laid out for 5 points; the sweep now measures 3.
  a.setInt("freq/samplecount", 3);
  a.runState() = USER_STEP;
  selectDut(0);
  EXPECT_FALSE(a.runCalibrationStep(0));
  ASSERT_FALSE(a.status().messages.empty());
  const auto& last = a.status().messages.back();
  EXPECT_EQ(last.level, kImpedanceError);
  EXPECT_EQ(last.text, "Calibration failed. Sweep signal 'realz' holds 3 points, the trace 5.");
  const CalibTrace& t = a.calibTraces().traces.at(0);
  for (int64_t i = 0; i < kPoints; ++i) {
    EXPECT_TRUE(std::isnan(t.frequency[i]));
    EXPECT_TRUE(std::isnan(t.shortTrace[i].real()));
    EXPECT_TRUE(std::isnan(t.commonModeTrace[i].real()));
  }
}

TEST_F(ImpedanceTraceMeasurementTest, SweepWithoutTheVoltageDemodulatorStoresNothing) {
  // Demodulator 3 was never subscribed, so the sweep has no result for it.
  a.setDemodIndices(3, 1);
  selectDut(0);
  std::size_t done = 0;
  EXPECT_TRUE(a.measureCalibrationTrace(0, 0, false, done, 1, true));
  const CalibTrace& t = a.calibTraces().traces.at(0);
  EXPECT_TRUE(std::isnan(t.frequency[0]));
  EXPECT_TRUE(std::isnan(t.shortTrace[0].real()));
  // Nor is it validated: validation would have reported the measurement.
  EXPECT_TRUE(a.status().messages.empty());
}

TEST_F(ImpedanceTraceMeasurementTest, SetInterruptFlagAbandonsTheSweep) {
  selectDut(0);
  a.interruptFlag() = true;
  std::size_t done = 0;
  EXPECT_THROW(a.measureCalibrationTrace(0, 0, false, done, 1, false), QMInterruptException);
  a.interruptFlag() = false;
  EXPECT_TRUE(std::isnan(a.calibTraces().traces[0].shortTrace[0].real()));
}

TEST_F(ImpedanceTraceMeasurementTest, StoppedSweeperEndsTheWait) {
  selectDut(0);
  // Stops the sweeper's worker once the sweep has begun to move the oscillator.
  std::atomic<bool> stopping{true};
  std::thread stopper([&] {
    while (stopping) {
      for (const auto& w : rig.writes()) {
        if (w.path == "/dev1/oscs/0/freq") {
          a.sweeper().stop();
          return;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  std::size_t done = 0;
  try {
    a.measureCalibrationTrace(0, 0, false, done, 1, false);
    ADD_FAILURE() << "no exception";
  } catch (const QMInterruptException&) {
    ADD_FAILURE() << "interrupted";
  } catch (const QMException& e) {
    EXPECT_STREQ(e.what(), "Sweeper stopped unexpectedly");
  }
  stopping = false;
  stopper.join();
  EXPECT_TRUE(std::isnan(a.calibTraces().traces[0].shortTrace[0].real()));
}

TEST_F(ImpedanceTraceMeasurementTest, RangeWithoutTraceIsRefusedBeforeTheDevice) {
  a.setInt("mode", SO);
  a.runState() = USER_STEP;
  a.startCompensation();
  ASSERT_EQ(a.calibTraces().traces.size(), 1u);
  const std::size_t mark = rig.frameCount();
  std::size_t done = 0;
  try {
    a.measureCalibrationTrace(2, 1, false, done, 1, false);
    ADD_FAILURE() << "no exception";
  } catch (const QMException& e) {
    EXPECT_STREQ(e.what(), "No calibration trace for range 1 (1 traces).");
  }
  EXPECT_TRUE(rig.writes(mark).empty());
  EXPECT_EQ(done, 0u);
}

}  // namespace
}  // namespace impl
}  // namespace quelmar

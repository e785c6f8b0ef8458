// Tuning the frequency limits of the minimum current range from the load traces of a
// compensation.
//
// The expected bandwidths come from numpy, written from the description of the filter
// and the search, not from this code (frequencies and loads built exactly as below):
//   grid(lo, hi, n) = [10.0 ** (lo + (hi - lo) * k / (n - 1)) for k in range(n)]
//   lowpass(f, fc): x = f / fc; d = 1 + x * x; z = 1 / d - 1j * (x / d)
//   smooth5(z): ends copied, second and second-to-last the mean of 3, the rest
//               np.convolve(z, np.ones(5) / 5, 'valid')
//   a = abs(smooth5(z))[f <= std]; the answer is f[last index with a >= 0.9996 * max(a)]
// The values sit at least 1e-5 (relative) away from the compare value, so rounding in
// either implementation cannot move them.
#include "FreqLimitsMinRange.h"

#include "ImpedanceCalibration.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

namespace quelmar {
namespace freqlimits_test {
namespace {

using impl::computeFreqLimitsMinRange;
using impl::findFreqLimitsMinRange;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Bandwidths from the recipe above.
constexpr double kLowPass3e5On75Points = 8042.765483057628;     // grid(2, 5, 75), fc 3e5, std 1e6
constexpr double kLowPass1e7On201Points = 275422.8703338169;    // grid(1, 7, 201), fc 1e7, std 1e7 or 1e6
constexpr double kLowPass7e4On201Points = 1905.4607179632462;   // grid(1, 7, 201), fc 7e4, std 1e6 or 275422.87...

std::vector<double> logGrid(int firstDecade, int lastDecade, size_t points) {
  std::vector<double> f;
  for (size_t k = 0; k < points; ++k) {
    f.push_back(std::pow(10.0, firstDecade + static_cast<double>((lastDecade - firstDecade) * static_cast<int>(k)) /
                                                 static_cast<double>(points - 1)));
  }
  return f;
}

// fc 0: a flat load.
CalibComplexList lowPass(const std::vector<double>& f, double fc) {
  CalibComplexList z;
  for (double fk : f) {
    if (fc == 0) {
      z.emplace_back(1, 0);
      continue;
    }
    const double x = fk / fc;
    const double d = 1 + x * x;
    z.emplace_back(1 / d, -(x / d));
  }
  return z;
}

struct TraceShape {
  float range;  ///< A
  double fc;    ///< corner of its low-pass load, Hz; 0 flat
};

CalibTraces calibration(int firstDecade, int lastDecade, size_t points, const std::vector<TraceShape>& traces) {
  CalibTraces c;
  c.start = std::pow(10.0, firstDecade);
  c.stop = std::pow(10.0, lastDecade);
  c.points = static_cast<int64_t>(points);
  c.setDefaultFreqLimits();
  for (const auto& shape : traces) {
    CalibTrace trace("trace", points);
    trace.currentRanges = {shape.range};
    trace.frequency = logGrid(firstDecade, lastDecade, points);
    trace.loadTrace = lowPass(trace.frequency, shape.fc);
    c.traces.push_back(trace);
  }
  return c;
}

const CalibComplexList kDefault4T = {{0.01, 1e7}, {0.001, 1e6}, {1e-5, 1e3}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
const CalibComplexList kDefault2T = {{0.01, 1e7}, {0.001, 1e6}, {1e-4, 5e4}, {1e-5, 1e3},
                                     {0, 0},      {0, 0},       {0, 0},      {0, 0}};

void expectTable(const CalibComplexList& actual, const CalibComplexList& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    EXPECT_DOUBLE_EQ(actual[i].real(), expected[i].real());
    EXPECT_DOUBLE_EQ(actual[i].imag(), expected[i].imag());
  }
}

struct TuneCase {
  const char* name;
  int firstDecade, lastDecade;
  size_t points;
  std::vector<TraceShape> traces;
  CalibComplexList table;  ///< empty: the record's default
  bool twoTerminal;
  double freqStop;
  bool changed;
  CalibComplexList expected;             ///< the tuned table afterwards
  std::vector<std::string> logged;       ///< fragments that must appear
  std::vector<std::string> notLogged;    ///< fragments that must not
};

const TuneCase kTuneCases[] = {
    {"75 points over three decades are enough", 2, 5, 75, {{0.01f, 0}, {1e-4f, 3e5}}, {}, false, 1e5, true,
     {{0.01, 1e7}, {0.001, kLowPass3e5On75Points}, {1e-5, 1e3}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
     {"Compensated range does not cover frequency range in which 0.001A is minimum range. Keep std. Limit Freq.",
      "Range = 1e-05A. Old LimitFreq = 1e+06Hz, new LimitFreq = 8042.77Hz.", "Swaped Frequencylimits successfully"},
     {"Not enough points"}},
    {"74 points over three decades are too few", 2, 5, 74, {{0.01f, 0}, {1e-4f, 3e5}}, {}, false, 1e5, false,
     kDefault4T,
     {"Not enough points (need 25pts/decade minimum) are measured to execute findFreqLimitsMinRange. Use standard "
      "limits in Cal Data."},
     {"Search freq limit"}},
    // 0.001 A pairs with 0.01 A, the trace before the one where the ranges drop below it;
    // 1e-5 A pairs with 1e-4 A, the last trace.
    {"partner ranges", 1, 7, 201, {{0.01f, 1e7}, {1e-4f, 7e4}}, {}, false, 1e7, true,
     {{0.01, kLowPass1e7On201Points}, {0.001, kLowPass7e4On201Points}, {1e-5, 1e3}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
      {0, 0}},
     {"Search freq limit for setting minimum current range for range = 0.001 A and partnerRange = 0.01A.",
      "Frequency Limit for setting minimum current range for range 0.001A lays below frequency limit of next "
      "smaller minimum current range.",
      "Range = 0.001A. Old LimitFreq = 1e+07Hz, new LimitFreq = 275423Hz.",
      "Range = 1e-05A. Old LimitFreq = 275423Hz, new LimitFreq = 1905.46Hz.",
      "No matching trace was found for current range 1e-07A. Keep original limit."},
     {}},
    // With the partner (trace 0, the slow one) the first row would take 1905 Hz.
    {"the own range comes first", 1, 7, 201, {{0.01f, 7e4}, {0.001f, 1e7}, {1e-4f, 7e4}}, {}, false, 1e7, true,
     {{0.01, kLowPass1e7On201Points}, {0.001, kLowPass7e4On201Points}, {1e-5, 1e3}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
      {0, 0}},
     {},
     {}},
    // Row 3 (0, 0) is the band below 1 kHz and belongs to 1e-7 A; the loop ends at row 4.
    {"the first empty row is the smallest range", 1, 7, 201, {}, {}, false, 1e7, false, kDefault4T,
     {"Search freq limit for setting minimum current range for range = 1e-07 A and partnerRange = 1e-06A."},
     {"Swaped"}},
    // Row 2 reuses row 1's limit of the same trace; computed again with row 2's standard
    // limit (500 Hz) the trace would cover less than a decade.
    {"a trace's limit is computed once", 2, 5, 75, {{0.01f, 0}, {1e-4f, 3e5}},
     {{0.01, 1e6}, {1e-4, 500}, {1e-5, 50}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}, false, 1e6, true,
     {{0.01, kLowPass3e5On75Points}, {1e-4, 500}, {1e-5, 50}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
     {"Kept original limit (500Hz) for range 1e-05A."},
     {"Less than 1 decade"}},
    // Row 2's limit (1905 Hz) falls below its own row (1e4 Hz) and below the next row's
    // (5e3 Hz): nothing is changed, not even row 1, which was lowered before.
    {"a strong low pass leaves the table", 1, 7, 201, {{0.01f, 1e7}, {1e-4f, 7e4}},
     {{0.01, 1e7}, {0.001, 1e6}, {1e-5, 1e4}, {1e-7, 5e3}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}, false, 1e7, false,
     {{0.01, 1e7}, {0.001, 1e6}, {1e-5, 1e4}, {1e-7, 5e3}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
     {"Seems like a strong low pass efffect was measured during compensation. Will not change limit frequencies."},
     {"Swaped"}},
    {"two-terminal table", 1, 7, 201, {{0.01f, 1e7}, {1e-4f, 7e4}}, {}, true, 1e7, true,
     {{0.01, kLowPass1e7On201Points},
      {0.001, kLowPass7e4On201Points},
      {1e-4, kLowPass7e4On201Points},
      {1e-5, 1e3},
      {0, 0},
      {0, 0},
      {0, 0},
      {0, 0}},
     {"Kept original limit (1905.46Hz) for range 1e-05A."},
     {}},
    {"a single row", 1, 7, 201, {{0.01f, 1e7}}, {{0.01, 1e7}}, false, 1e7, false, {{0.01, 1e7}}, {}, {"Search"}},
};

TEST(FreqLimitsMinRange, TuningTable) {
  for (const auto& c : kTuneCases) {
    SCOPED_TRACE(c.name);
    CalibTraces calib = calibration(c.firstDecade, c.lastDecade, c.points, c.traces);
    if (!c.table.empty()) (c.twoTerminal ? calib.freqLimit2T : calib.freqLimit4T) = c.table;
    const CalibComplexList untouched = c.twoTerminal ? calib.freqLimit4T : calib.freqLimit2T;
    test::LogCapture log;
    EXPECT_EQ(findFreqLimitsMinRange(calib, c.twoTerminal, c.freqStop), c.changed);
    expectTable(c.twoTerminal ? calib.freqLimit2T : calib.freqLimit4T, c.expected);
    expectTable(c.twoTerminal ? calib.freqLimit4T : calib.freqLimit2T, untouched);
    for (const auto& fragment : c.logged) EXPECT_TRUE(log.contains(fragment)) << fragment;
    for (const auto& fragment : c.notLogged) EXPECT_FALSE(log.contains(fragment)) << fragment;
  }
}

TEST(FreqLimitsMinRange, DefaultTableVisitsThreeRows) {
  CalibTraces calib = calibration(1, 7, 201, {});
  test::LogCapture log;
  EXPECT_FALSE(findFreqLimitsMinRange(calib, false, 1e8));
  EXPECT_EQ(log.count(logging::status, "Search freq limit"), 3u);
  EXPECT_EQ(log.count(logging::warning, "No matching trace was found"), 3u);
  expectTable(calib.freqLimit4T, kDefault4T);
  expectTable(calib.freqLimit2T, kDefault2T);
}

// Ranges are single precision, the table double: they match within 1e-9 A.
TEST(FreqLimitsMinRange, RangesMatchWithinTolerance) {
  const struct {
    double rowRange;
    bool matches;
  } cases[] = {{1e-4, true}, {1e-4 + 9e-10, true}, {1e-4 - 9e-10, true}, {1e-4 + 1.1e-9, false},
               {1e-4 - 1.1e-9, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rowRange);
    CalibTraces calib = calibration(2, 5, 75, {{1e-4f, 3e5}});
    calib.freqLimit4T = {{0.01, 1e6}, {c.rowRange, 100}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
    EXPECT_EQ(findFreqLimitsMinRange(calib, false, 1e6), c.matches);
    EXPECT_DOUBLE_EQ(calib.freqLimit4T[0].imag(), c.matches ? kLowPass3e5On75Points : 1e6);
  }
}

TEST(FreqLimitsMinRange, BandwidthOfOneTrace) {
  const std::vector<double> grid201 = logGrid(1, 7, 201);
  const std::vector<double> grid75 = logGrid(2, 5, 75);
  // A step from 1 to 0.5 after point 40: the smoothed curve is 1 up to point 38 and 0.9
  // at point 39.
  CalibComplexList step(75, {1, 0});
  for (size_t k = 41; k < step.size(); ++k) step[k] = {0.5, 0};
  CalibComplexList notMeasured(75, {kNaN, kNaN});
  CalibComplexList notMeasuredTail = lowPass(grid75, 3e5);
  for (size_t k = 60; k < notMeasuredTail.size(); ++k) notMeasuredTail[k] = {kNaN, kNaN};

  struct Case {
    const char* name;
    CalibComplexList load;
    std::vector<double> frequency;
    double standardLimit;
    double expected;
    const char* logged;
  };
  const Case cases[] = {
      {"low pass", lowPass(grid201, 1e7), grid201, 1e7, kLowPass1e7On201Points, nullptr},
      {"low pass below a lower limit", lowPass(grid201, 1e7), grid201, 1e6, kLowPass1e7On201Points, nullptr},
      {"slow low pass", lowPass(grid201, 7e4), grid201, 1e6, kLowPass7e4On201Points, nullptr},
      {"step", step, grid75, 1e6, 3471.6868189265597, nullptr},  // grid75[38]
      {"flat", lowPass(grid75, 0), grid75, 1e6, 1e6, nullptr},
      {"not measured", notMeasured, grid75, 1e6, 1e6, nullptr},
      // NaN points never count as below the compare value, nor raise the peak.
      {"not measured at the end", notMeasuredTail, grid75, 1e6, kLowPass3e5On75Points, nullptr},
      {"less than a decade below the limit", lowPass(grid75, 3e5), grid75, 999, 999,
       "Less than 1 decade covered for actual range. Return std. Freq Limit."},
      {"no point below the limit", lowPass(grid75, 3e5), grid75, 50, 50,
       "Less than 1 decade covered for actual range. Return std. Freq Limit."},
      {"no values", {}, {}, 1e6, 1e6,
       "ImpedanceModuleImpl::computeFreqLimitsMinRange: input not usable. Return std. frequency limit."},
      {"fewer values than frequencies", CalibComplexList(74, {1, 0}), grid75, 1e6, 1e6,
       "ImpedanceModuleImpl::computeFreqLimitsMinRange: input not usable. Return std. frequency limit."},
      {"more values than frequencies", CalibComplexList(76, {1, 0}), grid75, 1e6, 1e6,
       "ImpedanceModuleImpl::computeFreqLimitsMinRange: input not usable. Return std. frequency limit."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogCapture log;
    EXPECT_DOUBLE_EQ(computeFreqLimitsMinRange(c.load, c.frequency, c.standardLimit), c.expected);
    if (c.logged) {
      EXPECT_TRUE(log.contains(c.logged));
    }
  }
}

}  // namespace
}  // namespace freqlimits_test
}  // namespace quelmar

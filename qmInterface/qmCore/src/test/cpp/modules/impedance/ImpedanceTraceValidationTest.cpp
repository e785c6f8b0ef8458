// The check of a measured calibration trace: the equivalent circuit it is reduced to,
// the summary the user sees, the tolerance checks and the dropped open step. The traces
// are made from circuit models over a grid of 41 points, 100 Hz to 1 MHz.
#include "ImpedanceTestRig.h"

#include "HtmlEntities.h"
#include "ImpedanceCalibration.h"
#include "LogCapture.h"
#include "QMException.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace quelmar {
namespace impl {
// Named: anonymous names must be unique across the unity batches of the test program.
namespace trace_validation_test {
namespace {

using test::ImpedanceRig;
using test::LogCapture;

// Written out rather than taken from M_PI, so the models do not depend on the platform defining
// that macro.
constexpr double kPi = 3.14159265358979323846;
// The two flag bits that the underflow check reacts to. kFlagCases shows that any other set bit is
// ignored.
constexpr uint64_t kBit6 = uint64_t(1) << 6;
constexpr uint64_t kBit24 = uint64_t(1) << 24;
// The target resistance of an open standard. The summaries print it as "1000 P&#8486;".
constexpr double kOpenR = 1e18;

using Model = std::function<std::complex<double>(double)>;

// numpy.logspace(2, 6, 41)
std::vector<double> grid() {
  // Builds 41 points, 10^(2 + 0.1 i) for i = 0..40. Index 13 is about 1995 Hz, 14 about 2512 Hz,
  // and 23 about 19953 Hz, the last point below 20 kHz.
  std::vector<double> f;
  for (int i = 0; i <= 40; ++i) f.push_back(std::pow(10.0, 2.0 + 0.1 * i));
  return f;
}

// Z = R + j 2 pi f L. For example, 10.4 Ohm and 10 nH at 1 MHz give 10.4 + 0.0628j Ohm.
Model seriesRL(double r, double l) {
  return [=](double f) { return std::complex<double>(r, 2 * kPi * f * l); };
}
// R in parallel with C; the fake server's device under test.
Model parallelRC(double r, double c) {
  // Z = R / (1 + j 2 pi f R C). With c = 0 this is the pure resistance r at every frequency, which
  // is how the load cases are built.
  return [=](double f) { return r / std::complex<double>(1, 2 * kPi * f * r * c); };
}
// The real part is zero at every point, so the parallel reduction has no resistance to report. The
// summary then reads "Rp = NaN" and the limit and flag checks have nothing to compare.
Model capacitor(double c) {
  return [=](double f) { return std::complex<double>(0, -1 / (2 * kPi * f * c)); };
}
// The same value at every frequency. A positive imaginary part, as in (2e9, 1000), gives no
// capacitance, so Cp is NaN.
Model constant(double x, double y) {
  return [=](double) { return std::complex<double>(x, y); };
}

// Three parallel lists with one entry per grid point, in the shape validateTrace takes.
struct Trace {
  std::vector<double> realz;
  std::vector<double> imagz;
  std::vector<uint64_t> flags;
};

// The model is evaluated at each of the 41 grid points. Every flag starts at zero, so only tests
// that overwrite a flag reach the underflow check.
Trace traceOf(const Model& z) {
  Trace t;
  for (double f : grid()) {
    t.realz.push_back(z(f).real());
    t.imagz.push_back(z(f).imag());
    t.flags.push_back(0);
  }
  return t;
}

// The worker never runs, so each test calls validateTrace directly through the access object.
class ImpedanceTraceValidationTest : public ::testing::Test {
 protected:
  // rig is declared before a, so it is built first and a can bind to *rig.access.
  ImpedanceTraceValidationTest() : rig(test::impedanceScript("LQ")), a(*rig.access) {}

  // The calibration record's mode is set to the module mode because a dropped open rewrites it
  // (SOL to SL, OL to L). Clearing the messages lets each table row count only its own.
  void setUp(int64_t mode, int64_t step) {
    a.setModeOnly(mode);
    a.setStep(step);
    a.setCalibTracesMode(static_cast<ImpedanceCalibMode_enum>(mode));
    a.status().messages.clear();
  }
  // The grid doubles as the frequency list. twoTerminal selects the 2T limits and texts. With
  // checkLimits false only the summary is written.
  void validate(const Trace& t, std::pair<double, double> target, bool twoTerminal = false, bool checkLimits = true) {
    a.validateTrace(grid(), t.realz, t.imagz, target, t.flags, twoTerminal, checkLimits);
  }
  /// The text of the QMException that validate throws, "" when it passes.
  std::string failure(const Trace& t, std::pair<double, double> target, bool twoTerminal = false) {
    // Only QMException is caught; any other exception reaches gtest as a test error.
    try {
      validate(t, target, twoTerminal);
    } catch (const QMException& e) {
      return e.what();
    }
    return "";
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& m : a.status().messages) out.push_back(m.text);
    return out;
  }

  ImpedanceRig<> rig;
  ImpedanceTestAccess& a;
};

// Where the model is the circuit itself, the reduction gives back its R and C or L.
TEST_F(ImpedanceTraceValidationTest, WorkedOpenExample) {
  // Step 1 of SOL is the open standard.
  setUp(SOL, 1);
  LogCapture log;
  // The reduction gives back the model's own 1.2 GOhm and 3.25 pF. That Cp lies below the drop
  // threshold (between 3.9 and 4.1 pF in kOpenCases), so the open is dropped.
  validate(traceOf(parallelRC(1.2e9, 3.25e-12)), {kOpenR, 0});
  const auto& messages = a.status().messages;
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].level, kImpedanceInfo);
  EXPECT_EQ(messages[0].text, "Measurement Rp = 1.20 G&#8486;, (target 1000 P&#8486;), Cp = 3.250 pF");
  EXPECT_EQ(messages[1].level, kImpedanceWarning);
  EXPECT_EQ(messages[1].text, "Will ignore Open of User Compensation as Cp = 3.250 pF is small.");
  // The log carries the same summary with the HTML entity written as "Ohm".
  EXPECT_EQ(log.count(logging::status, "Measurement Rp = 1.20 GOhm, (target 1000 POhm), Cp = 3.250 pF"), 1u);
  EXPECT_EQ(log.count(logging::warning,
                      "Ignore Open of User Compensation as parasitics don't differ from pure device parasitics."),
            1u);
  // SOL without its open becomes SL.
  EXPECT_EQ(a.calibTracesMode(), SL);
}

struct TextCase {
  const char* name;
  int64_t mode;
  bool twoTerminal;
  Model model;
  std::pair<double, double> target;
  const char* text;
};

// The last two rows: expected values made with numpy over numpy.logspace(2, 6, 41),
// averaging the point contributions of each model value over its band:
//   z = 1/(1/(0.05 + 2j*pi*f*20e-9) + 2j*pi*f*2e-9): Rs = mean(z.real[f < 2000]) =
//       0.050000000121, Ls = mean(z.imag/(2*pi*f)) over 2000 <= f < 20000 = 1.99950034e-08
//   z = 2e3 + 1/(1/5e5 + 2j*pi*f*5e-12), target 1 MOhm, fc = 1/(2*pi*1e6*1e-11):
//       Rp = mean(|z|^2/|z.real|) over f < fc = 501985.457, Cp = mean(z.imag/(|z|^2*f*(-2*pi)))
//       over fc <= f < 10*fc = 4.96010783e-12
const TextCase kTextCases[] = {
    {"short", SOL, false, seriesRL(10.4, 1e-8), {0, 0}, "Measurement Rs = 10.40 &#8486;, (target 0 &#8486;), Ls = 10.000 nH"},
    {"load 1 kOhm", SOL, false, parallelRC(1000, 0), {1000, 0}, "Measurement Rp = 1.00 k&#8486;, (target 1 k&#8486;), Cp = NaN"},
    {"internal 2T",
     INTERNAL,
     true,
     seriesRL(110, 1e-8),
     {0, 0},
     "2T measurement Rs = 110.00 &#8486;, (target 0 &#8486;), Ls = 10.000 nH, (10.00mA / 3.00V)."},
    {"internal 4T",
     INTERNAL,
     false,
     parallelRC(1e5, 5e-12),
     {1e5, 6.57e-15},
     "4T measurement Rp = 100.00 k&#8486;, (target 100 k&#8486;), Cp = 5.000 pF, (10.00mA / 3.00V)."},
    {"pure capacitance", SOL, false, capacitor(3e-12), {kOpenR, 0},
     "Measurement Rp = NaN (target 1000 P&#8486;), Cp = 3.000 pF"},
    {"inductive open", SOL, false, constant(2e9, 1000), {kOpenR, 0},
     "Measurement Rp = 2.00 G&#8486;, (target 1000 P&#8486;), Cp = NaN"},
    {"capacitive short", SOL, false, constant(0.5, -1), {0, 0},
     "Measurement Rs = 500.00 m&#8486;, (target 0 &#8486;), Ls = NaN"},
    {"numpy short", SOL, false,
     [](double f) {
       // Series 0.05 Ohm and 20 nH shunted by 2 nF. Below 20 kHz the shunt hardly matters, so Ls
       // comes out near 20 nH.
       const double w = 2 * kPi * f;
       return 1.0 / (1.0 / std::complex<double>(0.05, w * 20e-9) + std::complex<double>(0, w * 2e-9));
     },
     {0, 0}, "Measurement Rs = 50.00 m&#8486;, (target 0 &#8486;), Ls = 19.995 nH"},
    {"numpy load", SOL, false,
     [](double f) { return 2e3 + 1.0 / (1.0 / 5e5 + std::complex<double>(0, 2 * kPi * f * 5e-12)); },
     {1e6, 0}, "Measurement Rp = 501.99 k&#8486;, (target 1 M&#8486;), Cp = 4.960 pF"},
};

TEST_F(ImpedanceTraceValidationTest, SummaryTexts) {
  // Provides the range text that ends the internal summaries, "(10.00mA / 3.00V)".
  a.setRangesUsed(0.01f, 3.0f);
  for (const auto& c : kTextCases) {
    SCOPED_TRACE(c.name);
    // Step 0 without checks: only the summary.
    setUp(c.mode, 0);
    LogCapture log(logging::status);
    validate(traceOf(c.model), c.target, c.twoTerminal, false);
    EXPECT_EQ(texts(), std::vector<std::string>{c.text});
    EXPECT_EQ(a.status().messages.at(0).level, kImpedanceInfo);
    // htmlEntitiesToText turns the status text into the logged text, for example "&#8486;" into
    // "Ohm".
    EXPECT_EQ(log.count(logging::status, htmlEntitiesToText(c.text)), 1u);
  }
}

// Targets whose second value is 1e-9 or 1e-11, or NaN, skip the whole validation. Not even a
// summary is written, although 5 Ohm is far from 50 Ohm.
TEST_F(ImpedanceTraceValidationTest, LargeReactanceIsNotChecked) {
  for (const auto& target : {std::pair<double, double>{50, 1e-9}, std::pair<double, double>{50, 1e-11},
                             std::pair<double, double>{1e18, std::nan("")}}) {
    SCOPED_TRACE(target.second);
    setUp(SOL, 2);
    LogCapture log;
    // Far off the standard, yet nothing is said or thrown.
    validate(traceOf(parallelRC(5, 0)), target);
    EXPECT_TRUE(a.status().messages.empty());
    EXPECT_EQ(log.count(logging::status, "Measurement"), 0u);
  }
  // Just below the limit the check runs.
  setUp(SOL, 2);
  // With 0.99e-11 the same trace is checked. Its 50 Ohm target is below 1 kOhm, so the failure
  // carries the resistor hint.
  EXPECT_EQ(failure(traceOf(parallelRC(5, 0)), {50, 0.99e-11}),
            "Measurement value out of tolerance. Try to use a calibration resistor > 1k&#8486;.");
}

struct LimitCase {
  const char* name;
  int64_t mode;
  int64_t step;
  bool twoTerminal;
  Model model;
  std::pair<double, double> target;
  const char* failure;  ///< "" passes
};

// kOutOfTolerance ends in a space and carries no hint. In the table it goes with targets of 2 kOhm
// and above, and the hinted text with 100 Ohm and 500 Ohm.
const char* const kTooBig = "Too big measurement value during calibration.";
const char* const kTooSmall = "Too small measurement value during calibration.";
const char* const kOutOfTolerance = "Measurement value out of tolerance. ";
const char* const kOutOfToleranceSmall =
    "Measurement value out of tolerance. Try to use a calibration resistor > 1k&#8486;.";

// Pairs around each limit. The user 4T short passes at 10.4 Ohm and fails at 10.6. The internal 2T
// short passes at 115 and fails at 116. An open passes at 0.96 MOhm and fails at 0.9. A 500 Ohm
// load passes at 520 and fails at 470 and 530. A 2 kOhm load passes at 1950 and fails at 1890 and
// 2150.
const LimitCase kLimitCases[] = {
    {"short 10.4 Ohm", SOL, 0, false, seriesRL(10.4, 1e-8), {0, 0}, ""},
    {"short 10.6 Ohm", SOL, 0, false, seriesRL(10.6, 1e-8), {0, 0}, kTooBig},
    {"short SO 10.6 Ohm", SO, 0, false, seriesRL(10.6, 0), {0.01, 0}, kTooBig},
    {"internal 2T short 115 Ohm", INTERNAL, 0, true, seriesRL(115, 0), {0, 0}, ""},
    {"internal 2T short 116 Ohm", INTERNAL, 0, true, seriesRL(116, 0), {0, 0}, kTooBig},
    {"internal 4T short 11 Ohm", INTERNAL, 0, false, seriesRL(11, 0), {0, 0}, kTooBig},
    {"user 2T short 11 Ohm", SOL, 0, true, seriesRL(11, 0), {0, 0}, kTooBig},
    {"open 0.9 MOhm", SOL, 1, false, parallelRC(9e5, 1e-12), {kOpenR, 0}, kTooSmall},
    {"open 0.96 MOhm", SOL, 1, false, parallelRC(9.6e5, 5e-12), {kOpenR, 0}, ""},
    {"open of 10 MOhm reference", SO, 1, false, parallelRC(9e5, 5e-12), {1e7, 0}, kTooSmall},
    {"load 500 Ohm at 470", SOL, 2, false, parallelRC(470, 0), {500, 0}, kOutOfToleranceSmall},
    {"load 500 Ohm at 520", SOL, 2, false, parallelRC(520, 0), {500, 0}, ""},
    {"load 500 Ohm at 530", SOL, 2, false, parallelRC(530, 0), {500, 0}, kOutOfToleranceSmall},
    {"load 2 kOhm at 2150", SOL, 2, false, parallelRC(2150, 0), {2000, 0}, kOutOfTolerance},
    {"load 2 kOhm at 1950", SOL, 2, false, parallelRC(1950, 0), {2000, 0}, ""},
    {"load 2 kOhm at 1890", SOL, 2, false, parallelRC(1890, 0), {2000, 0}, kOutOfTolerance},
    {"second load 100 kOhm at 104 k", SO, 3, false, parallelRC(1.04e5, 0), {1e5, 0}, ""},
    {"second load 100 kOhm at 106 k", SO, 3, false, parallelRC(1.06e5, 0), {1e5, 0}, kOutOfTolerance},
    {"LLL 100 Ohm at 94 (series model)", LLL, 0, false, seriesRL(94, 0), {100, 0}, kOutOfToleranceSmall},
    {"LLL 100 Ohm at 104", LLL, 0, false, seriesRL(104, 0), {100, 0}, ""},
    {"LLL step 1 of 100 kOhm at 90 k", LLL, 1, false, parallelRC(9e4, 0), {1e5, 0}, kOutOfTolerance},
    {"internal 2T load 1 kOhm at 1100", INTERNAL, 2, true, parallelRC(1100, 0), {1000, 0}, ""},
    {"internal 2T load 1 kOhm at 1000", INTERNAL, 2, true, parallelRC(1000, 0), {1000, 0}, kOutOfTolerance},
    // No resistance contribution (NaN): nothing to compare.
    {"open without real part", SOL, 1, false, capacitor(5e-12), {kOpenR, 0}, ""},
};

TEST_F(ImpedanceTraceValidationTest, Limits) {
  for (const auto& c : kLimitCases) {
    SCOPED_TRACE(c.name);
    setUp(c.mode, c.step);
    // The text is compared whole, so "" means the call did not throw.
    EXPECT_EQ(failure(traceOf(c.model), c.target, c.twoTerminal), c.failure);
    // The summary is written before any check.
    EXPECT_EQ(a.status().messages.size(), 1u);
  }
}

// Without checkLimits no row throws and no open is dropped, so the record keeps the row's mode.
TEST_F(ImpedanceTraceValidationTest, LimitsNeedCheckLimits) {
  for (const auto& c : kLimitCases) {
    SCOPED_TRACE(c.name);
    setUp(c.mode, c.step);
    EXPECT_NO_THROW(validate(traceOf(c.model), c.target, c.twoTerminal, false));
    ASSERT_EQ(a.status().messages.size(), 1u);
    EXPECT_EQ(a.calibTracesMode(), c.mode);
  }
}

const char* const kUnderflow =
    "Detected a voltage underflow indicating an open terminal on the DUT.Often observed if a 4T carrier is used "
    "for open calibration by mistake.";

struct FlagCase {
  const char* name;
  Model model;
  std::pair<double, double> target;
  std::size_t point;  ///< grid index 13 is 1995 Hz, 14 is 2512 Hz
  uint64_t flags;
  const char* failure;
};

// Bit 6 at index 0 with 0.9 MOhm reports the underflow, not "too small", so the flag check runs
// first. A flag at 1995 Hz fires and one at 2512 Hz does not. Traces reduced to a series model
// ignore the flags.
const FlagCase kFlagCases[] = {
    {"bit 6 below 2 kHz, before the too small value", parallelRC(9e5, 1e-12), {kOpenR, 0}, 0, kBit6, kUnderflow},
    {"bit 24 at 1995 Hz", parallelRC(1e9, 5e-12), {kOpenR, 0}, 13, kBit24, kUnderflow},
    {"both bits", parallelRC(1e9, 5e-12), {kOpenR, 0}, 5, kBit6 | kBit24, kUnderflow},
    {"other bits", parallelRC(1e9, 5e-12), {kOpenR, 0}, 5, ~(kBit6 | kBit24), ""},
    {"bit 6 at 2512 Hz, above the corner", parallelRC(1e9, 5e-12), {kOpenR, 0}, 14, kBit6, ""},
    {"series model ignores the flags", seriesRL(1, 1e-8), {0, 0}, 0, kBit6 | kBit24, ""},
    {"series model of 50 Ohm ignores the flags", seriesRL(5, 0), {50, 0}, 0, kBit6, ""},
    {"no resistance contribution", capacitor(5e-12), {kOpenR, 0}, 0, kBit6, ""},
};

TEST_F(ImpedanceTraceValidationTest, UnderflowFlags) {
  for (const auto& c : kFlagCases) {
    SCOPED_TRACE(c.name);
    setUp(SOL, 1);
    Trace t = traceOf(c.model);
    // Only one grid point carries the flag value; every other point stays 0.
    t.flags.at(c.point) = c.flags;
    EXPECT_EQ(failure(t, c.target), c.failure);
    // The same flagged trace passes without checkLimits, so the flag check is one of the limit
    // checks.
    setUp(SOL, 1);
    EXPECT_NO_THROW(validate(t, c.target, false, false));
  }
}

struct OpenCase {
  const char* name;
  int64_t mode;
  int64_t step;
  bool checkLimits;
  Model model;
  ImpedanceCalibMode_enum modeAfter;
  const char* warning;  ///< the level-1 message, "" none
};

// The threshold lies between 3.9 pF and 4.1 pF. Only step 1 of OL or SOL with checks drops the
// open. SO, LLL and step 0 keep their mode.
const OpenCase kOpenCases[] = {
    {"OL, 3.9 pF", OL, 1, true, parallelRC(1e12, 3.9e-12), L,
     "Will ignore Open of User Compensation as Cp = 3.900 pF is small."},
    {"SOL, 3.9 pF", SOL, 1, true, parallelRC(1e12, 3.9e-12), SL,
     "Will ignore Open of User Compensation as Cp = 3.900 pF is small."},
    {"OL, 4.1 pF", OL, 1, true, parallelRC(1e12, 4.1e-12), OL, ""},
    {"SOL without checks", SOL, 1, false, parallelRC(1e12, 3.9e-12), SOL, ""},
    {"SOL step 0", SOL, 0, true, capacitor(1e-12), SOL, ""},
    {"SO step 1", SO, 1, true, parallelRC(1e12, 1e-12), SO, ""},
    {"LLL step 1", LLL, 1, true, capacitor(1e-12), LLL, ""},
    {"pure capacitance 1.5 pF", OL, 1, true, capacitor(1.5e-12), L,
     "Will ignore Open of User Compensation as Cp = 1.500 pF is small."},
};

TEST_F(ImpedanceTraceValidationTest, SmallOpenIsDropped) {
  for (const auto& c : kOpenCases) {
    SCOPED_TRACE(c.name);
    setUp(c.mode, c.step);
    // An LLL step-1 standard is a resistor, given a 1e12 Ohm target here; the other modes use the
    // open target.
    const std::pair<double, double> target = c.mode == LLL ? std::make_pair(1e12, 0.0) : std::make_pair(kOpenR, 0.0);
    LogCapture log;
    EXPECT_NO_THROW(validate(traceOf(c.model), target, false, c.checkLimits));
    EXPECT_EQ(a.calibTracesMode(), c.modeAfter);
    const std::string warning = c.warning;
    // One summary, plus a warning only when the open is dropped.
    ASSERT_EQ(a.status().messages.size(), warning.empty() ? 1u : 2u);
    if (!warning.empty()) {
      EXPECT_EQ(a.status().messages[1].text, warning);
      EXPECT_EQ(a.status().messages[1].level, kImpedanceWarning);
    }
    EXPECT_EQ(log.count(logging::warning, "Ignore Open of User Compensation"), warning.empty() ? 0u : 1u);
  }
}

TEST_F(ImpedanceTraceValidationTest, OpenWithoutCpData) {
  // Positive imaginary parts in the Cp band: nothing to judge the open by.
  setUp(OL, 1);
  LogCapture log;
  // The imaginary part is positive everywhere, so no Cp can be formed. Only a log warning results,
  // and the open is kept.
  EXPECT_NO_THROW(validate(traceOf(constant(2e9, 1000)), {kOpenR, 0}));
  EXPECT_EQ(log.count(logging::warning, "Could not validate Open measurement as no Cp data available"), 1u);
  EXPECT_EQ(a.status().messages.size(), 1u);
  EXPECT_EQ(a.calibTracesMode(), OL);

  // A low-ohmic standard is reduced to a series circuit: its inductance of 1 pH is no Cp.
  setUp(OL, 1);
  LogCapture seriesLog;
  // A target of 0 Ohm reduces the trace to Rs and Ls, so even a 1 pH inductance leaves no Cp.
  EXPECT_NO_THROW(validate(traceOf(seriesRL(1, 1e-12)), {0, 0}));
  EXPECT_EQ(seriesLog.count(logging::warning, "Could not validate Open measurement as no Cp data available"), 1u);
  EXPECT_EQ(a.calibTracesMode(), OL);
}

TEST_F(ImpedanceTraceValidationTest, ShortSignalsFailClearly) {
  // The series model reads up to the last point below 20 kHz (index 23), the parallel
  // model of an open also its flags; a signal that ends earlier fails the trace.
  const Trace full = traceOf(seriesRL(1, 1e-8));
  struct Cut {
    const char* name;
    std::size_t realz;
    std::size_t imagz;
    std::size_t flags;
    bool parallel;
    const char* failure;
  };
  // The series trace needs indices 0 to 23, so 24 values and no flags pass. The parallel reduction
  // also reads the flags, so 3 flags fail.
  const Cut cuts[] = {
      {"series, all needed points", 24, 24, 0, false, ""},
      {"series, realz short", 10, 41, 41, false, "realz has 10 values for 41 frequencies"},
      {"series, imagz short", 41, 23, 41, false, "imagz has 23 values for 41 frequencies"},
      {"parallel, flags short", 41, 41, 3, true, "flags has 3 values for 41 frequencies"},
      {"parallel, realz empty", 0, 41, 41, true, "realz has 0 values for 41 frequencies"},
  };
  for (const auto& c : cuts) {
    SCOPED_TRACE(c.name);
    setUp(SOL, 0);
    // Each cut copies a prefix of the full trace; its length is the row's count.
    const Trace source = c.parallel ? traceOf(parallelRC(1e9, 5e-12)) : full;
    Trace t;
    t.realz.assign(source.realz.begin(), source.realz.begin() + c.realz);
    t.imagz.assign(source.imagz.begin(), source.imagz.begin() + c.imagz);
    t.flags.assign(source.flags.begin(), source.flags.begin() + c.flags);
    const std::pair<double, double> target = c.parallel ? std::make_pair(kOpenR, 0.0) : std::make_pair(0.0, 0.0);
    const std::string expected = c.failure;
    if (expected.empty()) {
      EXPECT_NO_THROW(validate(t, target));
      EXPECT_EQ(a.status().messages.size(), 1u);
    } else {
      test::expectThrowWith<QMException>([&] { validate(t, target); }, expected);
      // The length check throws before the summary is written, so no message is left.
      EXPECT_TRUE(a.status().messages.empty());
    }
  }
}

}  // namespace
}  // namespace trace_validation_test
}  // namespace impl
}  // namespace quelmar

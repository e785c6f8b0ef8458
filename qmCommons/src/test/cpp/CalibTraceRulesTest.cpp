/*
 * Tests the rules by which CalibTraces builds one calibration trace from others, and the step
 * names of the impedance calibration modes. The kKinds table says, for each of the five calculate
 * operations, which pair, lists, frequency and interpolator it touches and which flag bits it
 * sets. Each test builds four traces whose values all differ, runs one rule with every kind, and
 * compares every saved field with the effect written out by copyKind and scaleKind. A one-index
 * rule copies, a three-index rule copies and then scales by b / c, and any other length or index
 * outside the traces throws one fixed message.
 */
#include "ImpedanceCalibration.h"

#include "QMException.h"
#include "TestSupport.h"

#include <cmath>
#include <complex>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace quelmar {
namespace calib_rules_test {
namespace {

using Cx = std::complex<double>;
using ListMember = CalibComplexList CalibTrace::*;
using Operation = void (CalibTraces::*)(size_t, const std::vector<size_t>&);

// What each operation touches, as the device expects it (flag bits are read by the
// device and saved in the calibration files).
struct Kind {
  const char* name;
  Operation operation;
  // The pair copied whole from the source trace.
  CalibPair CalibTrace::*pair;
  // Set only for the 4T kinds; the 2T kinds leave the target's frequency as it was.
  bool copiesFrequency;
  std::vector<ListMember> copied;
  // The list that a three-index rule multiplies point by point by b / c.
  ListMember scaled;
  // The interpolator whose coefficients must be dropped when the rule changes the target's data.
  CalibInterpolator CalibTrace::*interpolator;
  // Bit OR'd into the target's flags by a three-index rule.
  uint32_t ratioBit;
  // Bit OR'd in by a one-index rule; both 2T kinds share 0x4000.
  uint32_t singleSourceBit;
};

// Only short 4T copies a second list, commonModeTrace, besides the one it scales.
const Kind kKinds[] = {
    {"short 4T", &CalibTraces::calculateShort4T, &CalibTrace::shortRL, true,
     {&CalibTrace::shortTrace, &CalibTrace::commonModeTrace}, &CalibTrace::shortTrace, &CalibTrace::shortInterpolator,
     0x1, 0x10},
    {"open 4T", &CalibTraces::calculateOpen4T, &CalibTrace::openRC, true, {&CalibTrace::openTrace},
     &CalibTrace::openTrace, &CalibTrace::openInterpolator, 0x2, 0x20},
    {"load 4T", &CalibTraces::calculateLoad4T, &CalibTrace::loadRC, true, {&CalibTrace::loadTrace},
     &CalibTrace::loadTrace, &CalibTrace::loadInterpolator, 0x4, 0x40},
    {"short 2T", &CalibTraces::calculateShort2T, &CalibTrace::short2TRL, false, {&CalibTrace::short2PTTrace},
     &CalibTrace::short2PTTrace, &CalibTrace::short2PTInterpolator, 0x100, 0x4000},
    {"load 2T", &CalibTraces::calculateLoad2T, &CalibTrace::load2TRC, false, {&CalibTrace::load2PTTrace},
     &CalibTrace::load2PTTrace, &CalibTrace::load2PTInterpolator, 0x400, 0x4000},
};

const ListMember kAllLists[] = {&CalibTrace::shortTrace,    &CalibTrace::openTrace,     &CalibTrace::loadTrace,
                                &CalibTrace::commonModeTrace, &CalibTrace::short2PTTrace, &CalibTrace::load2PTTrace};
// open2TRC belongs to no kind, so every operation must leave it unchanged.
CalibPair CalibTrace::*const kAllPairs[] = {&CalibTrace::shortRL,   &CalibTrace::openRC,    &CalibTrace::loadRC,
                                            &CalibTrace::short2TRL, &CalibTrace::open2TRC, &CalibTrace::load2TRC};
// Five interpolators: commonModeTrace and the open 2T data have none here.
CalibInterpolator CalibTrace::*const kAllInterpolators[] = {
    &CalibTrace::shortInterpolator, &CalibTrace::openInterpolator, &CalibTrace::loadInterpolator,
    &CalibTrace::short2PTInterpolator, &CalibTrace::load2PTInterpolator};

const char kIllegal[] = "Illegal calculation rule for impedance trace.";
constexpr size_t kPoints = 3;
constexpr size_t kTraces = 4;

// Trace i: every value distinct across traces, lists and points; flags carry a marker
// bit that the rules must keep; every interpolator prepared.
CalibTraces makeTraces() {
  // Each trace has kPoints points, so the lists are sized before they are indexed.
  CalibTraces record;
  for (size_t i = 0; i < kTraces; ++i) {
    CalibTrace trace("", kPoints);
    // Base is 10, 20, 30 or 40, which keeps the values of the four traces apart.
    const double base = 10.0 * static_cast<double>(i + 1);
    // A marker bit outside every kind's bits, so a rule that overwrote the flags instead of OR'ing
    // into them would fail.
    trace.flags = 0x80000000u;
    // Trace 0 gets frequencies 10000, 10001, 10002.
    for (size_t p = 0; p < kPoints; ++p) trace.frequency[p] = 1000 * base + static_cast<double>(p);
    for (size_t l = 0; l < std::size(kAllLists); ++l) {
      for (size_t p = 0; p < kPoints; ++p) {
        (trace.*kAllLists[l])[p] = Cx(base + static_cast<double>(l) + 0.25 * static_cast<double>(p),
                                      -base - 0.5 * static_cast<double>(l * p) - 1.0);
      }
    }
    // Pair k of trace 0 is {10 + k, -10}.
    for (size_t k = 0; k < std::size(kAllPairs); ++k) trace.*kAllPairs[k] = {base + static_cast<double>(k), -base};
    record.traces.push_back(trace);
  }
  // The interpolators are prepared only after all traces are stored, so the tests can tell which
  // one an operation resets.
  for (CalibTrace& trace : record.traces) {
    trace.shortInterpolator.computeCoefficients(trace.frequency, trace.shortTrace);
    trace.openInterpolator.computeCoefficients(trace.frequency, trace.openTrace);
    trace.loadInterpolator.computeCoefficients(trace.frequency, trace.loadTrace);
    trace.short2PTInterpolator.computeCoefficients(trace.frequency, trace.short2PTTrace);
    trace.load2PTInterpolator.computeCoefficients(trace.frequency, trace.load2PTTrace);
  }
  return record;
}

// Exact comparison of every saved field; NaN equals NaN here.
bool sameValue(const Cx& a, const Cx& b) {
  // u != u holds only for NaN; without it the 0 / 0 edge case could never compare equal.
  const auto same = [](double u, double v) { return u == v || (u != u && v != v); };
  return same(a.real(), b.real()) && same(a.imag(), b.imag());
}

void expectSameTrace(const CalibTrace& actual, const CalibTrace& expected) {
  EXPECT_EQ(actual.flags, expected.flags);
  EXPECT_EQ(actual.frequency, expected.frequency);
  for (size_t k = 0; k < std::size(kAllPairs); ++k) EXPECT_EQ(actual.*kAllPairs[k], expected.*kAllPairs[k]) << k;
  for (size_t l = 0; l < std::size(kAllLists); ++l) {
    const CalibComplexList& a = actual.*kAllLists[l];
    const CalibComplexList& e = expected.*kAllLists[l];
    ASSERT_EQ(a.size(), e.size()) << "list " << l;
    for (size_t p = 0; p < a.size(); ++p) EXPECT_TRUE(sameValue(a[p], e[p])) << "list " << l << " point " << p;
  }
}

void expectSameTraces(const CalibTraces& actual, const CalibTraces& expected) {
  ASSERT_EQ(actual.traces.size(), expected.traces.size());
  for (size_t i = 0; i < actual.traces.size(); ++i) {
    SCOPED_TRACE("trace " + std::to_string(i));
    expectSameTrace(actual.traces[i], expected.traces[i]);
  }
}

// The rule's effect written out from the kinds' description above.
void copyKind(const Kind& kind, const CalibTrace& from, CalibTrace& to) {
  to.*kind.pair = from.*kind.pair;
  if (kind.copiesFrequency) to.frequency = from.frequency;
  for (ListMember list : kind.copied) to.*list = from.*list;
}

// Only the first `points` points are scaled, matching an operation that stops at the shortest of
// the three lists.
void scaleKind(const Kind& kind, CalibTrace& trace, const CalibTrace& b, const CalibTrace& c, size_t points) {
  CalibComplexList& values = trace.*kind.scaled;
  for (size_t p = 0; p < points; ++p) values[p] = values[p] * ((b.*kind.scaled)[p] / (c.*kind.scaled)[p]);
}

TEST(CalibTraceRules, ApplyEachKind) {
  struct Case {
    const char* name;
    size_t target;
    std::vector<size_t> rule;
  };
  // Target 1 throughout; the rules mix own-position, copy and ratio forms.
  const Case cases[] = {
      {"empty rule", 1, {}},
      {"own position", 1, {1}},
      {"copy from another", 1, {3}},
      {"ratio on own position", 1, {1, 2, 0}},
      {"ratio on a copy", 1, {2, 3, 0}},
      {"ratio with the target as numerator", 1, {3, 1, 2}},
      {"ratio with b = c", 1, {1, 2, 2}},
  };
  for (const Kind& kind : kKinds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kind.name) + ": " + c.name);
      CalibTraces record = makeTraces();
      const CalibTraces before = record;
      (record.*kind.operation)(c.target, c.rule);

      CalibTraces expected = before;
      CalibTrace& want = expected.traces[c.target];
      bool dataChanged = false;
      // An empty rule changes nothing: no copy, no bit, no reset.
      if (!c.rule.empty()) {
        const size_t source = c.rule[0];
        // Copying onto its own position is skipped, so "own position" leaves the data and the
        // interpolators untouched.
        if (source != c.target) {
          copyKind(kind, before.traces[source], want);
          dataChanged = true;
        }
        // The single-source bit is set for any one-index rule, including one on the target's own
        // position.
        if (c.rule.size() == 1) want.flags |= kind.singleSourceBit;
      }
      if (c.rule.size() == 3) {
        want.flags |= kind.ratioBit;
        // b = target reads the copy just made, as the operation does.
        const CalibTrace& b = c.rule[1] == c.target ? want : before.traces[c.rule[1]];
        scaleKind(kind, want, b, before.traces[c.rule[2]], kPoints);
        dataChanged = true;
      }
      expectSameTraces(record, expected);
      // With b = c every ratio b[p] / c[p] is exactly 1, so the scaled list must come back bit for
      // bit.
      if (c.rule.size() == 3 && c.rule[1] == c.rule[2]) {
        EXPECT_EQ(record.traces[c.target].*kind.scaled, before.traces[c.target].*kind.scaled)
            << "b / c is exactly 1 for finite non-zero values";
      }
      // Coefficients of changed data must not survive; the others stay prepared.
      for (CalibInterpolator CalibTrace::*interpolator : kAllInterpolators) {
        // Only the kind's own interpolator is reset, and only when a copy or a scaling took place.
        const bool reset = dataChanged && interpolator == kind.interpolator;
        EXPECT_EQ((record.traces[c.target].*interpolator).prepared(), !reset);
      }
    }
  }
}

TEST(CalibTraceRules, RatioRuleEdgeCases) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    {
      SCOPED_TRACE("empty lists under a ratio rule");
      // Default traces have empty lists: the ratio rule scales no point but still sets its bit and
      // does not throw.
      CalibTraces record;
      record.traces.resize(3);
      CalibTraces expected = record;
      (record.*kind.operation)(0, {0, 1, 2});
      expected.traces[0].flags |= kind.ratioBit;
      expectSameTraces(record, expected);
    }
    {
      SCOPED_TRACE("b = c with a zero point of c");
      CalibTraces record = makeTraces();
      (record.traces[2].*kind.scaled)[1] = Cx(0, 0);
      const CalibTraces before = record;
      (record.*kind.operation)(1, {1, 2, 2});
      const CalibComplexList& after = record.traces[1].*kind.scaled;
      const CalibComplexList& was = before.traces[1].*kind.scaled;
      EXPECT_EQ(after[0], was[0]);
      EXPECT_EQ(after[2], was[2]);
      EXPECT_TRUE(std::isnan(after[1].real()) || std::isnan(after[1].imag())) << "0 / 0 is not a number";
    }
    {
      // The common length is min(3, 2, 1) = 1, so only point 0 of trace 1 is scaled.
      SCOPED_TRACE("lists of different lengths: only the common points scale");
      CalibTraces record = makeTraces();
      (record.traces[2].*kind.scaled).resize(2);
      (record.traces[3].*kind.scaled).resize(1);
      CalibTraces expected = record;
      (record.*kind.operation)(1, {1, 2, 3});
      expected.traces[1].flags |= kind.ratioBit;
      scaleKind(kind, expected.traces[1], expected.traces[2], expected.traces[3], 1);
      expectSameTraces(record, expected);
    }
  }
}

TEST(CalibTraceRules, IllegalRules) {
  struct Case {
    const char* name;
    size_t target;
    std::vector<size_t> rule;
    // Two- and four-index rules copy from rule[0] before they throw; out-of-range indices throw
    // before anything changes.
    bool copiesFirst;  // a rule of bad length still copies from its first index
  };
  const Case cases[] = {
      {"two indices", 1, {3, 2}, true},
      {"two indices, own position first", 1, {1, 2}, false},
      {"four indices", 0, {2, 1, 1, 1}, true},
      {"target outside the traces", kTraces, {1}, false},
      {"single source outside the traces", 1, {kTraces}, false},
      {"ratio numerator outside the traces", 1, {1, kTraces, 2}, false},
      {"ratio denominator outside the traces", 1, {2, 3, kTraces + 7}, false},
      {"second index of a two-index rule outside the traces", 1, {3, kTraces}, false},
  };
  for (const Kind& kind : kKinds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kind.name) + ": " + c.name);
      CalibTraces record = makeTraces();
      const CalibTraces before = record;
      // The check passes only for a QMException carrying kIllegal.
      test::expectThrowWith<QMException>([&] { (record.*kind.operation)(c.target, c.rule); }, kIllegal);
      CalibTraces expected = before;
      // In "two indices" trace 3 is copied into trace 1 before the throw; in "own position first"
      // the copy is skipped, so trace 1 stays as it was.
      if (c.copiesFirst) copyKind(kind, before.traces[c.rule[0]], expected.traces[c.target]);
      expectSameTraces(record, expected);
    }
  }
}

TEST(CalibTraceRules, ThrowsWithTheExactMessage) {
  CalibTraces record = makeTraces();
  try {
    // A two-index rule is illegal, so the load 2T call throws before FAIL is reached.
    record.calculateLoad2T(0, {1, 2});
    FAIL() << "no exception";
  } catch (const QMException& e) {
    EXPECT_EQ(e.message(), kIllegal);
  }
}

TEST(ImpedanceStepName, Names) {
  struct Case {
    ImpedanceCalibMode_enum mode;
    size_t step;
    const char* name;
  };
  // LLL and SOL name steps 0..2 differently; steps 3, 4 and 8..10 have the same names in both
  // modes.
  const Case cases[] = {
      {LLL, 0, "LOAD0"},      {LLL, 1, "LOAD1"},       {LLL, 2, "LOAD2"},         {LLL, 3, "LOAD1"},
      {LLL, 4, "LOAD2"},      {LLL, 8, "COMMONMODE"},  {LLL, 9, "SHORT2PT"},      {LLL, 10, "LOAD2PT"},
      {SOL, 0, "SHORT"},      {SOL, 1, "OPEN"},        {SOL, 2, "LOAD"},          {SOL, 3, "LOAD1"},
      {SOL, 4, "LOAD2"},      {SOL, 8, "COMMONMODE"},  {SOL, 9, "SHORT2PT"},      {SOL, 10, "LOAD2PT"},
      {NONE, 0, "SHORT"},     {SO, 1, "OPEN"},         {L, 2, "LOAD"},            {SL, 3, "LOAD1"},
      {OL, 4, "LOAD2"},       {INTERNAL, 0, "SHORT"},  {INTERNAL, 9, "SHORT2PT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " step " + std::to_string(c.step));
    EXPECT_EQ(impedanceStep2String(c.mode, c.step), c.name);
  }
}

TEST(ImpedanceStepName, UnnamedStepsThrow) {
  for (ImpedanceCalibMode_enum mode : {SOL, LLL}) {
    // Steps 5..7 and any step from 11 on have no name in either mode.
    for (size_t step : {size_t{5}, size_t{6}, size_t{7}, size_t{11}, size_t{1000}}) {
      SCOPED_TRACE(std::to_string(mode) + " step " + std::to_string(step));
      test::expectThrowWith<QMException>([&] { impedanceStep2String(mode, step); },
                                         "Unhandled zIndex when making POINTS XY identifier.");
    }
  }
}

}  // namespace
}  // namespace calib_rules_test
}  // namespace quelmar

// The range tables of the impedance families, the board revisions and the choice of the
// table a compensation works on.
#include "CalibRange.h"

#include "DeviceFamily.h"
#include "ImpedanceCalibration.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace quelmar {
namespace calibrange_test {
namespace {

using impl::CalibRange;
using impl::CalibRangeSet;
using impl::CalibRule;
using impl::CalibSweepDefaults;
using impl::buildCalibRanges;
using impl::selectCalibRanges;

// The board revision is stored before the build so the build can read it; a failed build is
// recorded as a test failure, but the set is still returned for the following checks.
CalibRangeSet built(int family, const std::string& revision = "") {
  CalibRangeSet set;
  set.boardRevision = revision;
  EXPECT_TRUE(buildCalibRanges(family, set).has_value());
  return set;
}

// The pointer refers into a CalibRangeSet and is valid only while that set lives.
struct NamedTable {
  const char* name;
  const std::vector<CalibRange>* rows;
};

// The labels are what RowsCarryTheirRulesAndLoadSteps compares against Case::table to find a
// table.
std::vector<NamedTable> tablesOf(const CalibRangeSet& set) {
  return {{"internal", &set.internalRanges}, {"user", &set.userRanges}, {"high impedance", &set.highImpedanceRanges}};
}

TEST(CalibRange, FamiliesGiveTheirRowCountsConstantsAndSweep) {
  struct Case {
    const char* name;
    int family;
    size_t internalRows, userRows, highImpedanceRows;
    double openCapacitance, openResistance;
    CalibSweepDefaults sweep;
  };
  // Row counts are internal, user and high impedance; PX2 has no high-impedance table, and the
  // families differ in their open standards and sweep defaults.
  const Case cases[] = {
      {"PX2", PX2, 16, 1, 0, 2e-14, 5e10, {1000, 1e8, 201, 1, 0}},
      {"LQ", LQ, 36, 3, 6, 3.33e-13, 1e14, {80, 1e7, 201, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CalibRangeSet set;
    // A fresh set with an empty board revision, built directly because this test needs the
    // returned sweep defaults.
    const auto sweep = buildCalibRanges(c.family, set);
    ASSERT_TRUE(sweep.has_value());
    EXPECT_EQ(set.internalRanges.size(), c.internalRows);
    EXPECT_EQ(set.userRanges.size(), c.userRows);
    EXPECT_EQ(set.highImpedanceRanges.size(), c.highImpedanceRows);
    EXPECT_EQ(set.openCapacitance, c.openCapacitance);
    // The extra open capacitance and the zero short resistance are the same for both families.
    EXPECT_EQ(set.openCapacitanceExtra, 6.57e-15);
    EXPECT_EQ(set.shortResistance, 0);
    EXPECT_EQ(set.openResistance, c.openResistance);
    EXPECT_TRUE(set.internalOpenTrace.empty());
    EXPECT_EQ(sweep->freqStart, c.sweep.freqStart);
    EXPECT_EQ(sweep->freqStop, c.sweep.freqStop);
    EXPECT_EQ(sweep->sampleCount, c.sweep.sampleCount);
    EXPECT_EQ(sweep->voltageInputSelect, c.sweep.voltageInputSelect);
    EXPECT_EQ(sweep->currentInputSelect, c.sweep.currentInputSelect);
    for (const auto& table : tablesOf(set)) {
      // Every row of both families has a zero taOffset.
      for (const CalibRange& row : *table.rows) EXPECT_EQ(row.taOffset, 0);
    }
  }
}

// The value the device keys its amplified ranges by: numpy's
// np.float32(np.float32(1e-4) * np.float32(1000)) = 0.09999999403953552, one step below
// np.float32(0.1) = 0.10000000149011612.
TEST(CalibRange, Px2AmplifiedRangesCarryTheSinglePrecisionProduct) {
  const CalibRangeSet set = built(PX2);
  ASSERT_EQ(set.internalRanges.size(), 16u);
  for (size_t i = 0; i < set.internalRanges.size(); ++i) {
    SCOPED_TRACE(i);
    const CalibRange& row = set.internalRanges[i];
    // Rows 0 to 7 keep a current input range of 1; rows 8 to 15 carry the amplified value.
    if (i < 8) {
      EXPECT_EQ(row.currentInputRange, 1.0f);
    } else {
      // The check is done in double so that the exact single-precision product is compared; a row
      // filled with 0.1f would fail the EXPECT_NE below.
      EXPECT_EQ(static_cast<double>(row.currentInputRange), 0.09999999403953552);
      EXPECT_NE(row.currentInputRange, 0.1f);
    }
  }
  // Row 8 combines current range 1e-4 with current gain 1000 and voltage gain 1; row 12 has
  // current range 1e-5 and voltage gain 10.
  EXPECT_EQ(set.internalRanges[8].currentRange, 1e-4f);
  EXPECT_EQ(set.internalRanges[8].taCurrentGain, 1000);
  EXPECT_EQ(set.internalRanges[8].taVoltageGain, 1);
  EXPECT_EQ(set.internalRanges[12].currentRange, 1e-5f);
  EXPECT_EQ(set.internalRanges[12].taVoltageGain, 10);
  const CalibRange& user = set.userRanges.at(0);
  EXPECT_EQ(user.voltageRange, 1.0f);
  EXPECT_EQ(user.currentRange, 0.01f);
  EXPECT_EQ(user.currentInputRange, 1.0f);
  EXPECT_EQ(user.taCurrentGain, 100);
}

TEST(CalibRange, LqInternalRowsCombineCurrentAndVoltageRanges) {
  // The row index is 6 * c + v, with the current range outer and the voltage range inner; for
  // example, row 9 = 6 * 1 + 3 is current 0.001 with voltage 0.1.
  const float currents[] = {0.01f, 0.001f, 1e-4f, 1e-5f, 1e-6f, 1e-7f};
  const float voltages[] = {3.0f, 1.0f, 0.3f, 0.1f, 0.03f, 0.01f};
  const CalibRangeSet set = built(LQ);
  ASSERT_EQ(set.internalRanges.size(), 36u);
  for (size_t c = 0; c < 6; ++c) {
    for (size_t v = 0; v < 6; ++v) {
      SCOPED_TRACE(6 * c + v);
      const CalibRange& row = set.internalRanges[6 * c + v];
      EXPECT_EQ(row.currentRange, currents[c]);
      EXPECT_EQ(row.voltageRange, voltages[v]);
      // On LQ the current input range equals the current range, and both amplifier gains stay at
      // 1.
      EXPECT_EQ(row.currentInputRange, row.currentRange);
      EXPECT_EQ(row.taCurrentGain, 1);
      EXPECT_EQ(row.taVoltageGain, 1);
    }
  }
  // The braced list holds copies of both tables; every row in them uses voltage range 3.0.
  for (const auto& table : {set.userRanges, set.highImpedanceRanges}) {
    for (const CalibRange& row : table) {
      EXPECT_EQ(row.voltageRange, 3.0f);
      EXPECT_EQ(row.currentInputRange, row.currentRange);
    }
  }
  EXPECT_EQ(set.userRanges[1].currentRange, 1e-4f);
  EXPECT_EQ(set.userRanges[2].currentRange, 1e-6f);
  EXPECT_EQ(set.highImpedanceRanges[5].currentRange, 1e-7f);
}

// Each case lists the expected rule of every trace kind for one row; open2T is checked separately
// below because it is empty in every listed row.
TEST(CalibRange, RowsCarryTheirRulesAndLoadSteps) {
  struct Case {
    const char* name;
    int family;
    const char* table;
    size_t row;
    CalibRule short4T, open4T, load4T, short2T, load2T;
    size_t loadStep4T, loadStep2T;
  };
  // m is a default-constructed rule, which is what a row that uses its own measured trace holds.
  const CalibRule m;  // measured in the row
  // Worked example: LQ row 18 is current 1e-5 with voltage 3. Its short4T copies row 12 (current
  // 1e-4, voltage 3), and its load4T {20, 12, 14} uses row 20 (1e-5, 0.3), row 12 (1e-4, 3) and
  // row 14 (1e-4, 0.3). Rows 24 and up, with current ranges 1e-6 and 1e-7, use load step 3.
  const Case cases[] = {
      {"PX2 ratio load", PX2, "internal", 2, m, m, {1, 6, 5}, m, {1, 6, 5}, 2, 2},
      {"PX2 row 8", PX2, "internal", 8, {10, 4, 6}, m, {10, 4, 6}, {10, 4, 6}, {10, 4, 6}, 2, 2},
      {"PX2 row 14", PX2, "internal", 14, {15, 10, 11}, m, {15, 10, 11}, {15, 10, 11}, {15, 10, 11}, 2, 2},
      {"PX2 user", PX2, "user", 0, m, m, m, m, m, 2, 2},
      {"LQ all measured", LQ, "internal", 0, m, m, m, m, m, 2, 2},
      {"LQ row 9", LQ, "internal", 9, {10, 3, 4}, m, {8, 15, 14}, {6}, {6}, 2, 2},
      {"LQ row 18", LQ, "internal", 18, {12}, m, {20, 12, 14}, {12}, m, 2, 3},
      {"LQ row 23", LQ, "internal", 23, {17}, m, {22, 17, 16}, {12}, {18}, 2, 3},
      {"LQ row 24", LQ, "internal", 24, {12}, m, m, {12}, m, 3, 3},
      {"LQ row 35", LQ, "internal", 35, {17}, m, {33, 29, 27}, {12}, {30}, 3, 3},
      {"LQ user 0", LQ, "user", 0, m, m, m, m, m, 2, 2},
      {"LQ user 2", LQ, "user", 2, {0}, {0}, m, m, m, 2, 2},
      {"LQ high impedance 3", LQ, "high impedance", 3, {0}, {0}, m, m, m, 2, 2},
      {"LQ high impedance 4", LQ, "high impedance", 4, {0}, {0}, m, m, m, 3, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CalibRangeSet set = built(c.family);
    const std::vector<CalibRange>* rows = nullptr;
    // An unknown label leaves rows null, and the ASSERT below then ends that case.
    for (const auto& table : tablesOf(set)) {
      if (std::string(table.name) == c.table) rows = table.rows;
    }
    ASSERT_NE(rows, nullptr);
    ASSERT_LT(c.row, rows->size());
    const CalibRange& row = (*rows)[c.row];
    EXPECT_EQ(row.short4T, c.short4T);
    EXPECT_EQ(row.open4T, c.open4T);
    EXPECT_EQ(row.load4T, c.load4T);
    EXPECT_EQ(row.short2T, c.short2T);
    EXPECT_TRUE(row.open2T.empty());
    EXPECT_EQ(row.load2T, c.load2T);
    EXPECT_EQ(row.loadStep4T, c.loadStep4T);
    EXPECT_EQ(row.loadStep2T, c.loadStep2T);
  }
}

// The transfer applies the rules in table order: a rule may only name rows of its table
// whose trace of that kind exists by then, measured there or derived earlier.
TEST(CalibRange, EveryRuleNamesAMeasuredOrEarlierRowOfItsTable) {
  using Field = CalibRule CalibRange::*;
  // Pointers to members let a single loop check all six trace kinds of a row.
  const Field kinds[] = {&CalibRange::short4T, &CalibRange::open4T, &CalibRange::load4T,
                         &CalibRange::short2T, &CalibRange::open2T, &CalibRange::load2T};
  size_t derived = 0;
  for (int family : {PX2, LQ}) {
    const CalibRangeSet set = built(family);
    for (const auto& table : tablesOf(set)) {
      for (size_t i = 0; i < table.rows->size(); ++i) {
        const CalibRange& row = (*table.rows)[i];
        // In every row of every table, both load steps are 2 or 3.
        EXPECT_TRUE(row.loadStep4T == 2 || row.loadStep4T == 3);
        EXPECT_TRUE(row.loadStep2T == 2 || row.loadStep2T == 3);
        for (Field kind : kinds) {
          const CalibRule& rule = row.*kind;
          SCOPED_TRACE(std::string(table.name) + " row " + std::to_string(i) + " of family " +
                       std::to_string(family));
          // A rule is empty (measured), one index (a copy) or three indices (a ratio); any other
          // length fails.
          EXPECT_TRUE(rule.empty() || rule.size() == 1 || rule.size() == 3);
          if (!rule.empty()) ++derived;
          for (size_t source : rule) {
            ASSERT_LT(source, table.rows->size());
            // A source row after i is allowed only if its trace of this kind is measured, because
            // derived traces of later rows do not exist yet when row i is transferred.
            EXPECT_TRUE(source < i || ((*table.rows)[source].*kind).empty()) << "names row " << source;
            // A rule naming its own row would read the trace it is about to produce.
            EXPECT_NE(source, i);
          }
        }
      }
    }
  }
  // The loop above looked at real rules.
  EXPECT_GT(derived, 0u);
}

// A ratio rule a * b / c carries the ratio between two ranges over to the row: a shares
// the row's current range, b its voltage range, and c is the corner that closes the
// rectangle (b's current range, a's voltage range). A four-terminal copy keeps the
// voltage range.
TEST(CalibRange, RulesCombineRowsOfMatchingRanges) {
  using Field = CalibRule CalibRange::*;
  const Field kinds[] = {&CalibRange::short4T, &CalibRange::open4T, &CalibRange::load4T,
                         &CalibRange::short2T, &CalibRange::open2T, &CalibRange::load2T};
  size_t ratios = 0;
  for (int family : {PX2, LQ}) {
    const CalibRangeSet set = built(family);
    for (const auto& table : tablesOf(set)) {
      const std::vector<CalibRange>& rows = *table.rows;
      for (size_t i = 0; i < rows.size(); ++i) {
        for (Field kind : kinds) {
          const CalibRule& rule = rows[i].*kind;
          SCOPED_TRACE(std::string(table.name) + " row " + std::to_string(i) + " of family " +
                       std::to_string(family));
          // The voltage-range check covers only four-terminal copies; two-terminal copies may
          // change the voltage range, as in LQ row 9, whose short2T copies row 6 (voltage 3)
          // although row 9 has voltage 0.1.
          if (rule.size() == 1 && (kind == &CalibRange::short4T || kind == &CalibRange::open4T ||
                                   kind == &CalibRange::load4T)) {
            ASSERT_LT(rule[0], rows.size());
            EXPECT_EQ(rows[rule[0]].voltageRange, rows[i].voltageRange);
          }
          // Only three-index ratio rules reach the rectangle check.
          if (rule.size() != 3) continue;
          ++ratios;
          for (size_t source : rule) ASSERT_LT(source, rows.size());
          const CalibRange& a = rows[rule[0]];
          const CalibRange& b = rows[rule[1]];
          const CalibRange& c = rows[rule[2]];
          // Traced with LQ row 18's load4T {20, 12, 14}: a = row 20 shares current 1e-5, b = row
          // 12 shares voltage 3, and c = row 14 has b's current 1e-4 and a's voltage 0.3.
          EXPECT_EQ(a.currentRange, rows[i].currentRange);
          EXPECT_EQ(b.voltageRange, rows[i].voltageRange);
          EXPECT_EQ(c.currentRange, b.currentRange);
          EXPECT_EQ(c.voltageRange, a.voltageRange);
        }
      }
    }
  }
  // This fails if no ratio rule exists, so the checks above cannot pass without running.
  EXPECT_GT(ratios, 0u);
}

// PX2 has no high-impedance rows, so only the internal and user tables are compared.
TEST(CalibRange, Px2TwoTerminalRulesAreTheFourTerminalOnes) {
  const CalibRangeSet set = built(PX2);
  for (const auto* table : {&set.internalRanges, &set.userRanges}) {
    for (const CalibRange& row : *table) {
      EXPECT_EQ(row.short2T, row.short4T);
      EXPECT_EQ(row.open2T, row.open4T);
      EXPECT_EQ(row.load2T, row.load4T);
      EXPECT_EQ(row.loadStep2T, row.loadStep4T);
    }
  }
}

// Revision strings starting with 1.3, such as "1.3.1" and "1.3b", take 3.09e-13; "1.4", "2.0", "1"
// and the empty string take LQ's default of 3.33e-13.
TEST(CalibRange, LqBoardRevisionChoosesTheOpenStandard) {
  struct Case {
    const char* revision;
    double openCapacitance;
    bool warns;
  };
  const Case cases[] = {
      {"1.3", 3.09e-13, false}, {"1.3.1", 3.09e-13, false}, {"1.3b", 3.09e-13, false}, {"1.4", 3.33e-13, false},
      {"1.4.2", 3.33e-13, false}, {"2.0", 3.33e-13, false}, {"", 3.33e-13, false}, {"1", 3.33e-13, false},
      // Revision 1.5 keeps what the set held (here: a fresh module's value).
      {"1.5", 6.3e-14, true}, {"1.5.0", 6.3e-14, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("revision '") + c.revision + "'");
    test::LogCapture log;
    // The log capture exists before the build so that the 1.5 warning is recorded; each case
    // builds a fresh set, which is where the 6.3e-14 value comes from.
    const CalibRangeSet set = built(LQ, c.revision);
    EXPECT_EQ(set.openCapacitance, c.openCapacitance);
    // Too few reference values are known for any revision: the reference stays empty.
    EXPECT_TRUE(set.internalOpenTrace.empty());
    EXPECT_EQ(set.internalRanges.size(), 36u);
    // The warning appears exactly once for each 1.5 revision and never for any other revision.
    EXPECT_EQ(log.count("Found hardware version 1.5. This should not happen. Please report."), c.warns ? 1u : 0u);
  }
}

TEST(CalibRange, RebuildsReplaceAndUnsupportedFamiliesKeepTheSet) {
  CalibRangeSet set;
  ASSERT_TRUE(buildCalibRanges(PX2, set).has_value());
  EXPECT_EQ(set.openResistance, 5e10);
  // A filled open trace and revision 1.3 are set before the LQ rebuild, to show that the build
  // clears the trace and applies the revision.
  set.internalOpenTrace.assign(3, {1, 2});
  set.boardRevision = "1.3";
  ASSERT_TRUE(buildCalibRanges(LQ, set).has_value());
  // A second LQ build still gives 36, 3 and 6 rows, so a build replaces the tables instead of
  // appending to them.
  ASSERT_TRUE(buildCalibRanges(LQ, set).has_value());
  EXPECT_EQ(set.internalRanges.size(), 36u);
  EXPECT_EQ(set.userRanges.size(), 3u);
  EXPECT_EQ(set.highImpedanceRanges.size(), 6u);
  EXPECT_EQ(set.openResistance, 1e14);
  EXPECT_EQ(set.openCapacitance, 3.09e-13);
  EXPECT_TRUE(set.internalOpenTrace.empty());

  struct Case {
    const char* name;
    int family;
    const char* severity;
    const char* message;
  };
  // Only VRZ produces a warning; zero, the other families, a bitwise combination of two supported
  // families and a negative value each log exactly one error.
  const Case cases[] = {
      {"VRZ", VRZ, "warning", "Impedance Analyzer not implemented for VRZ device family"},
      {"unknown", 0, "error", "Illegal device type"},
      {"TORVA", TORVA, "error", "Illegal device type"},
      {"BRM", BRM, "error", "Illegal device type"},
      {"OXLT", OXLT, "error", "Illegal device type"},
      {"combined", PX2 | LQ, "error", "Illegal device type"},
      {"negative", -1, "error", "Illegal device type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogCapture log;
    // The same LQ set is reused in every case, and the checks below show that a failed build
    // changes none of its tables or constants.
    EXPECT_FALSE(buildCalibRanges(c.family, set).has_value());
    EXPECT_EQ(log.messages(c.severity), std::vector<std::string>{c.message});
    EXPECT_EQ(set.internalRanges.size(), 36u);
    EXPECT_EQ(set.userRanges.size(), 3u);
    EXPECT_EQ(set.highImpedanceRanges.size(), 6u);
    EXPECT_EQ(set.openResistance, 1e14);
    EXPECT_EQ(set.openCapacitance, 3.09e-13);
  }
}

TEST(CalibRange, SelectionFollowsModeLoadAndCurrentInput) {
  enum Choice { Internal, User, HighImpedance };
  struct Case {
    int mode;
    bool highImpedanceLoad;
    bool currentInputIsAux;
    Choice expected;
  };
  // With a high-impedance load and a normal current input, SL, SOL, L, OL and NONE choose the
  // high-impedance table, while SO and LLL choose the user table. An aux current input or a normal
  // load moves these to the user table, and INTERNAL chooses the internal table in every case.
  const Case cases[] = {
      {SL, true, false, HighImpedance}, {SOL, true, false, HighImpedance}, {L, true, false, HighImpedance},
      {OL, true, false, HighImpedance}, {NONE, true, false, HighImpedance}, {SO, true, false, User},
      {LLL, true, false, User},         {INTERNAL, true, false, Internal},  {SL, true, true, User},
      {SOL, true, true, User},          {INTERNAL, true, true, Internal},   {SOL, false, false, User},
      {LLL, false, false, User},        {INTERNAL, false, false, Internal}, {INTERNAL, false, true, Internal},
      {SO, false, true, User},
  };
  const CalibRangeSet set = built(LQ);
  // The array is indexed by Choice, so its order must follow the enum: internal, user, high
  // impedance.
  const std::vector<CalibRange>* tables[] = {&set.internalRanges, &set.userRanges, &set.highImpedanceRanges};
  for (const auto& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + ", high impedance " + std::to_string(c.highImpedanceLoad) +
                 ", aux " + std::to_string(c.currentInputIsAux));
    // Addresses are compared, so selectCalibRanges must return a reference into the set itself.
    EXPECT_EQ(&selectCalibRanges(set, c.mode, c.highImpedanceLoad, c.currentInputIsAux), tables[c.expected]);
  }
  // Without a device every table is empty, and a selection gives no rows to work on.
  const CalibRangeSet none;
  // A default CalibRangeSet has all three tables empty, whichever table the mode picks.
  EXPECT_TRUE(selectCalibRanges(none, SOL, true, false).empty());
}

}  // namespace
}  // namespace calibrange_test
}  // namespace quelmar

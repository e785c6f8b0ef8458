/*
 * Builds the calibration range tables that the PX2 and LQ builds install. Each row starts from
 * makeCalibRange with every trace measured and load steps of 2, then takes the rules of its
 * literal entry. A rule's numbers are indices into the returned vector itself, so the order in
 * which rows are pushed is part of the data: reordering or inserting a row changes what every rule
 * that points past it refers to.
 */
#include "CalibRangeTables.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace quelmar {
namespace impl {

namespace {

// "-" of the tables: measured in the row.
const CalibRule kCalibRuleMeasured;

// The gain product is formed in int64 and only then widened; a row built here has empty rules and
// default load steps. For 0.01 A with gains 100 and 1, currentInputRange is 1.0.
CalibRange makeCalibRange(float voltageRange, float currentRange, int64_t taCurrentGain, int64_t taVoltageGain) {
  CalibRange row;
  row.voltageRange = voltageRange;
  row.currentRange = currentRange;
  row.taCurrentGain = taCurrentGain;
  row.taVoltageGain = taVoltageGain;
  // The device sees the range behind the amplifier, and in single precision: 1e-4 A x 1000
  // is 0.099999994 there, one step below the float nearest to 0.1, and the device's
  // tables are keyed by that value.
  row.currentInputRange =
      static_cast<float>(static_cast<double>(currentRange) * static_cast<double>(taCurrentGain * taVoltageGain));
  return row;
}

// One PX2 row as written in the table; open4T is not listed, so every open stays measured, and
// buildPx2 copies the four-terminal rules to the two-terminal ones.
struct Px2InternalRow {
  float voltageRange;
  float currentRange;
  int64_t taCurrentGain;
  int64_t taVoltageGain;
  CalibRule short4T;
  CalibRule load4T;
};

// The rules of one LQ row; no open rule is listed, so every LQ internal open is measured.
struct LqInternalRules {
  size_t loadStep4T;
  size_t loadStep2T;
  CalibRule short4T;
  CalibRule load4T;
  CalibRule short2T;
  CalibRule load2T;
};

// The LQ ranges, largest first: internal row 6 c + v takes current range c and voltage range v.
const std::array<float, 6> kLqCurrentRanges = {0.01f, 0.001f, 1e-4f, 1e-5f, 1e-6f, 1e-7f};
// Row 14, for example, is c = 2 and v = 2: 1e-4 A with 0.3 V.
const std::array<float, 6> kLqVoltageRanges = {3.0f, 1.0f, 0.3f, 0.1f, 0.03f, 0.01f};

}  // namespace

// Rows come in groups of four voltage ranges per current range and gain. Row 2 (0.3 V, 0.01 A)
// takes load4T {1, 6, 5}: row 1's load times the ratio of row 6 (0.3 V) to row 5 (1.0 V) of the
// 0.001 A group.
std::vector<CalibRange> px2InternalRanges() {
  const Px2InternalRow rows[] = {
      {1.5f, 0.01f, 100, 1, kCalibRuleMeasured, kCalibRuleMeasured},
      {1.0f, 0.01f, 100, 1, kCalibRuleMeasured, kCalibRuleMeasured},
      {0.3f, 0.01f, 100, 1, kCalibRuleMeasured, {1, 6, 5}},
      {0.05f, 0.01f, 100, 1, kCalibRuleMeasured, {1, 7, 5}},
      {1.5f, 0.001f, 1000, 1, kCalibRuleMeasured, kCalibRuleMeasured},
      {1.0f, 0.001f, 1000, 1, kCalibRuleMeasured, kCalibRuleMeasured},
      {0.3f, 0.001f, 1000, 1, kCalibRuleMeasured, kCalibRuleMeasured},
      {0.05f, 0.001f, 1000, 1, kCalibRuleMeasured, kCalibRuleMeasured},
      {1.5f, 1e-4f, 1000, 1, {10, 4, 6}, {10, 4, 6}},
      {1.0f, 1e-4f, 1000, 1, {10, 5, 6}, {10, 5, 6}},
      {0.3f, 1e-4f, 1000, 1, kCalibRuleMeasured, kCalibRuleMeasured},
      {0.05f, 1e-4f, 1000, 1, kCalibRuleMeasured, kCalibRuleMeasured},
      {1.5f, 1e-5f, 1000, 10, {15, 4, 7}, {15, 4, 7}},
      {1.0f, 1e-5f, 1000, 10, {15, 5, 7}, {15, 5, 7}},
      {0.3f, 1e-5f, 1000, 10, {15, 10, 11}, {15, 10, 11}},
      {0.05f, 1e-5f, 1000, 10, kCalibRuleMeasured, kCalibRuleMeasured},
  };
  // Pushed in table order, so out[i] is the row that rule index i names.
  std::vector<CalibRange> out;
  for (const auto& r : rows) {
    CalibRange row = makeCalibRange(r.voltageRange, r.currentRange, r.taCurrentGain, r.taVoltageGain);
    row.short4T = r.short4T;
    row.load4T = r.load4T;
    out.push_back(row);
  }
  return out;
}

// One measured row of 1.0 V and 0.01 A behind gain 100, so its currentInputRange is 1.0.
std::vector<CalibRange> px2UserRanges() { return {makeCalibRange(1.0f, 0.01f, 100, 1)}; }

std::vector<CalibRange> lqInternalRanges() {
  const LqInternalRules rules[] = {
      // current range 0.01 A
      {2, 2, kCalibRuleMeasured, kCalibRuleMeasured, kCalibRuleMeasured, kCalibRuleMeasured},
      {2, 2, kCalibRuleMeasured, kCalibRuleMeasured, {0}, {0}},
      {2, 2, kCalibRuleMeasured, kCalibRuleMeasured, {0}, {0}},
      {2, 2, kCalibRuleMeasured, {2, 15, 14}, {0}, {0}},
      {2, 2, kCalibRuleMeasured, {2, 16, 14}, {0}, {0}},
      {2, 2, kCalibRuleMeasured, {2, 17, 14}, {0}, {0}},
      // 0.001 A
      {2, 2, {10, 0, 4}, kCalibRuleMeasured, kCalibRuleMeasured, kCalibRuleMeasured},
      {2, 2, {10, 1, 4}, kCalibRuleMeasured, {6}, {6}},
      {2, 2, {10, 2, 4}, kCalibRuleMeasured, {6}, {6}},
      {2, 2, {10, 3, 4}, {8, 15, 14}, {6}, {6}},
      {2, 2, kCalibRuleMeasured, {8, 16, 14}, {6}, {6}},
      {2, 2, kCalibRuleMeasured, {8, 17, 14}, {6}, {6}},
      // 1e-4 A
      {2, 2, {17, 0, 5}, kCalibRuleMeasured, kCalibRuleMeasured, kCalibRuleMeasured},
      {2, 2, {17, 1, 5}, kCalibRuleMeasured, {12}, {12}},
      {2, 2, {17, 2, 5}, kCalibRuleMeasured, {12}, {12}},
      {2, 2, {17, 3, 5}, kCalibRuleMeasured, {12}, {12}},
      {2, 2, {17, 4, 5}, kCalibRuleMeasured, {12}, {12}},
      {2, 2, kCalibRuleMeasured, kCalibRuleMeasured, {12}, {12}},
      // 1e-5 A: the two-terminal loads need the high-impedance step
      {2, 3, {12}, {20, 12, 14}, {12}, kCalibRuleMeasured},
      {2, 3, {13}, {20, 13, 14}, {12}, {18}},
      {2, 3, {14}, kCalibRuleMeasured, {12}, {18}},
      {2, 3, {15}, {22, 15, 16}, {12}, {18}},
      {2, 3, {16}, kCalibRuleMeasured, {12}, {18}},
      {2, 3, {17}, {22, 17, 16}, {12}, {18}},
      // 1e-6 A
      {3, 3, {12}, kCalibRuleMeasured, {12}, kCalibRuleMeasured},
      {3, 3, {13}, kCalibRuleMeasured, {12}, {24}},
      {3, 3, {14}, kCalibRuleMeasured, {12}, {24}},
      {3, 3, {15}, kCalibRuleMeasured, {12}, {24}},
      {3, 3, {16}, kCalibRuleMeasured, {12}, {24}},
      {3, 3, {17}, kCalibRuleMeasured, {12}, {24}},
      // 1e-7 A
      {3, 3, {12}, {33, 24, 27}, {12}, kCalibRuleMeasured},
      {3, 3, {13}, {33, 25, 27}, {12}, {30}},
      {3, 3, {14}, {33, 26, 27}, {12}, {30}},
      {3, 3, {15}, kCalibRuleMeasured, {12}, {30}},
      {3, 3, {16}, {33, 28, 27}, {12}, {30}},
      {3, 3, {17}, {33, 29, 27}, {12}, {30}},
  };
  // Guards the 6 x 6 layout that the index 6 c + v relies on.
  static_assert(sizeof(rules) / sizeof(rules[0]) == kLqCurrentRanges.size() * kLqVoltageRanges.size(),
                "one rule row per pair of current and voltage range");
  std::vector<CalibRange> out;
  for (size_t c = 0; c < kLqCurrentRanges.size(); ++c) {
    for (size_t v = 0; v < kLqVoltageRanges.size(); ++v) {
      // Rows are pushed in the same c-then-v order as the rules, so rule indices match positions
      // in out.
      const LqInternalRules& r = rules[kLqVoltageRanges.size() * c + v];
      // Both gains are 1, so currentInputRange is the current range itself.
      CalibRange row = makeCalibRange(kLqVoltageRanges[v], kLqCurrentRanges[c], 1, 1);
      row.loadStep4T = r.loadStep4T;
      row.loadStep2T = r.loadStep2T;
      row.short4T = r.short4T;
      row.load4T = r.load4T;
      row.short2T = r.short2T;
      row.load2T = r.load2T;
      out.push_back(row);
    }
  }
  return out;
}

std::vector<CalibRange> lqUserRanges() {
  std::vector<CalibRange> out;
  // Three rows at 3 V: 0.01, 1e-4 and 1e-6 A.
  for (float current : {0.01f, 1e-4f, 1e-6f}) out.push_back(makeCalibRange(3.0f, current, 1, 1));
  // The smaller ranges take short and open from the largest one.
  for (size_t i = 1; i < out.size(); ++i) out[i].short4T = out[i].open4T = {0};
  return out;
}

std::vector<CalibRange> lqHighImpedanceRanges() {
  std::vector<CalibRange> out;
  // Six rows at 3 V, one per LQ current range, largest first.
  for (float current : kLqCurrentRanges) out.push_back(makeCalibRange(3.0f, current, 1, 1));
  for (size_t i = 1; i < out.size(); ++i) out[i].short4T = out[i].open4T = {0};
  // The two smallest ranges see their load only with the high-impedance standard.
  out[4].loadStep4T = out[5].loadStep4T = 3;
  return out;
}

}  // namespace impl
}  // namespace quelmar

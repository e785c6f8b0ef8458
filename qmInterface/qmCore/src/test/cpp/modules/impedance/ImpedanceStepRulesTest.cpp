// The step rules of a compensation: the steps each mode expects and the step that
// comes next. Rows written from the step masks (bit s = step s), not from the code.
#include "ImpedanceStepRules.h"

#include "DeviceFamily.h"
#include "ImpedanceCalibration.h"

#include <gtest/gtest.h>

namespace quelmar {
namespace impl {
namespace {

// completed, expected and current are step masks or indices where bit s stands for step s; next is
// the step expected to follow.
struct NextCase {
  const char* name;
  int64_t completed;
  int64_t expected;
  int64_t current;
  int64_t next;
};

// Examples: completed 3 against expected 7 leaves bit 2 missing, so step 2 is next. Completed 4
// against 7 leaves bit 0 missing, so the short comes next. When all expected bits are done, or
// nothing is expected, the current step is kept.
const NextCase kNextCases[] = {
    {"all done keeps the current step", 7, 7, 1, 1},
    {"nothing expected keeps the current step", 0, 0, 2, 2},
    {"fresh SOL starts with the short", 0, 7, 2, 0},
    {"SOL after short and open goes to the load", 3, 7, 1, 2},
    {"SOL with only the load done goes back to the short", 4, 7, 2, 0},
    {"OL after the load goes to the open", 4, 6, 2, 1},
    {"SL with high-impedance load after 0 and 2 goes to 3", 5, 13, 2, 3},
    {"only the high-impedance step expected", 0, 8, 0, 3},
    {"extra steps done, current above 2 stays at 3", 7, 3, 3, 3},
    {"extra steps done, current below 3 stays", 7, 3, 1, 1},
    {"L with a repeated short done", 1, 4, 0, 2},
};

TEST(ImpedanceStepRules, NextCalibrationStep) {
  for (const auto& c : kNextCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nextCalibrationStep(c.completed, c.expected, c.current), c.next);
  }
}

// expected is the step mask for mode, device family and the high-impedance flag.
struct ExpectedCase {
  int64_t mode;
  int family;
  bool highImpedanceLoad;
  int64_t expected;
};

// Examples: SOL on LQ gives 7, and with a high-impedance load 15 (bit 3 added). INTERNAL gives 13
// on LQ either way, but on PX2 it gives 5 without the flag and 13 with it. An unknown mode such as
// 99 gives 0, or 8 when only the high-impedance flag applies.
const ExpectedCase kExpectedCases[] = {
    {SO, LQ, false, 3},       {L, LQ, false, 4},        {SL, LQ, false, 5},       {OL, LQ, false, 6},
    {SOL, LQ, false, 7},      {LLL, LQ, false, 7},      {INTERNAL, LQ, false, 13}, {INTERNAL, PX2, false, 5},
    {INTERNAL, PX2, true, 13}, {INTERNAL, LQ, true, 13}, {SOL, LQ, true, 15},      {LLL, LQ, true, 7},
    {SO, PX2, true, 3},       {SL, PX2, true, 13},      {NONE, LQ, true, 8},      {NONE, LQ, false, 0},
    {99, LQ, false, 0},       {-3, PX2, true, 8},       {INTERNAL, 0, false, 13}, {OL, VRZ, true, 14},
};

TEST(ImpedanceStepRules, ExpectedStatusForMode) {
  for (const auto& c : kExpectedCases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " family " + std::to_string(c.family) + " high " +
                 std::to_string(c.highImpedanceLoad));
    EXPECT_EQ(expectedStatusForMode(c.mode, c.family, c.highImpedanceLoad), c.expected);
  }
}

}  // namespace
}  // namespace impl
}  // namespace quelmar

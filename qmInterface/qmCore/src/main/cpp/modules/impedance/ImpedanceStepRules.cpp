/*
 * Fixes which step masks each mode needs and picks the next step from a mask. Both functions are
 * pure: expectedStatusForMode gives the mask, and nextCalibrationStep compares it with the
 * completed mask.
 */
#include "ImpedanceStepRules.h"

#include "DeviceFamily.h"
#include "ImpedanceCalibration.h"

namespace quelmar {
namespace impl {

namespace {

constexpr int64_t kHighImpedanceStepBit = 8;

bool stepPending(int64_t completed, int64_t expected, int step) {
  // The shift is defined only for step values 0 to 62; callers pass 0 to 3.
  const int64_t bit = int64_t{1} << step;
  return (expected & bit) != 0 && (completed & bit) == 0;
}

}  // namespace

int64_t expectedStatusForMode(int64_t mode, int deviceFamily, bool highImpedanceLoad) {
  int64_t expected = 0;
  switch (mode) {
    case SO: expected = 3; break;
    case L: expected = 4; break;
    case SL: expected = 5; break;
    case OL: expected = 6; break;
    case SOL: expected = 7; break;
    case LLL: expected = 7; break;
    // A PX2 has no second, high-impedance load of its own in the internal calibration.
    case INTERNAL: expected = deviceFamily == static_cast<int>(PX2) ? 5 : 13; break;
    default: expected = 0; break;
  }
  // SL with the flag set gives 5 | 8 = 13.
  if (highImpedanceLoad && mode != SO && mode != LLL) expected |= kHighImpedanceStepBit;
  return expected;
}

int64_t nextCalibrationStep(int64_t completed, int64_t expected, int64_t current) {
  // When every step is done or the mode needs none, the current step is kept.
  if (completed == expected || expected == 0) return current;
  for (int step = 0; step <= 2; ++step) {
    if (stepPending(completed, expected, step)) return step;
  }
  // Once steps 0 to 2 are settled, for example completed 5 and expected 13, step 3 is chosen.
  if (current > 2 || stepPending(completed, expected, 3)) return 3;
  return current;
}

}  // namespace impl
}  // namespace quelmar

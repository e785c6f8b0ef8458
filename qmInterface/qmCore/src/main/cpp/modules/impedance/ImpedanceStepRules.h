#pragma once
// The pure rules of a compensation's steps: the states of the module's worker loop,
// which steps a mode needs and which step comes next. Bit s of a step mask stands for
// calibration step s (0 short, 1 open, 2 load, 3 second, high-impedance load; in mode
// LLL steps 0 to 2 are the three loads).
#include <cstdint>

namespace quelmar {
namespace impl {

/// State of the impedance module's worker loop.
enum ImpedanceRunState : int64_t {
  IDLE = 0,
  INTERNAL_STEP = 1,
  INTERNAL_STEP_DONE = 2,
  USER_STEP = 3,
  USER_STEP_DONE = 4,
  TRANSFER = 5,
  TRANSFER_DONE = 6,
  SAVE = 7,
  SAVE_DONE = 8,
  LOAD = 9,
  LOAD_DONE = 10,
  FAILED = 11,
};

/// The step mask a compensation in mode needs (an ImpedanceCalibMode_enum value; any
/// other value needs none); highImpedanceLoad adds step 3 to every mode but SO and LLL.
int64_t expectedStatusForMode(int64_t mode, int deviceFamily, bool highImpedanceLoad);

/// The step to measure next: the first expected step not completed, else current.
int64_t nextCalibrationStep(int64_t completed, int64_t expected, int64_t current);

}  // namespace impl
}  // namespace quelmar

#pragma once
// The settings of a device's impedance unit that must stay the same over all steps of
// a compensation, as the module records them at the compensation's first step.
#include <cstdint>

namespace quelmar {
namespace impl {

struct CompensationSettings {
  int64_t impedanceMode = 0;        ///< imps/0/mode: 0 four-terminal, 1 two-terminal
  int64_t autoInputRange = 0;       ///< imps/0/auto/inputrange
  int64_t internalCalibEnable = 1;  ///< imps/0/calib/internal/enable
  int64_t userCalibEnable = 0;      ///< imps/0/calib/user/enable
  int64_t cableLength = 0;          ///< system/impedance/calib/cablelength
  bool voltageInverted = false;     ///< imps/0/voltage/invert not 0
  bool currentInverted = false;     ///< imps/0/current/invert not 0
  int32_t voltageInputSelection = 0;  ///< imps/0/voltage/inputselect
  int32_t currentInputSelection = 0;  ///< imps/0/current/inputselect
};

}  // namespace impl
}  // namespace quelmar

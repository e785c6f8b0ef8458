#pragma once
#include <cstdint>

namespace quelmar {

/// API level asked for at connect. The fixed underlying type lets any integer travel
/// in it, so connect can refuse the levels it does not serve (2, 3, 7 and up).
enum QMAPIVersion_enum : int32_t {
  QM_API_V0 = 0,
  QM_API_V1 = 1,
  QM_API_V4 = 4,
  QM_API_V5 = 5,
  QM_API_V6 = 6,
};

}  // namespace quelmar

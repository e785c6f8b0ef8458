#pragma once
// The range tables of the two impedance families, each written once here. Every call
// returns fresh rows; buildCalibRanges puts them into the module's set.
#include "CalibRange.h"

#include <vector>

namespace quelmar {
namespace impl {

/// PX2: 16 internal rows; their two-terminal rules are still empty (the build copies the
/// four-terminal ones).
std::vector<CalibRange> px2InternalRanges();
/// PX2: the single user row.
std::vector<CalibRange> px2UserRanges();

/// LQ: 36 internal rows, row 6 c + v for current range c and voltage range v.
std::vector<CalibRange> lqInternalRanges();
/// LQ: 3 user rows.
std::vector<CalibRange> lqUserRanges();
/// LQ: 6 rows of the compensation with a high-impedance load.
std::vector<CalibRange> lqHighImpedanceRanges();

}  // namespace impl
}  // namespace quelmar

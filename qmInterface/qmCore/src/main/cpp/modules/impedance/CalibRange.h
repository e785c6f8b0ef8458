#pragma once
// The calibration ranges of an impedance analyser: one row per combination of input
// ranges (and, on PX2, amplifier gains) with the rules that say which traces of the row
// are measured and which are derived from other rows. Plain values; the impedance
// module owns one CalibRangeSet and touches it on its worker thread only.
#include <complex>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quelmar {
namespace impl {

/// A rule lists rows of the same table: empty, the trace is measured in this row; one
/// row, a copy of that row's trace; three rows a, b, c, point by point a * b / c.
using CalibRule = std::vector<size_t>;

struct CalibRange {
  CalibRule short4T;
  CalibRule open4T;
  CalibRule load4T;
  CalibRule short2T;
  CalibRule open2T;
  CalibRule load2T;
  size_t loadStep4T = 2;  ///< step (2 or 3) that measures the four-terminal load
  size_t loadStep2T = 2;  ///< step (2 or 3) that measures the two-terminal load
  float voltageRange = 0;       ///< V
  float currentRange = 0;       ///< A
  float currentInputRange = 0;  ///< range of the input carrying the current signal: range x gains
  int64_t taCurrentGain = 1;    ///< V/A of the PX2 transimpedance amplifier; 1 on LQ
  int64_t taVoltageGain = 1;    ///< PX2 amplifier voltage gain; 1 on LQ
  double taOffset = 0;          ///< V
};

/// The range tables of the module's device and the constants of its internal standards.
/// Values before the first build are those of a module without a device.
struct CalibRangeSet {
  std::vector<CalibRange> internalRanges;
  std::vector<CalibRange> userRanges;
  std::vector<CalibRange> highImpedanceRanges;
  std::string boardRevision;  ///< of an LQ board; set before a build, read by it
  double openCapacitance = 6.3e-14;       ///< F
  double openCapacitanceExtra = 6.57e-15;  ///< F, added to openCapacitance
  double shortResistance = 0;             ///< ohm
  double openResistance = 1e10;           ///< ohm
  /// Impedance of the internal open path, one value per point of the family's default
  /// sweep; empty when no reference is known, and then the transfer keeps the open
  /// trace that the rules give.
  std::vector<std::complex<double>> internalOpenTrace;
};

/// What a build sets besides the tables: the family's default sweep and inputs.
struct CalibSweepDefaults {
  double freqStart = 0;  ///< Hz
  double freqStop = 0;   ///< Hz
  int64_t sampleCount = 0;
  uint32_t voltageInputSelect = 0;
  uint32_t currentInputSelect = 0;
};

/// Replaces tables and constants of `ranges` by those of the family (a DeviceFamily_enum
/// code; LQ reads ranges.boardRevision) and returns the family's defaults. A family the
/// module cannot compensate is logged, leaves `ranges` as it was and gives nothing.
/// Never throws.
std::optional<CalibSweepDefaults> buildCalibRanges(int deviceFamily, CalibRangeSet& ranges);

/// The table that a compensation in `mode` (an ImpedanceCalibMode_enum value) measures
/// and transfers; a reference into `ranges`.
const std::vector<CalibRange>& selectCalibRanges(const CalibRangeSet& ranges, int mode, bool highImpedanceLoad,
                                                 bool currentInputIsAux);

}  // namespace impl
}  // namespace quelmar

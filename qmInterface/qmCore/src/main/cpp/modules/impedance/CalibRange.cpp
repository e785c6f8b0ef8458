#include "CalibRange.h"

#include "CalibRangeTables.h"
#include "DeviceFamily.h"
#include "ImpedanceCalibration.h"
#include "QMLog.h"

#include <cctype>

namespace quelmar {
namespace impl {

namespace {

bool revisionStartsWith(const std::string& revision, const std::string& prefix) {
  if (revision.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    const auto a = static_cast<unsigned char>(revision[i]);
    const auto b = static_cast<unsigned char>(prefix[i]);
    if (std::tolower(a) != std::tolower(b)) return false;
  }
  return true;
}

// The open standard of the internal calibration differs between LQ board revisions.
// Only the first, middle and last of the 201 reference values of each revision are
// known, too few to stand for the sweep: the reference stays empty for every revision,
// so the transfer keeps the open trace that the rules derive (as on revision 1.5).
void applyLqBoardRevision(CalibRangeSet& ranges) {
  ranges.internalOpenTrace.clear();
  if (revisionStartsWith(ranges.boardRevision, "1.3")) {
    ranges.openCapacitance = 3.09e-13;
  } else if (revisionStartsWith(ranges.boardRevision, "1.4")) {
    ranges.openCapacitance = 3.33e-13;
  } else if (revisionStartsWith(ranges.boardRevision, "1.5")) {
    QM_LOG(logging::warning) << "Found hardware version 1.5. This should not happen. Please report.";
  } else {
    // Unknown and empty revisions are taken for the current board.
    ranges.openCapacitance = 3.33e-13;
  }
}

CalibSweepDefaults buildPx2(CalibRangeSet& ranges) {
  ranges.openCapacitance = 2e-14;
  ranges.openCapacitanceExtra = 6.57e-15;
  ranges.shortResistance = 0;
  ranges.openResistance = 5e10;
  ranges.internalOpenTrace.clear();
  ranges.internalRanges = px2InternalRanges();
  ranges.userRanges = px2UserRanges();
  ranges.highImpedanceRanges.clear();
  // PX2 measures both terminal modes with the same ranges.
  for (auto* table : {&ranges.internalRanges, &ranges.userRanges}) {
    for (CalibRange& row : *table) {
      row.short2T = row.short4T;
      row.open2T = row.open4T;
      row.load2T = row.load4T;
      row.loadStep2T = row.loadStep4T;
    }
  }
  return CalibSweepDefaults{1000, 1e8, 201, 1, 0};
}

CalibSweepDefaults buildLq(CalibRangeSet& ranges) {
  applyLqBoardRevision(ranges);
  ranges.openCapacitanceExtra = 6.57e-15;
  ranges.shortResistance = 0;
  ranges.openResistance = 1e14;
  ranges.internalRanges = lqInternalRanges();
  ranges.userRanges = lqUserRanges();
  ranges.highImpedanceRanges = lqHighImpedanceRanges();
  return CalibSweepDefaults{80, 1e7, 201, 0, 0};
}

}  // namespace

std::optional<CalibSweepDefaults> buildCalibRanges(int deviceFamily, CalibRangeSet& ranges) {
  switch (deviceFamily) {
    case PX2:
      return buildPx2(ranges);
    case LQ:
      return buildLq(ranges);
    case VRZ:
      QM_LOG(logging::warning) << "Impedance Analyzer not implemented for VRZ device family";
      return std::nullopt;
    default:
      QM_LOG(logging::error) << "Illegal device type";
      return std::nullopt;
  }
}

const std::vector<CalibRange>& selectCalibRanges(const CalibRangeSet& ranges, int mode, bool highImpedanceLoad,
                                                 bool currentInputIsAux) {
  // A high-impedance load adds a step only to the modes that measure a load against
  // the instrument's own current input.
  const auto calibMode = static_cast<ImpedanceCalibMode_enum>(mode);
  if (highImpedanceLoad && calibMode != SO && calibMode != LLL && calibMode != INTERNAL && !currentInputIsAux) {
    return ranges.highImpedanceRanges;
  }
  if (calibMode == INTERNAL) return ranges.internalRanges;
  return ranges.userRanges;
}

}  // namespace impl
}  // namespace quelmar

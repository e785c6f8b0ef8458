#pragma once
// The advisors' result record: one model response as the curves "grid", "x", "y".
#include "NodeTypes.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quelmar {

enum AdvisorResultType_enum : uint8_t {
  QM_ADVISOR_RESULT_BODE = 0,
  QM_ADVISOR_RESULT_STEP = 1,  // also every precompensation curve
};

/// A plain value record, copied deeply; curves in a map ordered by name.
struct CoreAdvisorWave {
  std::vector<double> spareDoubleSignal;
  std::vector<uint64_t> spareIntegerSignal;
  tickType timestamp = 0;
  uint64_t samplecount = 0;
  uint8_t flags = 0;
  uint8_t sampleformat = 0;  // the AdvisorResultType_enum
  std::map<std::string, std::vector<double>> doubleSignals;

  /// The default wave: every field 0, "grid", "x" and "y" present and empty.
  CoreAdvisorWave();
  /// Copies of the three curves; x and y must have the length of grid, else throws
  /// QMAPIException "Illegal size of vectors in CoreAdvisorWave.".
  CoreAdvisorWave(AdvisorResultType_enum type, uint8_t flags, const std::vector<double>& grid,
                  const std::vector<double>& x, const std::vector<double>& y);
};

}  // namespace quelmar

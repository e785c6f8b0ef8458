/*
 * Builds advisor result waves that hold the grid, x and y signals as named double vectors.
 */
#include "CoreAdvisorWave.h"

#include "QMException.h"
#include "ResultSignalNames.h"

namespace quelmar {

// Default wave: one empty vector for each advisor signal name.
CoreAdvisorWave::CoreAdvisorWave() {
  for (const auto& name : signalnames::advisorDoubleSignalNames()) {
    doubleSignals.emplace(name, std::vector<double>());
  }
}

CoreAdvisorWave::CoreAdvisorWave(AdvisorResultType_enum type, uint8_t flagsByte, const std::vector<double>& grid,
                                 const std::vector<double>& x, const std::vector<double>& y)
    : samplecount(grid.size()), flags(flagsByte), sampleformat(type) {
  // samplecount is taken from grid, so x and y must have the same length or construction throws.
  if (x.size() != grid.size() || y.size() != grid.size()) {
    QM_THROW(QMAPIException("Illegal size of vectors in CoreAdvisorWave."));
  }
  doubleSignals.emplace("grid", grid);
  doubleSignals.emplace("x", x);
  doubleSignals.emplace("y", y);
}

}  // namespace quelmar

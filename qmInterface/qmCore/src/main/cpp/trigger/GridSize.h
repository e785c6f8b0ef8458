#pragma once
// The size limit of the grids that the recorder and the data acquisition module build,
// one per recorded signal: a grid that no machine holds is refused before it is made.
#include <cstdint>
#include <string>

namespace quelmar {

/// Most memory one grid may take. Real grids take far less (1000 rows of 8192 columns of
/// demodulator samples are about 0.7 GB), while the parameters' own limits allow grids
/// of terabytes: beyond this a grid would exhaust the machine's memory long before it
/// was filled, so the run is refused at its start instead.
constexpr uint64_t kMaxGridBytes = uint64_t{8} << 30;

/// A grid as the module's parameters ask for it.
struct GridRequest {
  uint64_t rows;
  uint64_t cols;
  uint64_t cellBytes;         ///< memory one cell takes in the module, per recorded signal
  std::string rowsParameter;  ///< the parameter the rows come from, as the user addresses it
  std::string colsParameter;
};

/// rows x cols x cellBytes, saturated at the largest uint64_t.
uint64_t gridBytes(uint64_t rows, uint64_t cols, uint64_t cellBytes);

/// Throws QMAPIException naming the grid's size in bytes, its parameters and the limit
/// when the grid would take more than kMaxGridBytes.
void checkGridSize(const GridRequest& grid);

}  // namespace quelmar

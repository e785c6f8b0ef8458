#pragma once
// The zoom-FFT module's result record: one spectrum, as named signals.
#include "NodeTypes.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quelmar {

enum SpectrumResultType_enum : uint8_t {
  QM_SPECTRUM_RESULT_FFT = 1,  // the one accepted type
};

/// A plain value record, copied deeply; signals in maps ordered by name. The module
/// writes the header fields after construction.
struct CoreSpectrumWave {
  std::vector<double> spareDoubleSignal;
  std::vector<uint64_t> spareIntegerSignal;
  tickType timestamp = 0;
  uint64_t samplecount = 0;
  uint8_t flags = 0;
  uint8_t sampleformat = 0;  // the SpectrumResultType_enum
  uint8_t spectrummode = 0;
  uint8_t window = 0;
  double bandwidth = 0.0;
  double rate = 0.0;
  double center = 0.0;
  double resolution = 0.0;
  double aliasingreject = 0.0;
  double nenbw = 0.0;
  double overlap = 0.0;
  std::map<std::string, std::vector<double>> doubleSignals;
  std::map<std::string, std::vector<uint64_t>> integerSignals;  // none in any spectrum

  /// The default record: every field 0, no signal.
  CoreSpectrumWave() = default;
  /// Type 1 with n points: "grid", "filter", "x", "y", "r", each n NaN. Any other
  /// type throws QMAPIException "Unknown type for spectrum wave.".
  CoreSpectrumWave(SpectrumResultType_enum type, std::size_t n);
};

}  // namespace quelmar

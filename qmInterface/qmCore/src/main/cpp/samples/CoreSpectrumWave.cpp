/*
 * Builds an FFT spectrum wave with n entries in each named signal.
 */
#include "CoreSpectrumWave.h"

#include "QMException.h"
#include "ResultSignalNames.h"

#include <limits>

namespace quelmar {

CoreSpectrumWave::CoreSpectrumWave(SpectrumResultType_enum type, std::size_t n) : samplecount(n), sampleformat(type) {
  // Only the FFT type is accepted; any other type throws before a signal is created.
  if (type != QM_SPECTRUM_RESULT_FFT) {
    QM_THROW(QMAPIException("Unknown type for spectrum wave."));
  }
  for (const auto& name : signalnames::spectrumDoubleSignalNames()) {
    // Doubles start as NaN so unset bins stand out; integer signals would start at 0, but that
    // list is empty.
    doubleSignals.emplace(name, std::vector<double>(n, std::numeric_limits<double>::quiet_NaN()));
  }
  for (const auto& name : signalnames::spectrumIntSignalNames()) {
    integerSignals.emplace(name, std::vector<uint64_t>(n, 0));
  }
}

}  // namespace quelmar

// The zoom FFT's spectrum wave: bins in grid order, the amplitude scale of the window,
// the demodulator filter's response over the same grid, and the header the readers of
// the wave rely on.
#include "BinaryFFT.h"

#include "CoreSpectrumWave.h"
#include "DemodulatorFilter.h"
#include "QMException.h"
#include "QMLog.h"

#include <cmath>
#include <limits>
#include <string>

namespace quelmar {
namespace impl {

namespace {

// Bits of a spectrum wave's flags.
constexpr uint8_t kSpectrumAbsoluteGrid = 0x4;
constexpr uint8_t kSpectrumFull = 0x8;

/// The wave's signal of this name; a missing one is logged and its values go to the
/// wave's spare vector, so that the other signals are still written.
std::vector<double>& spectrumSignal(CoreSpectrumWave& wave, const std::string& name, std::size_t count) {
  const auto found = wave.doubleSignals.find(name);
  if (found != wave.doubleSignals.end()) return found->second;
  QM_LOG(logging::error) << "Signal '" << name << "' not found.";
  wave.spareDoubleSignal.resize(count, std::numeric_limits<double>::quiet_NaN());
  return wave.spareDoubleSignal;
}

}  // namespace

void BinaryFFT::fillResult(CoreSpectrumWave& wave) {
  const std::size_t n = static_cast<std::size_t>(m_length);
  // A holder FFTW would not plan has no outputs to read.
  if (n < 2 || transformSize() != n) {
    QM_THROW(QMException("No zoom FFT of " + std::to_string(n) + " points to write."));
  }
  const bool complex = m_mode == ZOOM_FFT_COMPLEX;
  const std::size_t count = complex ? n - 1 : n / 2 + 1;
  for (auto& signal : wave.doubleSignals) signal.second.resize(count, std::numeric_limits<double>::quiet_NaN());
  for (auto& signal : wave.integerSignals) signal.second.resize(count, 0);
  wave.samplecount = count;
  std::vector<double>& grid = spectrumSignal(wave, "grid", count);
  std::vector<double>& filter = spectrumSignal(wave, "filter", count);
  std::vector<double>& x = spectrumSignal(wave, "x", count);
  std::vector<double>& y = spectrumSignal(wave, "y", count);
  std::vector<double>& r = spectrumSignal(wave, "r", count);

  const uint64_t filterCount = complex ? n / 2 : n / 2 + 1;
  m_filterResponse.update(order, filterCount, timeConstant, m_resolution);
  const std::vector<double>& response = m_filterResponse.values;
  const double center = m_absolute ? m_lastFrequency : 0.0;
  const auto put = [&](std::size_t at, std::complex<double> value, double binIndex, std::size_t filterIndex) {
    x[at] = value.real();
    y[at] = value.imag();
    r[at] = std::sqrt(value.real() * value.real() + value.imag() * value.imag());
    grid[at] = binIndex * m_resolution + center;
    filter[at] = response[filterIndex];
  };
  const std::size_t half = n / 2;
  if (complex) {
    // Negative frequencies first; bin n/2 belongs to neither side and is dropped.
    for (std::size_t j = 0; j + 1 < half; ++j) {
      const std::size_t bin = half + 1 + j;
      put(j, transformOutput(bin) * m_norm, static_cast<double>(j) - static_cast<double>(half) + 1.0, half - 1 - j);
    }
    for (std::size_t i = 0; i < half; ++i) {
      put(half - 1 + i, transformOutput(i) * m_norm, static_cast<double>(i), i);
    }
  } else {
    for (std::size_t i = 0; i <= half; ++i) {
      const double f = static_cast<double>(i) * m_resolution;
      // Single-sided: every bin but DC carries its negative twin as well.
      double scale = i == 0 ? 1.0 : 2.0;
      if (m_mode == ZOOM_FFT_PHASE_DERIVATIVE) scale = i == 0 ? 0.0 : 2.0 * f;
      put(i, transformOutput(i) * (m_norm * scale), static_cast<double>(i), i);
    }
  }

  wave.flags = static_cast<uint8_t>((m_absolute ? kSpectrumAbsoluteGrid : 0) | (m_full ? kSpectrumFull : 0));
  wave.sampleformat = QM_SPECTRUM_RESULT_FFT;
  wave.spectrummode = static_cast<uint8_t>(m_mode);
  wave.window = static_cast<uint8_t>(m_window);
  wave.bandwidth = DemodulatorFilter(order).timeConstantToNebw(timeConstant);
  wave.rate = m_delta == 0 ? 0.0 : 1.0 / (static_cast<double>(m_delta) * m_timeBase);
  wave.center = m_lastFrequency;
  wave.resolution = m_resolution;
  wave.aliasingreject = response.empty() ? 0.0 : -20.0 * std::log10(response.back());
  wave.nenbw = m_windowNenbw;
  wave.overlap = m_overlap;
  wave.timestamp = m_lastTimestamp;
}

}  // namespace impl
}  // namespace quelmar

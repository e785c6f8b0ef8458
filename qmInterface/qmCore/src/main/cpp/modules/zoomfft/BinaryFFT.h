#pragma once
// The zoom FFT of one demodulator: a ring of 2^bit samples checked for gaps, a
// schedule of growing previews and then of full records at the configured overlap, and
// the spectrum of the selected signal with its grid and the demodulator filter's
// response.
#include "FFTWBase.h"
#include "FFTWindow.h"
#include "FilterResponse.h"

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quelmar {

struct CoreSpectrumWave;
struct qmDemodSample;

namespace impl {

/// The signals a zoom FFT transforms ("mode").
enum ZoomFFTMode_enum : uint64_t {
  ZOOM_FFT_COMPLEX = 0,          ///< x + iy, complex transform
  ZOOM_FFT_AMPLITUDE = 1,        ///< sqrt(x² + y²)
  ZOOM_FFT_PHASE = 2,            ///< unwrapped, detrended phase
  ZOOM_FFT_FREQUENCY = 3,        ///< the oscillator frequency
  ZOOM_FFT_PHASE_DERIVATIVE = 4, ///< the phase spectrum times the bin frequency
};
constexpr uint64_t kZoomFFTLastMode = ZOOM_FFT_PHASE_DERIVATIVE;

/// log2 of the shortest and longest record: the first preview has 16 points, and
/// 2^24 complex samples (256 MiB) is already more than a demodulator usefully fills.
constexpr uint64_t kZoomFFTMinBit = 4;
constexpr uint64_t kZoomFFTMaxBit = 24;

/// Used by the zoom FFT module's worker thread only; holds FFTW plans, so it is neither
/// copied nor shared between threads.
class BinaryFFT {
 public:
  /// bit is limited to kZoomFFTMinBit ... kZoomFFTMaxBit (the module's parameter is too).
  BinaryFFT(uint64_t bit, uint64_t mode, bool absolute, double overlap, uint64_t demodIndex, double timeConstant,
            uint64_t order, double timeBase, uint32_t window);

  /// Appends one event's samples (n may be 0: nothing happens). A timestamp gap
  /// against the previous event forgets the record first; these samples start the new one.
  void addData(const qmDemodSample* samples, std::size_t n);
  /// Whether a transform is due now; sets length, full and the next preview length.
  /// No transform is due before the sample spacing is known: a grid needs it.
  bool prepareTransform();
  /// Transforms the current record. Throws QMAPIException "Illegal mode setting for
  /// zoom FFT." for a mode above 4 and "Unknown FFT window function." for a window
  /// that is no kind.
  void doFFT();
  /// Writes the last transform into wave (resized to its point count). Throws
  /// QMAPIException for a filter order the demodulator filter does not know.
  void fillResult(CoreSpectrumWave& wave);
  /// Forgets every sample: the next transform is a 16-point preview again.
  void reset();

  /// The module writes these when the device reports a change (then calls reset).
  double timeConstant;
  uint64_t order;

  uint64_t length() const { return m_length; }
  bool full() const { return m_full; }
  uint64_t demodIndex() const { return m_demodIndex; }
  uint64_t lastTimestamp() const { return m_lastTimestamp; }
  uint64_t delta() const { return m_delta; }
  double resolution() const { return m_resolution; }

 private:
  /// Slot of record point j (0 ... length-1) in the ring.
  std::size_t recordSlot(std::size_t j) const;
  void transformComplex(const FFTWindow& w);
  void transformReal(const FFTWindow& w);
  /// The record's unwrapped phase with the line through its end points removed.
  void detrendedPhase(std::vector<double>& out) const;
  /// The length the holder of the mode is planned for (0: none).
  std::size_t transformSize() const;
  const std::complex<double>& transformOutput(std::size_t bin) const;

  FFTWComplexToComplex m_complexFft;
  FFTWRealToComplex m_realFft;
  uint64_t m_bit;
  uint64_t m_mode;
  bool m_absolute;
  double m_overlap;
  uint64_t m_demodIndex;
  double m_timeBase;
  uint32_t m_window;
  uint64_t m_capacity;
  uint64_t m_writePos = 0;
  double m_resolution = 0.0;
  uint64_t m_delta = 0;
  bool m_deltaKnown = false;
  double m_norm = 1.0;
  double m_windowNenbw = 1.0;
  uint64_t m_newSamples = 0;
  uint64_t m_previewBits = kZoomFFTMinBit;
  uint64_t m_length = 0;
  bool m_full = false;
  bool m_ready = false;
  FilterResponse m_filterResponse;
  std::vector<std::complex<double>> m_samples;
  uint64_t m_lastTimestamp = 0;
  double m_lastFrequency = 0.0;
};

}  // namespace impl
}  // namespace quelmar

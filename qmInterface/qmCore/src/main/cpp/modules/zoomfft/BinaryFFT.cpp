// The zoom FFT's ring, schedule and transforms; the spectrum it writes is in
// BinaryFFTResult.cpp.
#include "BinaryFFT.h"

#include "QMClientException.h"
#include "SampleRecords.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace quelmar {
namespace impl {

namespace {
// π and 2π for the phase unwrapping in detrendedPhase.
constexpr double kZoomPi = 3.141592653589793;
constexpr double kZoomTwoPi = 6.283185307179586;
}  // namespace

// bit is clamped before the capacity is derived from it, so a requested bit of 30 gives a ring of
// 2^24 samples and one of 2 gives 16.
BinaryFFT::BinaryFFT(uint64_t bit, uint64_t mode, bool absolute, double overlap, uint64_t demodIndex,
                     double timeConstantValue, uint64_t orderValue, double timeBase, uint32_t window)
    : timeConstant(timeConstantValue),
      order(orderValue),
      m_bit(std::min(std::max(bit, kZoomFFTMinBit), kZoomFFTMaxBit)),
      m_mode(mode),
      m_absolute(absolute),
      m_overlap(overlap),
      m_demodIndex(demodIndex),
      m_timeBase(timeBase),
      m_window(window),
      m_capacity(uint64_t{1} << m_bit) {}

// The settings stay as they are; only the record, the spacing and the preview schedule start over.
void BinaryFFT::reset() {
  m_lastTimestamp = 0;
  m_deltaKnown = false;
  m_writePos = 0;
  m_newSamples = 0;
  m_previewBits = kZoomFFTMinBit;
  m_full = false;
  m_ready = false;
  m_samples.clear();
}

void BinaryFFT::addData(const qmDemodSample* samples, std::size_t n) {
  if (n == 0) return;
  const uint64_t first = samples[0].timestamp;
  const uint64_t last = samples[n - 1].timestamp;
  // Unsigned differences: the device clock may wrap, and the spacing stays right.
  if (m_deltaKnown) {
    // Once the spacing is known, n samples must span exactly n spacings from the previous event's
    // last sample; otherwise the record is dropped, these samples begin a new one, and the spacing
    // must be learned again.
    if (static_cast<uint64_t>(n) * m_delta != last - m_lastTimestamp) reset();
  } else if (m_lastTimestamp != 0) {
    // The step from the previous event's last sample to this event's first gives the spacing.
    m_delta = first - m_lastTimestamp;
    m_deltaKnown = m_delta != 0;
  } else if (n >= 2) {
    // With no earlier sample, an event of two or more samples gives the spacing from its first
    // two; a lone sample leaves it unknown.
    m_delta = samples[1].timestamp - first;
    m_deltaKnown = m_delta != 0;
  }
  // Reserving the full capacity once keeps the ring from reallocating while it fills.
  if (m_samples.capacity() < m_capacity) m_samples.reserve(m_capacity);
  for (std::size_t i = 0; i < n; ++i) {
    const qmDemodSample& s = samples[i];
    const std::complex<double> entry =
        m_mode == ZOOM_FFT_FREQUENCY ? std::complex<double>(s.frequency, 0.0) : std::complex<double>(s.x, s.y);
    // The ring grows until it reaches capacity, then overwrites the oldest slot at writePos, which
    // wraps to 0 after capacity - 1.
    if (m_samples.size() < m_capacity) {
      m_samples.push_back(entry);
    } else {
      m_samples[m_writePos] = entry;
      m_writePos = m_writePos + 1 == m_capacity ? 0 : m_writePos + 1;
    }
  }
  m_newSamples += n;
  m_lastTimestamp = last;
  m_lastFrequency = samples[n - 1].frequency;
  // A transform can only become due once samples have arrived with a known spacing.
  m_ready = m_deltaKnown;
}

bool BinaryFFT::prepareTransform() {
  // Without a spacing the grid would be infinite: every transform waits for one.
  if (!m_deltaKnown) {
    m_full = false;
    return false;
  }
  // Previews double in length from 16 points, each as soon as enough samples exist, up to 2^bit;
  // each is returned once and never marked full.
  if (m_previewBits < m_bit) {
    m_full = false;
    const uint64_t previewLength = uint64_t{1} << m_previewBits;
    if (m_samples.size() < previewLength) return false;
    m_length = previewLength;
    ++m_previewBits;
    return true;
  }
  m_length = uint64_t{1} << m_previewBits;
  // Full records wait for (1 - overlap) × capacity new samples: with bit 10 and overlap 0.5, that
  // is 512 new samples since the last full transform.
  const bool due = m_ready && m_samples.size() >= m_length &&
                   static_cast<double>(m_newSamples) >= (1.0 - m_overlap) * static_cast<double>(m_capacity);
  if (!due) {
    m_full = false;
    return false;
  }
  m_newSamples = 0;
  m_full = true;
  return true;
}

std::size_t BinaryFFT::recordSlot(std::size_t j) const {
  const std::size_t n = m_samples.size();
  // Before the ring is full the record is its start; afterwards the newest length
  // samples, oldest first (in the full phase that is the whole ring from writePos).
  if (n < m_capacity) return j;
  // Start of the newest length samples: with capacity 16, writePos 5 and length 8, point 0 is slot
  // 13 and point 3 wraps to slot 0.
  return static_cast<std::size_t>((m_writePos + m_capacity - m_length + j) % m_capacity);
}

void BinaryFFT::doFFT() {
  const std::size_t n = static_cast<std::size_t>(m_length);
  // Bin width in Hz: a spacing of 1000 ticks of 1 µs over 1024 points gives about 0.98 Hz.
  m_resolution = 1.0 / (static_cast<double>(m_delta) * static_cast<double>(n) * m_timeBase);
  const std::unique_ptr<FFTWindow> window = createFFTWindow(static_cast<FFT_WINDOW_enum>(m_window), n);
  // Dividing by the window's coherent gain and by n makes a tone's bin show its amplitude.
  m_norm = 1.0 / window->coherentGain() / static_cast<double>(n);
  m_windowNenbw = window->nenbw();
  if (m_mode > kZoomFFTLastMode) QM_THROW(QMAPIException("Illegal mode setting for zoom FFT."));
  if (m_mode == ZOOM_FFT_COMPLEX) {
    transformComplex(*window);
  } else {
    transformReal(*window);
  }
  // Cleared so that the next full transform waits for new samples through addData.
  m_ready = false;
}

void BinaryFFT::transformComplex(const FFTWindow& w) {
  const std::size_t n = static_cast<std::size_t>(m_length);
  m_complexFft.setSize(n);
  // A size of 0 means no plan exists for this length; nothing is executed, and fillResult then
  // refuses to write.
  if (m_complexFft.size() == 0) return;
  for (std::size_t j = 0; j < n; ++j) m_complexFft.in[j] = m_samples[recordSlot(j)] * w.value(j);
  m_complexFft.execute();
}

void BinaryFFT::transformReal(const FFTWindow& w) {
  const std::size_t n = static_cast<std::size_t>(m_length);
  m_realFft.setSize(n);
  if (m_realFft.size() == 0) return;
  // Both phase modes transform the unwrapped phase with its linear trend removed, not the complex
  // samples.
  if (m_mode == ZOOM_FFT_PHASE || m_mode == ZOOM_FFT_PHASE_DERIVATIVE) {
    std::vector<double> phase;
    detrendedPhase(phase);
    for (std::size_t j = 0; j < n; ++j) m_realFft.in[j] = phase[j] * w.value(j);
  } else {
    for (std::size_t j = 0; j < n; ++j) {
      const std::complex<double>& s = m_samples[recordSlot(j)];
      // In frequency mode the ring holds (frequency, 0).
      const double value = m_mode == ZOOM_FFT_FREQUENCY ? s.real() : std::sqrt(s.real() * s.real() + s.imag() * s.imag());
      m_realFft.in[j] = value * w.value(j);
    }
  }
  m_realFft.execute();
}

void BinaryFFT::detrendedPhase(std::vector<double>& out) const {
  const std::size_t n = static_cast<std::size_t>(m_length);
  out.resize(n);
  double offset = 0.0;
  double previous = 0.0;
  for (std::size_t j = 0; j < n; ++j) {
    const std::complex<double>& s = m_samples[recordSlot(j)];
    const double phi = std::atan2(s.imag(), s.real());
    if (j > 0) {
      const double d = phi - previous;
      // A step beyond ±π is taken as a wrap: going from 3.1 to -3.1, the offset gains 2π and the
      // point becomes about 3.18.
      if (d < -kZoomPi) offset += kZoomTwoPi;
      if (d > kZoomPi) offset -= kZoomTwoPi;
    }
    previous = phi;
    out[j] = phi + offset;
  }
  const double start = out[0];
  // Record lengths from prepareTransform are at least 16, so n - 1 is never zero; after the
  // subtraction, the first and last points are 0.
  const double slope = (out[n - 1] - start) / static_cast<double>(n - 1);
  for (std::size_t j = 0; j < n; ++j) out[j] = out[j] - static_cast<double>(j) * slope - start;
}

std::size_t BinaryFFT::transformSize() const {
  return m_mode == ZOOM_FFT_COMPLEX ? m_complexFft.size() : m_realFft.size();
}

// bin must be below transformSize(); the output of the holder for the current mode is read.
const std::complex<double>& BinaryFFT::transformOutput(std::size_t bin) const {
  return m_mode == ZOOM_FFT_COMPLEX ? m_complexFft.out[bin] : m_realFft.out[bin];
}

}  // namespace impl
}  // namespace quelmar

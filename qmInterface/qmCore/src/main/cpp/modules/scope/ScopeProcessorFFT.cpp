/*
 * Turns each completed scope segment into a one-sided amplitude or power spectrum for each enabled
 * channel, optionally as a spectral density and optionally averaged over recordings. endSegment
 * takes the largest power of two within the record, prepares each channel's averager and calls
 * spectrum. spectrum windows the scaled samples, runs a real-to-complex transform and writes the
 * scaled bin magnitudes into the output at the segment's offset. reset marks the averagers for
 * restart at the next segment.
 */
#include "ScopeProcessorFFT.h"

#include "FFTWFBase.h"
#include "FFTWindowCache.h"
#include "ScopeWaveFields.h"

#include <cmath>
#include <complex>
#include <type_traits>
#include <vector>

namespace quelmar {
namespace impl {

namespace {
// The longest transform: larger records are cut to their first 2^24 samples.
constexpr uint64_t kMaxTransformLength = uint64_t{1} << 24;
}  // namespace

// Returns the largest power of two not above n, capped at 2^24; n = 1000 gives 512 and n = 0 gives
// 0.
uint64_t scopeTransformLength(uint64_t n) {
  for (uint64_t length = kMaxTransformLength; length > 0; length >>= 1) {
    if (length <= n) return length;
  }
  return 0;
}

ScopeProcessorFFT::ScopeProcessorFFT(ScopeSettings* settings, std::shared_ptr<ScopeNode> node,
                                     std::shared_ptr<TimeTracker> clock, ChunkNameGenerator* chunkNames)
    : ScopeProcessorInPlace(settings, std::move(node), std::move(clock), chunkNames),
      m_transform(std::make_unique<FFTWFRealToComplex>()),
      m_windows(std::make_unique<FFTWindowCache>()) {}

ScopeProcessorFFT::~ScopeProcessorFFT() = default;

void ScopeProcessorFFT::reset() {
  ScopeProcessorInPlace::reset();
  m_restartPending = true;
}

void ScopeProcessorFFT::endSegment(ScopeChunk& chunk) {
  qmScopeWave& wave = chunk.samples.back();
  // Half the transform length is the number of bins kept per segment; 1000 samples give 256 bins.
  const uint64_t length = scopeTransformLength(wave.totalsamples) / 2;
  if (!acceptSegment(chunk, length).process) return;
  qmScopeWave& output = outputWave();
  for (std::size_t k = 0; k < 4; ++k) {
    if (wave.channelenable[k] == 0) continue;
    // The averager spans the bins of every segment of a recording, totalsegments * length
    // positions, so a change of that product restarts it.
    prepareAverager(m_averagers[k], *m_settings, m_restartPending, wave.totalsegments * length);
    output.channelscaling[k] = 1.0f;
    output.channeloffset[k] = 0.0;
    output.channelmath[k] = m_averagers[k].active ? 3 : 2;
    withSampleType(wave.sampleformat,
                   [&](auto* type) { spectrum<std::remove_pointer_t<decltype(type)>>(wave, output, k); });
  }
  // Cleared only after the loop, so that every enabled channel's averager sees the same restart.
  m_restartPending = false;
  finishSegment(chunk);
}

template <class X>
void ScopeProcessorFFT::spectrum(const qmScopeWave& wave, qmScopeWave& output, std::size_t k) {
  const uint64_t h = samplesPerChannel(wave);
  const X* x = channelSamples<X>(wave, k, h);
  const uint64_t n = scopeTransformLength(h);
  const uint64_t half = n / 2;
  // Channels without samples and records shorter than 2 samples produce no spectrum.
  if (x == nullptr || n < 2) return;
  m_transform->setSize(n);
  // Without a plan the buffers hold nothing of this record: no spectrum rather than a
  // stale or out-of-bounds one.
  if (m_transform->size() != n || m_transform->in.size() < n || m_transform->out.size() < half) return;
  const auto window = getCachedFFTWindow(*m_windows, static_cast<FFT_WINDOW_enum>(m_settings->fftWindow), n);
  const float c = channelFactor(wave, k);
  const auto b = static_cast<float>(wave.channeloffset[k]);
  for (uint64_t j = 0; j < n; ++j) {
    m_transform->in[j] = static_cast<float>(window->value(j)) * (static_cast<float>(x[j]) * c + b);
  }
  m_transform->execute();
  const uint64_t m = samplesPerChannel(output);
  // Each segment's bins follow those of the earlier segments; segment 2 with 256 bins starts at
  // 512.
  const uint64_t start = half * wave.segmentnumber;
  float* target = channelFloatRegion(output, k, m);
  if (target == nullptr || start >= m) return;
  // Undoes the window's coherent gain and the transform's growth with length, so bin values are
  // amplitudes.
  const auto amplitudeScale = static_cast<float>(0.5 / (window->coherentGain() * static_cast<double>(half)));
  // Equivalent noise bandwidth in Hz: the normalized ENBW times the bin spacing 1/(n*dt), since
  // 0.5/half equals 1/n.
  const double enbw = window->nenbw() * 0.5 / static_cast<double>(half) / wave.dt;
  const double rootEnbw = std::sqrt(enbw);
  ScopeAverager& averager = m_averagers[k];
  for (uint64_t i = 0; i < half && start + i < m; ++i) {
    const float magnitude = std::abs(m_transform->out[i]);
    // Every bin but DC stands for its negative-frequency twin as well.
    float v = (i == 0 ? magnitude : 2.0f * magnitude) * amplitudeScale;
    if (m_settings->fftPower) v = v * v;
    if (m_settings->fftSpectralDensity) {
      // Power is divided by the bandwidth and amplitude by its square root, which gives per-Hz or
      // per-root-Hz values.
      v = v / static_cast<float>(m_settings->fftPower ? enbw : rootEnbw);
    }
    // Averaged with the value at the same position in earlier recordings; this is y itself when
    // averaging is off.
    target[start + i] = accumulateAverager(averager, start + i, v);
  }
}

}  // namespace impl
}  // namespace quelmar

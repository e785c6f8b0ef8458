/*
 * Calibrates each enabled channel of a segment to float and shifts it by the sub-sample fraction
 * between trigger and sample grid. It then averages the result into the recording's entry, with
 * one ScopeAverager per channel. endSegment accepts the segment, prepares the averagers and
 * computes alignment only when one of them is active. It resamples each channel and closes with
 * finishSegment. m_restartPending is handed to prepareAverager until the first segment after a
 * reset has been processed.
 */
#include "ScopeProcessorMovingAverage.h"

#include "ScopeResampling.h"
#include "ScopeWaveFields.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace quelmar {
namespace impl {

namespace {
// The float epsilon that keeps an exact half from rounding up.
constexpr float kHalfBias = 1.0f / 8388608.0f;

// The sample period of the wave in ticks of its time base; 0 when unknown. Rounded, not
// truncated: the period is a whole number of ticks, and a quotient such as
// 1e-6 / 1e-9 = 999.9999999999999 must not lose one.
uint64_t periodTicks(const qmScopeWave& wave) {
  // The negated comparisons also reject NaN. The upper bound keeps the cast within uint64_t.
  if (!(wave.timebase > 0) || !(wave.dt > 0)) return 0;
  const double ticks = std::round(wave.dt / wave.timebase);
  return ticks >= 1.0 && ticks < 9.0e18 ? static_cast<uint64_t>(ticks) : 0;
}
}  // namespace

// Example: an offset of 2300 ticks at 1000 ticks per sample gives f about 2.3, a fraction of about
// 0.3 and a shift of 300. An offset of 1500 gives ceil(1 - kHalfBias) = 1, so the fraction is
// +0.5, not -0.5. Wrapping subtraction cast to signed lets a trigger before the first sample give
// a negative offset.
TriggerAlignment triggerAlignment(uint64_t triggerTimestamp, uint64_t firstSampleTimestamp, uint64_t dtTicks) {
  if (dtTicks == 0) return {};
  const auto offset = static_cast<int64_t>(triggerTimestamp - firstSampleTimestamp);
  float f = static_cast<float>(offset) / static_cast<float>(dtTicks);
  f -= std::ceil(f - 0.5f - kHalfBias);
  const float shift = std::ceil(static_cast<float>(dtTicks) * f - 0.5f - kHalfBias);
  return {f, static_cast<int64_t>(shift)};
}

void ScopeProcessorMovingAverage::reset() {
  ScopeProcessorInPlace::reset();
  m_restartPending = true;
}

void ScopeProcessorMovingAverage::endSegment(ScopeChunk& chunk) {
  qmScopeWave& wave = chunk.samples.back();
  const uint64_t length = wave.totalsamples;
  if (!acceptSegment(chunk, length).process) return;
  qmScopeWave& output = outputWave();
  bool averaging = false;
  for (std::size_t k = 0; k < 4; ++k) {
    if (wave.channelenable[k] == 0) continue;
    // The averager is prepared for the entry's whole length per channel, that is segments times
    // samples per segment.
    prepareAverager(m_averagers[k], *m_settings, m_restartPending, wave.totalsegments * length);
    // Stored values are already calibrated, so the entry declares unit scaling and zero offset;
    // channelmath marks the averaged channels.
    output.channelscaling[k] = 1.0f;
    output.channeloffset[k] = 0.0;
    output.channelmath[k] = m_averagers[k].active ? 1 : 0;
    averaging = averaging || m_averagers[k].active;
  }
  float fraction = 0.0f;
  if (averaging) {
    const TriggerAlignment alignment =
        triggerAlignment(wave.triggertimestamp, wave.firstsampletimestamp, periodTicks(wave));
    fraction = alignment.fraction;
    // A negative shift wraps in the cast, so adding it moves the timestamps back modulo 2^64.
    output.timestamp += static_cast<uint64_t>(alignment.shift);
    output.firstsampletimestamp += static_cast<uint64_t>(alignment.shift);
  }
  for (std::size_t k = 0; k < 4; ++k) {
    // A resampling mode above kScopeResamplePchip leaves the channel's values unwritten.
    if (wave.channelenable[k] == 0 || m_settings->resamplingMode > kScopeResamplePchip) continue;
    withSampleType(wave.sampleformat, [&](auto* type) {
      resampleChannel<std::remove_pointer_t<decltype(type)>>(wave, output, k, fraction);
    });
  }
  m_restartPending = false;
  finishSegment(chunk);
}

template <class X>
void ScopeProcessorMovingAverage::resampleChannel(const qmScopeWave& wave, qmScopeWave& output, std::size_t k,
                                                  float fraction) {
  const uint64_t h = samplesPerChannel(wave);
  const X* x = channelSamples<X>(wave, k, h);
  if (x == nullptr) return;
  const float c = channelFactor(wave, k);
  const auto b = static_cast<float>(wave.channeloffset[k]);
  const uint64_t n = samplesPerChannel(output);
  // Example: with 1024 samples per segment, segment 2 starts at index 2048 of the entry's channel
  // region.
  const uint64_t start = wave.totalsamples * wave.segmentnumber;
  if (start >= n || wave.samplecount == 0) return;
  // Clipped so that the last segment cannot run past the entry's end.
  const uint64_t count = std::min<uint64_t>(wave.samplecount, n - start);
  float* target = channelFloatRegion(output, k, n);
  if (target == nullptr) return;
  ScopeAverager& averager = m_averagers[k];
  auto store = [&](std::size_t i, float v) {
    target[start + i] = accumulateAverager(averager, start + i, v * c + b);
  };
  // Interpolation needs at least two samples. With a zero fraction the samples are copied, and the
  // loop also stops at h.
  if (h > 1 && fraction != 0.0f) {
    resampleScopeChannel(x, h, fraction, m_settings->resamplingMode, count, store);
  } else {
    for (std::size_t i = 0; i < count && i < h; ++i) store(i, static_cast<float>(x[i]));
  }
}

}  // namespace impl
}  // namespace quelmar

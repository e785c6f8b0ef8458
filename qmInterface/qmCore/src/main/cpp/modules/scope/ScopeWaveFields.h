#pragma once
// What the scope module's assembly and processors share about a scope wave: its
// fields without samples, the position of a channel in its buffer and the
// calibration of a channel's samples.
#include "qmScopeWave.h"

#include <cstddef>
#include <cstdint>

namespace quelmar {
namespace impl {

/// A copy of the wave's fields with empty sample buffers and no view of an event, so
/// that it never points into a buffer that the next poll overwrites.
qmScopeWave scopeWaveFields(const qmScopeWave& wave);

/// The number of enabled channels below channel k (its block in the buffer).
std::size_t enabledChannelsBelow(const qmScopeWave& wave, std::size_t k);

/// The samples per channel the wave's buffer holds: totalsamples with bit 3 of its
/// flags, else samplecount.
uint64_t samplesPerChannel(const qmScopeWave& wave);

/// The scaling of a channel whose device sent none: externalScaling over the full
/// scale of the sample type (2^15 for int16, 2^31 for int32, 1 for float), as float.
float missingScaling(uint8_t sampleFormat, double externalScaling);

/// Sets that scaling on every enabled channel whose scaling is NaN.
void fillMissingScaling(qmScopeWave& wave, double externalScaling);

/// The calibration factor of a channel: its scaling, or the full-scale step of the
/// sample type when the scaling is NaN.
float channelFactor(const qmScopeWave& wave, std::size_t k);

/// Calls action with a null pointer of the sample type the low two bits of sampleFormat
/// name (0 int16, 1 int32, 2 float), so that one generic lambda serves each type;
/// nothing for 3, which names none.
template <class Action>
void withSampleType(uint32_t sampleFormat, Action&& action) {
  switch (sampleFormat & 3u) {
    case 0:
      action(static_cast<int16_t*>(nullptr));
      break;
    case 1:
      action(static_cast<int32_t*>(nullptr));
      break;
    case 2:
      action(static_cast<float*>(nullptr));
      break;
    default:
      break;
  }
}

/// Channel k's samples of an assembled segment: count values from the start of its block
/// in the buffer of the wave's sample type, or null when the buffer is too short for
/// them (a segment flagged invalid keeps no samples).
template <class V>
const V* channelSamples(const qmScopeWave& wave, std::size_t k, uint64_t count);

/// Channel k's region of n values in the float buffer of a history entry's wave, or
/// null when the buffer is too short for it.
float* channelFloatRegion(qmScopeWave& wave, std::size_t k, uint64_t n);

/// The buffer of the sample type of an assembled segment, counted in elements.
template <class V>
const ScopeSampleBuffer<V>& scopeBuffer(const qmScopeWave& wave);
template <>
inline const ScopeSampleBuffer<int16_t>& scopeBuffer<int16_t>(const qmScopeWave& wave) {
  return wave.waveint16;
}
template <>
inline const ScopeSampleBuffer<int32_t>& scopeBuffer<int32_t>(const qmScopeWave& wave) {
  return wave.waveint32;
}
template <>
inline const ScopeSampleBuffer<float>& scopeBuffer<float>(const qmScopeWave& wave) {
  return wave.wavefloat;
}

template <class V>
const V* channelSamples(const qmScopeWave& wave, std::size_t k, uint64_t count) {
  const ScopeSampleBuffer<V>& buffer = scopeBuffer<V>(wave);
  const uint64_t start = enabledChannelsBelow(wave, k) * count;
  if (start + count > buffer.size()) return nullptr;
  return buffer.data() + start;
}

}  // namespace impl
}  // namespace quelmar

/*
 * Small helpers for scope waves. They copy the descriptive fields without sample buffers, find a
 * channel's region in the packed float buffer, and supply a scaling where a channel's is NaN. The
 * in-place processors use them to read segments and to write their entries.
 */
#include "ScopeWaveFields.h"

#include <cmath>

namespace quelmar {
namespace impl {

namespace {
constexpr double kInt16FullScale = 32768.0;
constexpr double kInt32FullScale = 2147483648.0;
}  // namespace

// Every descriptive field is copied, but not waveint16, waveint32 or wavefloat, which stay as a
// new qmScopeWave has them.
qmScopeWave scopeWaveFields(const qmScopeWave& wave) {
  qmScopeWave fields;
  fields.timestamp = wave.timestamp;
  fields.firstsampletimestamp = wave.firstsampletimestamp;
  fields.triggertimestamp = wave.triggertimestamp;
  fields.dt = wave.dt;
  fields.enabledchannels = wave.enabledchannels;
  fields.channelenable = wave.channelenable;
  fields.channelinput = wave.channelinput;
  fields.triggerenable = wave.triggerenable;
  fields.triggerinput = wave.triggerinput;
  fields.channelbwlimit = wave.channelbwlimit;
  fields.channelmath = wave.channelmath;
  fields.channelscaling = wave.channelscaling;
  fields.channeloffset = wave.channeloffset;
  fields.sequencenumber = wave.sequencenumber;
  fields.segmentnumber = wave.segmentnumber;
  fields.totalsegments = wave.totalsegments;
  fields.blocknumber = wave.blocknumber;
  fields.totalsamples = wave.totalsamples;
  fields.datatransfermode = wave.datatransfermode;
  fields.blockmarker = wave.blockmarker;
  fields.flags = wave.flags;
  fields.sampleformat = wave.sampleformat;
  fields.samplecount = wave.samplecount;
  fields.timebase = wave.timebase;
  return fields;
}

// Only enabled channels are stored, back to back. Example: enable {1,0,1,1} with k 3 gives 2.
std::size_t enabledChannelsBelow(const qmScopeWave& wave, std::size_t k) {
  std::size_t below = 0;
  for (std::size_t i = 0; i < k && i < wave.channelenable.size(); ++i) {
    if (wave.channelenable[i] != 0) ++below;
  }
  return below;
}

// With the flag set the buffer is sized for the whole recording, so totalsamples applies.
uint64_t samplesPerChannel(const qmScopeWave& wave) {
  return (wave.flags & kScopeFlagTotalSamples) != 0 ? wave.totalsamples : wave.samplecount;
}

// The low two bits choose the format: 0 int16, 1 int32, anything else float. Example:
// externalScaling 1 turns int16 full scale 32768 into 1.0.
float missingScaling(uint8_t sampleFormat, double externalScaling) {
  switch (sampleFormat & 3u) {
    case 0:
      return static_cast<float>(externalScaling / kInt16FullScale);
    case 1:
      return static_cast<float>(externalScaling / kInt32FullScale);
    default:
      return static_cast<float>(externalScaling);
  }
}

// Only NaN scalings of enabled channels are replaced; a value sent by the device is kept.
void fillMissingScaling(qmScopeWave& wave, double externalScaling) {
  const float scaling = missingScaling(wave.sampleformat, externalScaling);
  for (std::size_t k = 0; k < wave.channelenable.size(); ++k) {
    if (wave.channelenable[k] != 0 && std::isnan(wave.channelscaling[k])) wave.channelscaling[k] = scaling;
  }
}

float channelFactor(const qmScopeWave& wave, std::size_t k) {
  const float scaling = wave.channelscaling[k];
  // A wave whose scaling was never filled falls back to the format's factor with an external
  // scaling of 1.
  return std::isnan(scaling) ? missingScaling(wave.sampleformat, 1.0) : scaling;
}

// Example: with n 1000 and channels 0 and 2 enabled, k 2 starts at 1000. The result is null when
// the buffer is shorter than start plus n.
float* channelFloatRegion(qmScopeWave& wave, std::size_t k, uint64_t n) {
  const uint64_t start = enabledChannelsBelow(wave, k) * n;
  if (start + n > wave.wavefloat.size()) return nullptr;
  return wave.wavefloat.data() + start;
}

}  // namespace impl
}  // namespace quelmar

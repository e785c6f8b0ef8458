#pragma once
// Test helper: scope blocks as the shot assembly receives them, and one wave path (its
// result node, settings, clock and processor) assembled without a module around it.
#include "ChunkNameGenerator.h"
#include "LogThrottle.h"
#include "ScopeChannel.h"
#include "ScopeProcessorFactory.h"
#include "ScopeSettings.h"
#include "TimeTracker.h"
#include "WaveNodes.h"

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace quelmar {
namespace test {

/// The fields of one block; samples are in the block's layout (channel after channel,
/// or interleaved for formats 4 to 6) and converted to the format's type.
struct ScopeBlockSpec {
  uint8_t format = 0;
  std::array<uint8_t, 4> enable{1, 0, 0, 0};
  uint64_t total = 4;  // samples per channel of the segment
  uint32_t segment = 0;
  uint32_t segments = 1;
  uint32_t block = 0;
  uint32_t sequence = 1;
  bool marker = true;
  uint8_t flags = 0;
  double dt = 1e-6;
  uint64_t timestamp = 1000;
  std::array<float, 4> scaling{1.0f, 1.0f, 1.0f, 1.0f};
  std::vector<double> samples;
  /// Overrides the enabled-channel count (-1: the number of set enables).
  int channels = -1;
  /// Overrides the samples per channel of the block (-1: samples / channels).
  int64_t count = -1;
};

inline qmScopeWave scopeBlock(const ScopeBlockSpec& spec) {
  qmScopeWave w;
  uint32_t enabled = 0;
  for (uint8_t e : spec.enable) enabled += e != 0 ? 1 : 0;
  w.enabledchannels = spec.channels >= 0 ? static_cast<uint32_t>(spec.channels) : enabled;
  w.channelenable = spec.enable;
  w.channelscaling = spec.scaling;
  w.channeloffset = {0.0, 0.0, 0.0, 0.0};
  w.sampleformat = spec.format;
  w.totalsamples = spec.total;
  w.segmentnumber = spec.segment;
  w.totalsegments = spec.segments;
  w.blocknumber = spec.block;
  w.sequencenumber = spec.sequence;
  w.blockmarker = spec.marker ? 1 : 0;
  w.flags = spec.flags;
  w.dt = spec.dt;
  w.timebase = 1e-9;
  w.timestamp = spec.timestamp;
  w.firstsampletimestamp = spec.timestamp;
  w.triggertimestamp = spec.timestamp;
  const std::size_t perChannel = w.enabledchannels == 0 ? 0 : spec.samples.size() / w.enabledchannels;
  w.samplecount = static_cast<uint32_t>(spec.count >= 0 ? static_cast<std::size_t>(spec.count) : perChannel);
  for (double v : spec.samples) {
    switch (spec.format & 3u) {
      case 0:
        w.waveint16.push_back(static_cast<int16_t>(v));
        break;
      case 1:
        w.waveint32.push_back(static_cast<int32_t>(v));
        break;
      default:
        w.wavefloat.push_back(static_cast<float>(v));
        break;
    }
  }
  return w;
}

/// One wave path of a module: its settings, clock, names, node and channel.
struct ScopePathRig {
  explicit ScopePathRig(uint32_t mode, uint64_t historyLength = 100) {
    settings.mode = mode;
    settings.historyLength = historyLength;
    clock->setTimeForTest(kStart);
    throttle = std::make_unique<LogThrottle>(clock, 5000000);
    channel.processor = impl::createScopeProcessor(&settings, node, clock, &names);
  }
  bool take(const ScopeBlockSpec& spec) { return impl::assembleScopeWave(channel, scopeBlock(spec), *throttle); }
  bool take(const qmScopeWave& wave) { return impl::assembleScopeWave(channel, wave, *throttle); }
  qmScopeWave& lastWave() { return node->lastChunk().samples.back(); }
  bool lastFinished() { return (node->getLastChunkHeader()->flags & ChunkHeader::kFlagFinished) != 0; }
  /// Channel k's region of the last entry's float buffer, n values.
  std::vector<float> floats(std::size_t region, std::size_t n) {
    const auto& buffer = lastWave().wavefloat;
    return std::vector<float>(buffer.begin() + region * n, buffer.begin() + (region + 1) * n);
  }

  static constexpr int64_t kStart = 1000000000;
  impl::ScopeSettings settings;
  std::shared_ptr<TimeTracker> clock = TimeTracker::create();
  ChunkNameGenerator names;
  std::shared_ptr<qmData<qmScopeWave>> node = makeScopeWaveNode(true);
  std::unique_ptr<LogThrottle> throttle;
  impl::ScopeChannel channel;
};

}  // namespace test
}  // namespace quelmar

/*
 * Builds scope segments out of the blocks that a channel streams in, and hands them to the
 * channel's processor. Block 0 starts a segment: the processor begins a shot, and the segment's
 * buffer is sized from the block's header. Each later block must carry the segment's sequence
 * number and the next block number; its samples are copied per channel into the buffer. A non-zero
 * block marker ends the segment: it reaches endSegment only when every sample arrived, and is
 * otherwise dropped. Faults mostly flag the segment invalid with throttled warnings rather than
 * stopping the assembly. channel.previous holds the last segment's settings, and any change in
 * them resets the processor.
 */
#include "ScopeChannel.h"

#include "LogThrottle.h"
#include "QMLog.h"
#include "ScopeWaveFields.h"

#include <algorithm>
#include <string>
#include <type_traits>

namespace quelmar {
namespace impl {

namespace {

bool shotSettingsDiffer(const qmScopeWave& a, const qmScopeWave& b) {
  // dt compared as a double on purpose: any change of the rate restarts.
  return a.dt != b.dt || a.sampleformat != b.sampleformat || a.totalsamples != b.totalsamples ||
         a.channelenable != b.channelenable || a.totalsegments != b.totalsegments;
}

std::size_t enabledBytes(const qmScopeWave& wave) {
  return static_cast<std::size_t>(
      std::count_if(wave.channelenable.begin(), wave.channelenable.end(), [](uint8_t b) { return b != 0; }));
}

// The low two bits give the sample type and bit 2 marks interleaved samples, so formats 3 and 7
// are refused.
bool supportedFormat(uint8_t format) { return format <= 2 || (format >= 4 && format <= 6); }

/// Why the header of a segment's first block cannot size the segment; empty when it can.
std::string segmentHeaderFault(const qmScopeWave& wave) {
  // At most 4 channels are allowed, and their count must match the enable bytes. The whole
  // segment, channels × samples, is also bounded by kScopeMaxSegmentSamples.
  if (wave.enabledchannels > 4 || wave.enabledchannels != enabledBytes(wave)) {
    return "enabled channels " + std::to_string(wave.enabledchannels) + " disagree with channel enables " +
           std::to_string(enabledBytes(wave));
  }
  const uint64_t elements = uint64_t{wave.enabledchannels} * wave.totalsamples;
  if (wave.totalsamples > kScopeMaxSegmentSamples || elements > kScopeMaxSegmentSamples) {
    return "segment of " + std::to_string(wave.enabledchannels) + " x " + std::to_string(wave.totalsamples) +
           " samples > limit " + std::to_string(kScopeMaxSegmentSamples);
  }
  return {};
}

template <class V>
const V* blockData(const ScopeSampleBuffer<V>& buffer, const V* ref, std::size_t refSamples, std::size_t& available) {
  // The event's view of its samples is preferred when present; otherwise the wave's own buffer is
  // used.
  if (ref != nullptr) {
    available = refSamples;
    return ref;
  }
  available = buffer.size();
  return buffer.data();
}

/// The samples of the block's type that the wave holds (its event view or its buffer).
template <class V>
const V* blockSamples(const qmScopeWave& wave, std::size_t& available);
template <>
const int16_t* blockSamples<int16_t>(const qmScopeWave& wave, std::size_t& available) {
  return blockData(wave.waveint16, wave.refint16, wave.refsamples, available);
}
template <>
const int32_t* blockSamples<int32_t>(const qmScopeWave& wave, std::size_t& available) {
  return blockData(wave.waveint32, wave.refint32, wave.refsamples, available);
}
template <>
const float* blockSamples<float>(const qmScopeWave& wave, std::size_t& available) {
  return blockData(wave.wavefloat, wave.reffloat, wave.refsamples, available);
}

template <class V>
ScopeSampleBuffer<V>& segmentBuffer(qmScopeWave& segment);
template <>
ScopeSampleBuffer<int16_t>& segmentBuffer<int16_t>(qmScopeWave& segment) {
  return segment.waveint16;
}
template <>
ScopeSampleBuffer<int32_t>& segmentBuffer<int32_t>(qmScopeWave& segment) {
  return segment.waveint32;
}
template <>
ScopeSampleBuffer<float>& segmentBuffer<float>(qmScopeWave& segment) {
  return segment.wavefloat;
}

/// Why the block's samples cannot be copied into the segment; empty when they can.
template <class V>
std::string blockFault(const qmScopeWave& block, qmScopeWave& segment) {
  if (block.enabledchannels != segment.enabledchannels || block.enabledchannels != enabledBytes(block)) {
    return "block of " + std::to_string(block.enabledchannels) + " channels in a segment of " +
           std::to_string(segment.enabledchannels);
  }
  // The segment's format was masked to its low two bits in startSegment, so only the sample type
  // is compared here.
  if (block.totalsamples != segment.totalsamples || (block.sampleformat & 3u) != segment.sampleformat) {
    return "block settings differ from its segment";
  }
  // A block of m samples needs channels × m values in its payload.
  const uint64_t needed = uint64_t{block.enabledchannels} * block.samplecount;
  std::size_t available = 0;
  blockSamples<V>(block, available);
  if (available < needed) {
    return "payload of " + std::to_string(available) + " samples < " + std::to_string(needed) + " announced";
  }
  return {};
}

// The segment stores its channels one after another, each totalsamples long. For example, with 2
// channels, 1000 total samples, 300 already assembled and a block of 100, channel 1 fills indexes
// 1300 to 1399. Interleaved blocks hold channel k's sample j at j × channels + k; planar blocks
// hold each channel as m samples in a row.
template <class V>
void copyBlock(const qmScopeWave& block, qmScopeWave& segment, uint64_t assembled) {
  std::size_t available = 0;
  const V* from = blockSamples<V>(block, available);
  V* to = segmentBuffer<V>(segment).data();
  const uint64_t m = block.samplecount;
  const uint64_t t = segment.totalsamples;
  const uint64_t channels = block.enabledchannels;
  const bool interleaved = (block.sampleformat & 4u) != 0;
  for (uint64_t k = 0; k < channels; ++k) {
    V* channel = to + assembled + k * t;
    if (interleaved) {
      for (uint64_t j = 0; j < m; ++j) channel[j] = from[j * channels + k];
    } else {
      std::copy(from + k * m, from + (k + 1) * m, channel);
    }
  }
}

template <class V>
void takeBlock(const qmScopeWave& block, qmScopeWave& segment, uint64_t assembled, LogThrottle& throttle) {
  const bool sameType = (block.sampleformat & 3u) == segment.sampleformat;
  const uint64_t capacity = uint64_t{segment.enabledchannels} * segment.totalsamples;
  // A buffer of the wrong size means sizeSegment could not size this segment. A type mismatch is
  // left for blockFault to report.
  if (sameType && segmentBuffer<V>(segment).size() != capacity) {
    // The segment's header could not size it; its start was warned about already.
    segment.flags |= kScopeFlagInvalid;
    return;
  }
  const std::string fault = blockFault<V>(block, segment);
  if (!fault.empty()) {
    QM_LOG_THROTTLED(throttle, logging::warning, "Malformed scope block (" << fault << "), segment flagged invalid.");
    segment.flags |= kScopeFlagInvalid;
    return;
  }
  copyBlock<V>(block, segment, assembled);
}

/// Sizes the segment's buffer for its header; a header that cannot size it leaves the
/// buffer empty and flags the segment invalid.
bool sizeSegment(qmScopeWave& segment, const qmScopeWave& wave, LogThrottle& throttle) {
  const std::string fault = segmentHeaderFault(wave);
  if (!fault.empty()) {
    QM_LOG_THROTTLED(throttle, logging::warning, "Malformed scope segment (" << fault << "), segment flagged invalid.");
    segment.flags |= kScopeFlagInvalid;
    return true;
  }
  const auto n = static_cast<std::size_t>(uint64_t{wave.enabledchannels} * wave.totalsamples);
  switch (segment.sampleformat) {
    case 0:
      segment.waveint16.assign(n, 0);
      return true;
    case 1:
      segment.waveint32.assign(n, 0);
      return true;
    case 2:
      segment.wavefloat.assign(n, 0.0f);
      return true;
    default:
      QM_LOG(logging::error) << "Unknown scope sample format " << unsigned{segment.sampleformat};
      return false;
  }
}

// withSampleType picks the sample type V from the format's low bits.
void copyBlockSamples(const qmScopeWave& block, qmScopeWave& segment, uint64_t assembled, LogThrottle& throttle) {
  if (!supportedFormat(block.sampleformat)) {
    QM_LOG(logging::error) << "Not supported scope sample format, scope block ignored.";
    segment.flags |= kScopeFlagInvalid;
    return;
  }
  withSampleType(block.sampleformat, [&](auto* type) {
    takeBlock<std::remove_pointer_t<decltype(type)>>(block, segment, assembled, throttle);
  });
}

// lastBlock −1 lets block 0 pass the order check. On failure the shot is dropped, so the segment's
// later blocks are skipped.
bool startSegment(ScopeChannel& channel, const qmScopeWave& wave, LogThrottle& throttle) {
  channel.shot = channel.processor->beginSegment(wave);
  channel.previous = std::make_shared<qmScopeWave>(scopeWaveFields(wave));
  qmScopeWave& segment = channel.shot->samples.back();
  segment.samplecount = 0;
  segment.sampleformat = segment.sampleformat & 3u;
  if (!sizeSegment(segment, wave, throttle)) {
    channel.shot.reset();
    return false;
  }
  channel.lastBlock = -1;
  channel.assembled = 0;
  return true;
}

}  // namespace

// Returns true only when a block marker ended a segment, whether or not that segment was handed
// on.
bool assembleScopeWave(ScopeChannel& channel, const qmScopeWave& wave, LogThrottle& throttle) {
  if (channel.previous && shotSettingsDiffer(wave, *channel.previous)) channel.processor->reset();
  if (wave.blocknumber == 0 && !startSegment(channel, wave, throttle)) return false;
  if (!channel.shot) return false;  // blocks of a segment whose start was missed
  qmScopeWave& segment = channel.shot->samples.back();
  if (wave.blocknumber != 0 && wave.sequencenumber != segment.sequencenumber) {
    QM_LOG(logging::warning)
        << "Detected non-matching sequence in continuation scope block. Lost data? Skip until next segment.";
    channel.shot.reset();
    return false;
  }
  const int64_t before = channel.lastBlock;
  channel.lastBlock = wave.blocknumber;
  // A missing or repeated block flags the segment invalid but keeps assembling it.
  if (before + 1 == static_cast<int64_t>(wave.blocknumber)) {
    const uint64_t m = wave.samplecount;
    // The count is checked against both the block's and the segment's total, so the copy cannot
    // write past the buffer.
    if (channel.assembled + m > wave.totalsamples || channel.assembled + m > segment.totalsamples) {
      QM_LOG(logging::error)
          << "Actual number of samples in scope blocks exceeds 'totalSamples'. Invalidating scope shot.";
      segment.flags |= kScopeFlagInvalid;
    } else {
      segment.flags |= wave.flags;
      segment.timestamp = wave.timestamp;
      segment.samplecount += static_cast<uint32_t>(m);
      copyBlockSamples(wave, segment, channel.assembled, throttle);
      channel.assembled += m;
    }
  } else {
    segment.flags |= kScopeFlagInvalid;
  }
  if (wave.blockmarker != 0) {
    // Only a segment holding every announced sample reaches endSegment.
    if (segment.samplecount == segment.totalsamples) {
      channel.processor->endSegment(*channel.shot);
    } else {
      QM_LOG(logging::warning) << "Inconsistent segment assembly detected, ignoring segment.";
    }
    channel.shot.reset();
    return true;
  }
  channel.processor->blockAdded(*channel.shot);
  return false;
}

}  // namespace impl
}  // namespace quelmar

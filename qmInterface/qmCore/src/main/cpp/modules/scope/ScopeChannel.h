#pragma once
// The shot assembly of one scope wave path: the blocks of each segment, checked against
// each other and copied (de-interleaved) into one segment for the path's processor.
#include "ScopeProcessorBase.h"

#include <cstdint>
#include <memory>

namespace quelmar {

class LogThrottle;

namespace impl {

/// Elements (all channels) one segment may hold: a bogus header must not make the
/// segment buffer exhaust memory. 2^27 is 512 MiB of floats, above every device's scope.
constexpr uint64_t kScopeMaxSegmentSamples = uint64_t{1} << 27;

/// One per wave path; worker thread only.
struct ScopeChannel {
  std::shared_ptr<ScopeProcessorBase> processor;
  /// The chunk whose last wave is the segment being assembled; none between segments.
  std::shared_ptr<ScopeChunk> shot;
  /// Block number of the last block taken; -1 right after a segment started.
  int64_t lastBlock = 0;
  /// Samples per channel assembled so far.
  uint64_t assembled = 0;
  /// The fields of the last wave that started a segment.
  std::shared_ptr<qmScopeWave> previous;
};

/// Takes one converted wave (a block) of the channel's path. Blocks whose header
/// disagrees with its payload or with its segment are not copied but flag the segment
/// invalid (bit 2), with a warning through throttle; nothing is read beyond what the
/// wave holds. Returns true when the wave ended a segment that was being assembled.
bool assembleScopeWave(ScopeChannel& channel, const qmScopeWave& wave, LogThrottle& throttle);

}  // namespace impl
}  // namespace quelmar

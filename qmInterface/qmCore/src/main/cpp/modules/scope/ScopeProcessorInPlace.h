#pragma once
// The processors that assemble every segment in a private buffer and write their
// results into one history entry per recording: the order of a recording's segments,
// its entry and the end of a segment.
#include "ScopeProcessorBase.h"

#include <cstdint>
#include <memory>

namespace quelmar {
namespace impl {

/// What acceptSegment decided about a segment.
struct SegmentAcceptance {
  bool process = false;
  double progress = 0.0;
};

class ScopeProcessorInPlace : public ScopeProcessorBase {
 public:
  using ScopeProcessorBase::ScopeProcessorBase;

  void reset() override;
  /// The private chunk, its one wave overwritten with the segment's fields (the
  /// buffers keep their memory for the next segment).
  std::shared_ptr<ScopeChunk> beginSegment(const qmScopeWave& wave) override;

 protected:
  /// Checks the order and flags of the segment in chunk, fills its missing scaling
  /// and prepares the history entry for an output of outputLength values per segment
  /// and channel. The entry exists afterwards when process is true.
  SegmentAcceptance acceptSegment(ScopeChunk& chunk, uint64_t outputLength);
  /// The wave of the node's last history entry; throws (throwLastDataChunkNotFound)
  /// when the node has none.
  qmScopeWave& outputWave();
  /// The segment's values are written: the node's time moves on and the entry is
  /// finished with the recording's last segment.
  void finishSegment(const ScopeChunk& chunk);

 private:
  bool orderSegment(uint32_t segment, uint32_t total, bool& inOrder);
  void openEntry(const ScopeChunk& chunk, const qmScopeWave& wave, uint64_t outputLength);

  std::shared_ptr<ScopeChunk> m_inPlaceChunk = makeDataChunk<qmScopeWave>();
  bool m_newRecord = true;
  uint32_t m_expectedSegment = 0;
  bool m_skipToNextRecord = false;
};

}  // namespace impl
}  // namespace quelmar

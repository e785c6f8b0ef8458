#pragma once
// The processor of modes 0 and 2: every segment is assembled directly into a history
// entry of its own and kept as the device sent it.
#include "ScopeProcessorBase.h"

namespace quelmar {
namespace impl {

class ScopeProcessorPassThrough : public ScopeProcessorBase {
 public:
  using ScopeProcessorBase::ScopeProcessorBase;

  void reset() override {}
  /// A new history entry named after the segment's first sample.
  std::shared_ptr<ScopeChunk> beginSegment(const qmScopeWave& wave) override;
  /// Finishes the entry.
  void endSegment(ScopeChunk& chunk) override;
  /// Fills the missing scaling and the entry's size; lets the framework see the
  /// growing segment at most every 10 s.
  void blockAdded(ScopeChunk& chunk) override;
};

}  // namespace impl
}  // namespace quelmar

#pragma once
// The processor of mode 1: every segment calibrated to float, aligned to its trigger
// and averaged sample by sample over successive recordings.
#include "ScopeAverager.h"
#include "ScopeProcessorInPlace.h"

#include <array>

namespace quelmar {
namespace impl {

/// The fraction of a sample period by which the samples of w move so that they lie on a
/// grid aligned to its trigger (between -0.5 and 0.5), and the shift of its timestamps
/// in ticks. dtTicks is the sample period in ticks (0: no alignment).
struct TriggerAlignment {
  float fraction = 0.0f;
  int64_t shift = 0;
};
TriggerAlignment triggerAlignment(uint64_t triggerTimestamp, uint64_t firstSampleTimestamp, uint64_t dtTicks);

class ScopeProcessorMovingAverage : public ScopeProcessorInPlace {
 public:
  using ScopeProcessorInPlace::ScopeProcessorInPlace;

  void reset() override;
  void endSegment(ScopeChunk& chunk) override;

 private:
  template <class X>
  void resampleChannel(const qmScopeWave& wave, qmScopeWave& output, std::size_t k, float fraction);

  std::array<ScopeAverager, 4> m_averagers;
  bool m_restartPending = true;
};

}  // namespace impl
}  // namespace quelmar

#pragma once
// The processor of mode 3: every segment replaced by the single-sided spectrum of each
// enabled channel (amplitude, power or either as a density), averaged over recordings.
#include "ScopeAverager.h"
#include "ScopeProcessorInPlace.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace quelmar {

class FFTWFRealToComplex;
struct FFTWindowCacheEntry;

namespace impl {

/// The largest power of two not above n, at most 2^24; 0 for n 0.
uint64_t scopeTransformLength(uint64_t n);

class ScopeProcessorFFT : public ScopeProcessorInPlace {
 public:
  ScopeProcessorFFT(ScopeSettings* settings, std::shared_ptr<ScopeNode> node, std::shared_ptr<TimeTracker> clock,
                    ChunkNameGenerator* chunkNames);
  ~ScopeProcessorFFT() override;

  void reset() override;
  /// Throws QMAPIException "Unknown FFT window function." for a window setting that
  /// names no window (the parameter refuses those; kept as a second line).
  void endSegment(ScopeChunk& chunk) override;

 private:
  template <class X>
  void spectrum(const qmScopeWave& wave, qmScopeWave& output, std::size_t k);

  std::array<ScopeAverager, 4> m_averagers;
  bool m_restartPending = true;
  std::unique_ptr<FFTWFRealToComplex> m_transform;
  std::unique_ptr<std::vector<FFTWindowCacheEntry>> m_windows;
};

}  // namespace impl
}  // namespace quelmar

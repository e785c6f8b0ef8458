/*
 * Picks the processor that turns a wave path's segments into history entries, from the module's
 * mode: 3 gives the FFT processor, 1 the moving average, and any other value pass-through. Each
 * processor gets the same settings pointer, node, clock and chunk name generator.
 */
#include "ScopeProcessorFactory.h"

#include "ScopeProcessorFFT.h"
#include "ScopeProcessorMovingAverage.h"
#include "ScopeProcessorPassThrough.h"

namespace quelmar {
namespace impl {

namespace {
constexpr uint32_t kModeMovingAverage = 1;
constexpr uint32_t kModeFFT = 3;
}  // namespace

std::unique_ptr<ScopeProcessorBase> createScopeProcessor(ScopeSettings* settings, std::shared_ptr<ScopeNode> node,
                                                         std::shared_ptr<TimeTracker> clock,
                                                         ChunkNameGenerator* chunkNames) {
  // The mode is read only when a processor is built, so a processor that already exists keeps its
  // kind.
  switch (settings->mode) {
    case kModeFFT:
      return std::make_unique<ScopeProcessorFFT>(settings, std::move(node), std::move(clock), chunkNames);
    case kModeMovingAverage:
      return std::make_unique<ScopeProcessorMovingAverage>(settings, std::move(node), std::move(clock), chunkNames);
    default:
      return std::make_unique<ScopeProcessorPassThrough>(settings, std::move(node), std::move(clock), chunkNames);
  }
}

}  // namespace impl
}  // namespace quelmar

#pragma once
// The choice of a wave path's processor by the module's mode.
#include "ScopeProcessorBase.h"

#include <memory>

namespace quelmar {
namespace impl {

/// Mode 3 an FFT processor, 1 a moving-average processor, every other mode (0, 2, ...)
/// a pass-through processor; all on the module's settings, chunk names and clock.
std::unique_ptr<ScopeProcessorBase> createScopeProcessor(ScopeSettings* settings, std::shared_ptr<ScopeNode> node,
                                                         std::shared_ptr<TimeTracker> clock,
                                                         ChunkNameGenerator* chunkNames);

}  // namespace impl
}  // namespace quelmar

#pragma once
// The three scope wave record layouts a finished block is written in, one per API
// level: level 1 value type 4, level 4 value type 35, every other level value type 36.
#include "QMAPIVersion.h"
#include "QMEvent.h"
#include "ScopeShotState.h"

#include <cstddef>

namespace quelmar {

/// Bytes before the samples in each layout.
constexpr std::size_t kScopeEventV1Head = 24;
constexpr std::size_t kScopeEventHead = 88;
constexpr std::size_t kScopeEventExHead = 376;

/// Offset of the sample area in the layout of level.
std::size_t scopeSampleOffset(QMAPIVersion_enum level);
/// Bytes of the sample area in the layout of level (the event's data less the head).
std::size_t scopeSampleAreaBytes(QMAPIVersion_enum level);
/// Whether the layout of level has room for 32-bit samples (all but level 1).
bool scopeLayoutHasWideSamples(QMAPIVersion_enum level);

/// Each writes the record head for the block of shot (whose samples are already at
/// the layout's sample offset), sets valueType, count 1 and dataSize, and returns
/// true when event holds a record. Only the level-1 writer refuses (any block after a
/// shot's first, with a warning); it also compacts two-channel samples and may clear
/// shot.complete.
bool fillScopeEventV1(ScopeShotState& shot, QMEvent& event);
bool fillScopeEvent(const ScopeShotState& shot, QMEvent& event);
bool fillScopeEventEx(const ScopeShotState& shot, QMEvent& event);

}  // namespace quelmar

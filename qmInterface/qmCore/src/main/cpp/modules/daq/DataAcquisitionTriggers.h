#pragma once
// The arithmetic of the data acquisition module's trigger and segment step: frame
// spans, grid steps, which trigger events have their data complete, how many segments
// one buffer period may make, and the ring of period-end timestamps. Plain functions of
// their arguments, so that the step itself only strings them together.
#include "TriggerEvent.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quelmar {

struct TriggerSettings;

namespace impl {

/// Whether a device clock is known, so that seconds can be turned into ticks.
bool deviceTimeBaseKnown(double timeBase);

/// Ticks between two continuous frames: the duration in whole columns (rounded), or,
/// with overlapping spectra, about one buffer period in whole columns. At least one
/// tick, so that the frame loop always advances. timeBase must be known.
uint64_t continuousFrameSpan(const TriggerSettings& settings, double timeBase, bool overlappedSpectra,
                             double bufferSize);

/// Ticks between two grid columns, at least one. In the exact grid mode a known sample
/// spacing is the step itself: the duration fitted to it would truncate to one tick less.
uint64_t segmentGridStep(const TriggerSettings& settings, double timeBase, bool sampleSpacingKnown,
                         uint64_t sampleSpacing);

/// The trigger delay in grid columns; 0 without a positive duration.
double delayInColumns(const TriggerSettings& settings);

/// Ticks from the trigger to the first column: the delay rounded half away from zero to
/// whole columns in the exact mode (4), else gridStep x delayColumns truncated.
int64_t segmentOffset(int32_t gridMode, double delayColumns, uint64_t gridStep);

/// a x b, or 2^64 - 1 when that does not fit.
uint64_t saturatingTicksProduct(uint64_t a, uint64_t b);

/// t moved by delta ticks, kept within 0 .. 2^64 - 1 instead of wrapping.
uint64_t shiftedTicks(uint64_t t, int64_t delta);

/// How many events at the front of queue have their data in the buffers: an event is
/// ready when its delayed time less half the margin (saturated at 0, so that an event
/// early in the device's time is ready rather than blocking the queue for good) is no
/// later than readyBefore. Counting stops at the first event that is not ready.
std::size_t countReadyEvents(const TriggerEventQueue& queue, int64_t delayTicks, uint64_t halfMarginTicks,
                             uint64_t readyBefore);

/// How many events at the front of queue have their whole frame in the buffers: a frame
/// begins offsetTicks from its event and lasts frameTicks (both saturated), and is held
/// whole when it ends no later than heldUpTo. Counting stops at the first event that is not.
std::size_t countHeldEvents(const TriggerEventQueue& queue, int64_t offsetTicks, uint64_t frameTicks,
                            uint64_t heldUpTo);

/// Segments one buffer period may make: rows x history length x repetitions x load
/// factor, each count taken as 1 when 0, at least 5.
uint64_t segmentsPerStepLimit(uint64_t rows, uint64_t historyLength, uint64_t repetitions, double loadFactor);

/// The load factor after a period whose processing took elapsedNs: cut when the period
/// took 101 ms or more (aiming at 50 ms), grown by 10 % up to 1 when it took under 50 ms.
double nextLoadFactor(double loadFactor, int64_t elapsedNs);

/// Brings the ring of period-end timestamps to bufferCount - 1 entries (at least one):
/// a shrinking ring keeps its newest entries, oldest first, and restarts at position 0;
/// a growing one appends entries of 1 and keeps its position.
void resizeTimestampRing(std::vector<uint64_t>& ring, uint64_t& position, int64_t bufferCount);

/// The position of index in the node's signal-index list (its value row). An index the
/// list lacks logs "Unknown signal index, using first registered signal." at error and
/// gives row 0.
uint64_t signalRowOf(const std::vector<uint64_t>& signalIndices, uint64_t index);

}  // namespace impl
}  // namespace quelmar

/*
 * Tick arithmetic for the trigger and segment step. Every conversion from double and every shift
 * of a tick count is clamped, so nothing wraps or reaches an undefined conversion. Frame spans and
 * grid steps come from the duration over the grid columns and the device time base.
 * countReadyEvents and countHeldEvents walk the front of the event queue through shiftedTicks.
 * segmentsPerStepLimit and nextLoadFactor together bound how many segments one buffer period
 * makes.
 */
#include "DataAcquisitionTriggers.h"

#include "QMLog.h"
#include "TimeTicks.h"
#include "TriggerSettings.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quelmar {
namespace impl {

namespace {

constexpr uint64_t kMaxTicks = std::numeric_limits<uint64_t>::max();

/// A double count of ticks as an unsigned count: at least 1, saturated, NaN as 1.
uint64_t atLeastOneTick(double ticks) {
  // The negated comparison also sends NaN to 1, along with anything below one tick.
  if (!(ticks >= 1.0)) return 1;
  // As a double, 2^64 - 1 rounds to 2^64, so this catches exactly the values whose conversion
  // would not fit.
  if (ticks >= 18446744073709551615.0) return kMaxTicks;
  return static_cast<uint64_t>(ticks);
}

}  // namespace

uint64_t saturatingTicksProduct(uint64_t a, uint64_t b) {
  // a x b exceeds the maximum exactly when b > max / a in integer division; an a of 0 skips the
  // division and gives 0.
  if (a != 0 && b > kMaxTicks / a) return kMaxTicks;
  return a * b;
}

bool deviceTimeBaseKnown(double timeBase) { return timeBase > 0.0 && std::isfinite(timeBase); }

uint64_t continuousFrameSpan(const TriggerSettings& settings, double timeBase, bool overlappedSpectra,
                             double bufferSize) {
  const double cols = static_cast<double>(std::max<int32_t>(settings.gridCols, 1));
  // Example: a duration of 1 s over 100 columns with a time base of 1e-6 s gives 10000 ticks per
  // column. Adding 0.5 before truncation rounds to the nearest tick.
  const uint64_t n = atLeastOneTick(settings.duration / (cols * timeBase) + 0.5);
  uint64_t m = static_cast<uint64_t>(cols);
  if (overlappedSpectra) {
    // Example: a bufferSize of 0.5 over columns of 10000 ticks at 1e-6 s each gives m = 50.
    m = atLeastOneTick(bufferSize / (timeBase * static_cast<double>(n)) + 0.5);
  }
  return saturatingTicksProduct(n, m);
}

uint64_t segmentGridStep(const TriggerSettings& settings, double timeBase, bool sampleSpacingKnown,
                         uint64_t sampleSpacing) {
  // Tested before the time base, so the exact mode uses a known spacing even without a device
  // clock.
  if (settings.gridMode == 4 && sampleSpacingKnown && sampleSpacing > 0) return sampleSpacing;
  if (!deviceTimeBaseKnown(timeBase)) return 1;
  const double cols = static_cast<double>(std::max<int32_t>(settings.gridCols, 1));
  // A column shorter than one tick still steps by 1.
  return static_cast<uint64_t>(std::max<int64_t>(ticksFromSeconds(settings.duration / cols, timeBase), 1));
}

double delayInColumns(const TriggerSettings& settings) {
  // The negated test also treats a NaN duration as no duration.
  if (!(settings.duration > 0.0)) return 0.0;
  return settings.delay / settings.duration * static_cast<double>(settings.gridCols);
}

int64_t segmentOffset(int32_t gridMode, double delayColumns, uint64_t gridStep) {
  constexpr double kLimit = 9.2e18;
  double offset;
  if (gridMode == 4) {
    // Example: 2.5 columns become 3 and -2.5 become -3, each then multiplied by gridStep.
    offset = std::trunc(delayColumns < 0 ? delayColumns - 0.5 : delayColumns + 0.5) * static_cast<double>(gridStep);
  } else {
    offset = static_cast<double>(gridStep) * delayColumns;
  }
  // Bounded before the conversion: an absurd delay must not reach an undefined one.
  if (!std::isfinite(offset)) return 0;
  // 9.2e18 lies just below 2^63 (about 9.223e18), so the cast to int64_t stays in range.
  return static_cast<int64_t>(std::max(-kLimit, std::min(kLimit, std::trunc(offset))));
}

uint64_t shiftedTicks(uint64_t t, int64_t delta) {
  if (delta >= 0) {
    const auto up = static_cast<uint64_t>(delta);
    return t > kMaxTicks - up ? kMaxTicks : t + up;
  }
  // The most negative int64_t cannot be negated, so its magnitude 2^63 is written out directly.
  const uint64_t down = delta == std::numeric_limits<int64_t>::min() ? uint64_t{1} << 63
                                                                      : static_cast<uint64_t>(-delta);
  return t < down ? 0 : t - down;
}

std::size_t countReadyEvents(const TriggerEventQueue& queue, int64_t delayTicks, uint64_t halfMarginTicks,
                             uint64_t readyBefore) {
  std::size_t ready = 0;
  for (const TriggerEvent& event : queue) {
    const uint64_t delayed = shiftedTicks(event.timestamp, delayTicks);
    const uint64_t x = delayed < halfMarginTicks ? 0 : delayed - halfMarginTicks;
    if (x > readyBefore) break;
    ++ready;
  }
  return ready;
}

std::size_t countHeldEvents(const TriggerEventQueue& queue, int64_t offsetTicks, uint64_t frameTicks,
                            uint64_t heldUpTo) {
  std::size_t held = 0;
  for (const TriggerEvent& event : queue) {
    const uint64_t start = shiftedTicks(event.timestamp, offsetTicks);
    // The end saturates instead of wrapping, so a frame near the top of the tick range never looks
    // held early.
    const uint64_t end = frameTicks > kMaxTicks - start ? kMaxTicks : start + frameTicks;
    if (end > heldUpTo) break;
    ++held;
  }
  return held;
}

uint64_t segmentsPerStepLimit(uint64_t rows, uint64_t historyLength, uint64_t repetitions, double loadFactor) {
  const double product = static_cast<double>(std::max<uint64_t>(rows, 1)) *
                         static_cast<double>(std::max<uint64_t>(historyLength, 1)) *
                         static_cast<double>(std::max<uint64_t>(repetitions, 1)) * loadFactor;
  constexpr uint64_t kLeast = 5;
  // The product is formed in double so that large counts cannot overflow. NaN, like any product
  // below 5, falls to the floor of 5.
  if (!(product >= static_cast<double>(kLeast))) return kLeast;
  if (product >= 18446744073709551615.0) return kMaxTicks;
  return static_cast<uint64_t>(product);
}

double nextLoadFactor(double loadFactor, int64_t elapsedNs) {
  // Example: 200 ms at a factor of 1 gives 50/200 = 0.25, and 101 ms gives about 0.495. The factor
  // never drops below 0.001, and periods from 50 ms up to 101 ms leave it unchanged.
  if (elapsedNs >= 101000000) {
    const int64_t ms = elapsedNs / 1000000;
    return std::max(0.001, 50.0 / static_cast<double>(ms) * loadFactor);
  }
  if (elapsedNs <= 49999999) return std::min(1.0, loadFactor * 1.1);
  return loadFactor;
}

void resizeTimestampRing(std::vector<uint64_t>& ring, uint64_t& position, int64_t bufferCount) {
  // A bufferCount of 2 or less still leaves one entry.
  const std::size_t g = static_cast<std::size_t>(std::max<int64_t>(bufferCount - 1, 1));
  if (ring.empty()) {
    ring.assign(g, 1);
    position = 0;
    return;
  }
  if (ring.size() > g) {
    const std::size_t size = ring.size();
    // Example: with size 5, position 2 and g 3, the copy reads indices 4, 0 and 1 in that order.
    std::vector<uint64_t> kept;
    kept.reserve(g);
    // Read from position onward, oldest to newest; the last g are the newest.
    for (std::size_t i = size - g; i < size; ++i) kept.push_back(ring[(position + i) % size]);
    ring.swap(kept);
    position = 0;
  } else if (ring.size() < g) {
    // Entries are appended at the end of the storage and position is kept, so the new 1s follow
    // the last stored entry, not necessarily the newest one.
    ring.resize(g, 1);
  }
}

uint64_t signalRowOf(const std::vector<uint64_t>& signalIndices, uint64_t index) {
  // With duplicate indices in the list, the first match gives the row.
  const auto found = std::find(signalIndices.begin(), signalIndices.end(), index);
  if (found == signalIndices.end()) {
    QM_LOG(logging::error) << "Unknown signal index, using first registered signal.";
    return 0;
  }
  return static_cast<uint64_t>(found - signalIndices.begin());
}

}  // namespace impl
}  // namespace quelmar

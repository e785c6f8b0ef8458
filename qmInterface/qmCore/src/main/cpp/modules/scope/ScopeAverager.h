#pragma once
// The exponential moving average of one scope channel over whole recordings, shared by
// the moving-average and FFT processors.
#include "AlignedAllocator.h"
#include "ScopeSettings.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quelmar {
namespace impl {

/// One per channel of a processor; worker thread only.
struct ScopeAverager {
  int64_t weight = 0;   // "averager/weight" the state was made for
  bool active = false;  // averaging on: weight above 1
  float alpha = 1.0f;   // weight of a new value: 2 / (max(weight, 1) + 1)
  /// Running average of a whole recording, segment after segment.
  std::vector<float, AlignedAllocator<float, 16>> average;
  /// The length average was reserved for; a recording of another length restarts it.
  std::size_t reserved = 0;
};

/// Takes a new weight from settings, and restarts the average (empty, room for n
/// values) on "averager/restart", on restart and when the recording length n changed.
void prepareAverager(ScopeAverager& averager, const ScopeSettings& settings, bool restart, std::size_t n);

/// The value to output at position p for the new value y: y itself while averaging is
/// off; otherwise the average there after taking y (positions never filled hold NaN).
float accumulateAverager(ScopeAverager& averager, std::size_t p, float y);

}  // namespace impl
}  // namespace quelmar

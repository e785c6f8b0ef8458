/*
 * An integer parameter plus the double to int64 conversion used by number sets and typed reads. A
 * set clamps to the limits and returns early when the request equals the stored value. Otherwise
 * it stores through the binding under the mutex, then runs onChange and marks the change.
 */
#include "ModuleParamInt.h"

#include "ValueNodes.h"

#include <cmath>
#include <limits>
#include <utility>

namespace quelmar {

int64_t truncateToInt64(double value) {
  // 2^63 is exactly representable; anything at or above it, or below -2^63, is out of range.
  constexpr double kTwoTo63 = 9223372036854775808.0;
  // NaN, 1e19 and -1e19 all give INT64_MIN, while 3.9 gives 3. Without the range test, converting
  // an out-of-range double would be undefined.
  if (std::isnan(value) || value >= kTwoTo63 || value < -kTwoTo63) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

ModuleParamInt::ModuleParamInt(std::recursive_mutex& mutex, const std::string& name, int64_t initial,
                               std::unique_ptr<ModuleValueIntRefBase> binding, Callback onChange,
                               const ModuleParamLimits<int64_t>& limits, int32_t flags)
    : ModuleParamBase(mutex, name, flags, std::move(onChange)),
      value(initial),
      binding(std::move(binding)),
      limits(limits) {}

ModuleParamInt::~ModuleParamInt() = default;

// INT64_MIN from an invalid double is then clamped by limits.min like any other request.
void ModuleParamInt::set(double requested) { set(truncateToInt64(requested)); }

void ModuleParamInt::set(int64_t requested) {
  int64_t next = requested;
  if (limits.min > requested) {
    ModuleParamLimits<int64_t>::warnClamped(limits.min, requested, limits.minMessage, path);
    next = limits.min;
  } else if (requested > limits.max) {
    ModuleParamLimits<int64_t>::warnClamped(limits.max, requested, limits.maxMessage, path);
    next = limits.max;
  }
  bool changed = false;
  {
    // Compared under the mutex too: a module may write the value from another thread.
    std::lock_guard<std::recursive_mutex> lock(*mutex);
    // Compared before clamping: a clamped request of the stored value is still a set.
    if (value == requested) return;
    // With max 10, stored 10 and a request of 12, the early return is skipped: 10 is stored again
    // with a warning and the parameter is marked changed.
    value = next;
    changed = binding->update(value);
  }
  // onChange runs after the lock is released, and only when the binding reports that its target
  // changed.
  if (changed) runOnChange();
  markChanged();
}

std::shared_ptr<qmNode> ModuleParamInt::makeNode() const {
  auto node = std::make_shared<qmData<CoreInteger>>(false);
  auto chunk = makeDataChunk<CoreInteger>();
  chunk->samples.push_back(CoreInteger{0, value});
  node->chunks().push_back(chunk);
  return node;
}

std::shared_ptr<ModuleParamInt> createModuleParamInt(std::recursive_mutex& mutex, const std::string& name,
                                                     int64_t initial, std::unique_ptr<ModuleValueIntRefBase> binding,
                                                     ModuleParamBase::Callback onChange,
                                                     const ModuleParamLimits<int64_t>& limits, int32_t flags) {
  return std::make_shared<ModuleParamInt>(mutex, name, initial, std::move(binding), std::move(onChange), limits,
                                          flags);
}

}  // namespace quelmar

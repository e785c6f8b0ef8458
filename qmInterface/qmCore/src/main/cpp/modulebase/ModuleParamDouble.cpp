/*
 * A double parameter. A set clamps the request to the limits, stores the result under the
 * parameter mutex, and only for a changed value updates the binding, marks the parameter changed
 * and runs onChange.
 */
#include "ModuleParamDouble.h"

#include "ValueNodes.h"

#include <utility>

namespace quelmar {

ModuleParamDouble::ModuleParamDouble(std::recursive_mutex& mutex, const std::string& name, double initial,
                                     std::unique_ptr<ModuleValueDblRefBase> binding, Callback onChange,
                                     const ModuleParamLimits<double>& limits, int32_t flags)
    : ModuleParamBase(mutex, name, flags, std::move(onChange)),
      value(initial),
      binding(std::move(binding)),
      limits(limits) {}

ModuleParamDouble::~ModuleParamDouble() = default;

// Integers go through the same clamping and change test as doubles.
void ModuleParamDouble::set(int64_t requested) { set(static_cast<double>(requested)); }

// With min 0 and max 10, a request of 12 logs the clamp warning and stores 10.
void ModuleParamDouble::set(double requested) {
  double next = requested;
  // A NaN compares false both ways and passes unclamped.
  if (limits.min > requested) {
    ModuleParamLimits<double>::warnClamped(limits.min, requested, limits.minMessage, path);
    next = limits.min;
  } else if (requested > limits.max) {
    ModuleParamLimits<double>::warnClamped(limits.max, requested, limits.maxMessage, path);
    next = limits.max;
  }
  // The change test uses the unclamped request against the stored value. In the example above, 12
  // is compared with the old value, not 10.
  const bool changed = doubleValueChanged(value, requested);
  bool bindingChanged = false;
  {
    std::lock_guard<std::recursive_mutex> lock(*mutex);
    value = next;
    // The binding is updated inside the lock, so a reader holding the mutex never sees value and
    // binding disagree.
    if (changed) bindingChanged = binding->update(value);
  }
  if (!changed) return;
  markChanged();
  // onChange runs outside the lock and only when the binding reports a change. It may set
  // parameters again.
  if (bindingChanged) runOnChange();
}

// The node holds one chunk with one sample, stamped 0, that carries the current value.
std::shared_ptr<qmNode> ModuleParamDouble::makeNode() const {
  auto node = std::make_shared<qmData<CoreDouble>>(false);
  auto chunk = makeDataChunk<CoreDouble>();
  chunk->samples.push_back(CoreDouble{0, value});
  node->chunks().push_back(chunk);
  return node;
}

std::shared_ptr<ModuleParamDouble> createModuleParamDouble(std::recursive_mutex& mutex, const std::string& name,
                                                           double initial,
                                                           std::unique_ptr<ModuleValueDblRefBase> binding,
                                                           ModuleParamBase::Callback onChange,
                                                           const ModuleParamLimits<double>& limits, int32_t flags) {
  return std::make_shared<ModuleParamDouble>(mutex, name, initial, std::move(binding), std::move(onChange), limits,
                                             flags);
}

}  // namespace quelmar

/*
 * Implements the string parameter: every set funnels into set(text), which skips an equal text,
 * stores under the module's shared mutex through the binding, and reports the change after the
 * lock is released. makeNode packs the current text for reads. createModuleParamString returns the
 * shared pointer that the registry and queued sets hold.
 */
#include "ModuleParamString.h"

#include "ValueNodes.h"

#include <sstream>
#include <utility>

namespace quelmar {

ModuleParamString::ModuleParamString(std::recursive_mutex& mutex, const std::string& name,
                                     const std::string& initial, std::unique_ptr<ModuleValueStrRefBase> binding,
                                     Callback onChange, int32_t flags)
    : ModuleParamBase(mutex, name, flags, std::move(onChange)), value(initial), binding(std::move(binding)) {}

ModuleParamString::~ModuleParamString() = default;

void ModuleParamString::set(const std::string& text) {
  warnIfDeprecated();
  // An equal text returns before the lock, so it neither marks a change nor runs onChange.
  if (text == value) return;
  bool changed = false;
  {
    std::lock_guard<std::recursive_mutex> lock(*mutex);
    value = text;
    changed = binding->update(value);
  }
  // Marked changed for any differing text, even when the binding reports no change; onChange runs
  // only on a binding change, and outside the lock.
  markChanged();
  if (changed) runOnChange();
}

void ModuleParamString::set(double number) {
  std::ostringstream text;
  text << number;
  set(text.str());
}

void ModuleParamString::set(int64_t number) {
  std::ostringstream text;
  text << number;
  set(text.str());
}

std::shared_ptr<qmNode> ModuleParamString::makeNode() const {
  // One chunk with a single sample that holds the current text.
  auto node = std::make_shared<qmData<std::string>>(false);
  auto chunk = makeDataChunk<std::string>();
  chunk->samples.push_back(value);
  node->chunks().push_back(chunk);
  return node;
}

std::shared_ptr<ModuleParamString> createModuleParamString(std::recursive_mutex& mutex, const std::string& name,
                                                           const std::string& initial,
                                                           std::unique_ptr<ModuleValueStrRefBase> binding,
                                                           ModuleParamBase::Callback onChange, int32_t flags) {
  return std::make_shared<ModuleParamString>(mutex, name, initial, std::move(binding), std::move(onChange), flags);
}

}  // namespace quelmar

#pragma once
// String module parameter; numbers set on it are written as a default stream writes them.
#include "ModuleParamBase.h"
#include "ModuleValueStrRef.h"

#include <memory>

namespace quelmar {

class ModuleParamString : public ModuleParamBase {
 public:
  ModuleParamString(std::recursive_mutex& mutex, const std::string& name, const std::string& initial,
                    std::unique_ptr<ModuleValueStrRefBase> binding, Callback onChange, int32_t flags);
  ~ModuleParamString() override;

  /// Gives the deprecation warning, ignores an equal text, stores under the mutex
  /// through the binding, marks the change and runs onChange on a binding change.
  void set(const std::string& text);
  /// The number as text (six significant digits for doubles: 1e+06, 0.1), then set(text).
  void set(double value) override;
  void set(int64_t value) override;
  std::shared_ptr<qmNode> makeNode() const override;
  std::string typeName() const override { return "String"; }

  std::string value;
  const std::unique_ptr<ModuleValueStrRefBase> binding;
};

std::shared_ptr<ModuleParamString> createModuleParamString(std::recursive_mutex& mutex, const std::string& name,
                                                           const std::string& initial,
                                                           std::unique_ptr<ModuleValueStrRefBase> binding,
                                                           ModuleParamBase::Callback onChange, int32_t flags);

}  // namespace quelmar

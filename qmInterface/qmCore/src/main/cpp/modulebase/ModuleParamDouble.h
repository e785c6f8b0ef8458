#pragma once
// Double module parameter: clamped to its limits, NaN accepted unclamped.
#include "ModuleParamBase.h"
#include "ModuleValueDblRef.h"

#include <memory>

namespace quelmar {

class ModuleParamDouble : public ModuleParamBase {
 public:
  /// The initial value is stored unchanged: not clamped, the binding not called.
  ModuleParamDouble(std::recursive_mutex& mutex, const std::string& name, double initial,
                    std::unique_ptr<ModuleValueDblRefBase> binding, Callback onChange,
                    const ModuleParamLimits<double>& limits, int32_t flags);
  ~ModuleParamDouble() override;

  /// Clamps (with the warning) and always stores; the binding, the change mark and
  /// onChange follow only when doubleValueChanged(old, requested) holds.
  void set(double value) override;
  /// The nearest double, then set(double).
  void set(int64_t value) override;
  std::shared_ptr<qmNode> makeNode() const override;
  std::string typeName() const override { return "Double"; }

  double value;
  const std::unique_ptr<ModuleValueDblRefBase> binding;
  const ModuleParamLimits<double> limits;
};

std::shared_ptr<ModuleParamDouble> createModuleParamDouble(std::recursive_mutex& mutex, const std::string& name,
                                                           double initial,
                                                           std::unique_ptr<ModuleValueDblRefBase> binding,
                                                           ModuleParamBase::Callback onChange,
                                                           const ModuleParamLimits<double>& limits, int32_t flags);

}  // namespace quelmar

#pragma once
// Integer module parameter: 64-bit value clamped to its limits, with a binding.
#include "ModuleParamBase.h"
#include "ModuleValueIntRef.h"

#include <memory>

namespace quelmar {

class ModuleParamInt : public ModuleParamBase {
 public:
  /// The initial value is stored unchanged: not clamped, the binding not called.
  ModuleParamInt(std::recursive_mutex& mutex, const std::string& name, int64_t initial,
                 std::unique_ptr<ModuleValueIntRefBase> binding, Callback onChange,
                 const ModuleParamLimits<int64_t>& limits, int32_t flags);
  ~ModuleParamInt() override;

  /// Truncates toward zero; NaN and values outside the 64-bit range become the
  /// smallest 64-bit integer (which then clamps like any other value).
  void set(double value) override;
  /// Clamps (with the warning), ignores a request equal to the stored value, stores
  /// under the mutex through the binding, runs onChange when the binding reports a
  /// change, and marks the parameter changed.
  void set(int64_t value) override;
  std::shared_ptr<qmNode> makeNode() const override;
  std::string typeName() const override { return "Integer (64 bit)"; }

  /// Read on the module thread, or under the parameter mutex elsewhere.
  int64_t value;
  const std::unique_ptr<ModuleValueIntRefBase> binding;
  const ModuleParamLimits<int64_t> limits;
};

/// The double to integer conversion of number sets and typed reads: truncation
/// toward zero; NaN and values outside the 64-bit range give INT64_MIN.
int64_t truncateToInt64(double value);

std::shared_ptr<ModuleParamInt> createModuleParamInt(std::recursive_mutex& mutex, const std::string& name,
                                                     int64_t initial, std::unique_ptr<ModuleValueIntRefBase> binding,
                                                     ModuleParamBase::Callback onChange,
                                                     const ModuleParamLimits<int64_t>& limits, int32_t flags);

}  // namespace quelmar

#pragma once
// The trigger parameters that the modules with a software trigger (the data acquisition
// module and the recorder) share: their defaults, their handles and one declaration
// table that each module fills with its path prefix, limits and reactions.
#include "ModuleParamLimits.h"
#include "TriggerSettings.h"

#include <functional>
#include <memory>
#include <string>

namespace quelmar {

class ModuleParamDouble;
class ModuleParamInt;
class ModuleParamRegistry;
class ModuleParamString;

/// Holds the trigger record and the handles of its parameters; the settings start at
/// the defaults both modules share. Worker thread, as the owning module's parameters.
class ModuleTriggerParams {
 public:
  using Reaction = std::function<void()>;
  using IntLimits = ModuleParamLimits<int64_t>;
  using DoubleLimits = ModuleParamLimits<double>;

  /// What a module decides for one numeric trigger parameter. An unbound parameter
  /// leaves its settings field to the reaction.
  template <class T>
  struct Rule {
    ModuleParamLimits<T> limits;
    Reaction onChange;
    bool bound = true;
  };

  /// One rule per shared parameter; every path is prefix + its name.
  struct Rules {
    std::string prefix;
    Reaction triggerNode;
    bool triggerNodeBound = true;
    Rule<int64_t> type, edge, count;
    Rule<double> level, hysteresis;
    Rule<int64_t> findLevel, holdoffCount;
    Rule<double> holdoffTime, delay, duration, bandwidth;
    Rule<int64_t> bits, bitmask;
    Rule<double> pulseMin, pulseMax;
    Rule<int64_t> eventCountMode;
  };

  ModuleTriggerParams();
  virtual ~ModuleTriggerParams();
  ModuleTriggerParams(const ModuleTriggerParams&) = delete;
  ModuleTriggerParams& operator=(const ModuleTriggerParams&) = delete;

  TriggerSettings settings;

  std::shared_ptr<ModuleParamString> triggerNodeParam;
  std::shared_ptr<ModuleParamInt> typeParam;
  std::shared_ptr<ModuleParamInt> edgeParam;
  std::shared_ptr<ModuleParamInt> countParam;
  std::shared_ptr<ModuleParamDouble> levelParam;
  std::shared_ptr<ModuleParamDouble> hysteresisParam;
  std::shared_ptr<ModuleParamInt> findLevelParam;
  std::shared_ptr<ModuleParamInt> holdoffCountParam;
  std::shared_ptr<ModuleParamDouble> holdoffTimeParam;
  std::shared_ptr<ModuleParamDouble> delayParam;
  std::shared_ptr<ModuleParamDouble> durationParam;
  std::shared_ptr<ModuleParamDouble> bandwidthParam;
  std::shared_ptr<ModuleParamInt> bitsParam;
  std::shared_ptr<ModuleParamInt> bitmaskParam;
  std::shared_ptr<ModuleParamDouble> pulseMinParam;
  std::shared_ptr<ModuleParamDouble> pulseMaxParam;
  std::shared_ptr<ModuleParamInt> eventCountModeParam;

 protected:
  /// Declares the shared trigger parameters, one row each, by the module's rules.
  void declareSharedTriggerParams(ModuleParamRegistry& registry, const Rules& rules);
};

}  // namespace quelmar

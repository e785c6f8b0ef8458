#pragma once
// Read-only module parameter through which the advisor modules publish their model
// responses; a read of the module delivers the newest wave as an advisor node.
#include "CoreAdvisorWave.h"
#include "ModuleParamBase.h"

#include <memory>
#include <string>

namespace quelmar {

class ModuleParamCoreAdvisorWave : public ModuleParamBase {
 public:
  /// The read-only bit is always added to flags: API sets refuse the path.
  ModuleParamCoreAdvisorWave(std::recursive_mutex& mutex, const std::string& name, int32_t flags);
  ~ModuleParamCoreAdvisorWave() override;

  /// Numbers mean nothing to a wave: ignored.
  void set(double value) override;
  void set(int64_t value) override;
  /// Worker thread: copies the wave under the parameter mutex; the next read delivers it.
  void set(const CoreAdvisorWave& wave);
  /// An advisor node with one chunk holding a copy of value, its header flagged 0x10.
  /// Callers hold the parameter mutex.
  std::shared_ptr<qmNode> makeNode() const override;
  std::string typeName() const override { return "QMAdvisorWave"; }

  /// A default wave until the first publication; guarded by the parameter mutex.
  CoreAdvisorWave value;
};

std::shared_ptr<ModuleParamCoreAdvisorWave> createModuleParamCoreAdvisorWave(std::recursive_mutex& mutex,
                                                                             const std::string& name,
                                                                             int32_t flags);

}  // namespace quelmar

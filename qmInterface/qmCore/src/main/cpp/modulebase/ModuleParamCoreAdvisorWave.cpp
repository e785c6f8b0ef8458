/*
 * A read-only parameter that holds one advisor wave. The worker publishes the wave through the
 * typed set, and reads get a result-flagged node carrying a copy of it.
 */
#include "ModuleParamCoreAdvisorWave.h"

#include "ChunkHeader.h"
#include "ResultWaveNodes.h"

#include <mutex>

namespace quelmar {

// No on-change action is given, so a publication never triggers one.
ModuleParamCoreAdvisorWave::ModuleParamCoreAdvisorWave(std::recursive_mutex& mutex, const std::string& name,
                                                       int32_t flags)
    : ModuleParamBase(mutex, name, flags | PARAM_READONLY, Callback()) {}

ModuleParamCoreAdvisorWave::~ModuleParamCoreAdvisorWave() = default;

void ModuleParamCoreAdvisorWave::set(double) {}

void ModuleParamCoreAdvisorWave::set(int64_t) {}

// The self-assignment guard allows passing value itself. The parameter is marked changed even when
// the wave is identical, so a subscribed read reports every publication.
void ModuleParamCoreAdvisorWave::set(const CoreAdvisorWave& wave) {
  warnIfDeprecated();
  std::lock_guard<std::recursive_mutex> lock(*mutex);
  if (&wave != &value) value = wave;
  markChanged();
}

// The result flag on the chunk header separates published results from plain settings.
std::shared_ptr<qmNode> ModuleParamCoreAdvisorWave::makeNode() const {
  auto node = std::make_shared<qmData<CoreAdvisorWave>>(true, value);
  node->getLastChunkHeader()->flags |= ChunkHeader::kFlagResult;
  return node;
}

std::shared_ptr<ModuleParamCoreAdvisorWave> createModuleParamCoreAdvisorWave(std::recursive_mutex& mutex,
                                                                             const std::string& name,
                                                                             int32_t flags) {
  return std::make_shared<ModuleParamCoreAdvisorWave>(mutex, name, flags);
}

}  // namespace quelmar

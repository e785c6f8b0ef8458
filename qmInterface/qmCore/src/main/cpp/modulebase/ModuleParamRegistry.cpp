/*
 * Keeps one module's parameters in a map keyed by path; each declaration hands the registry's
 * recursive mutex to the new parameter, so they all share it. A module constructor declares
 * parameters through the make and add forms, which build the parameter with the requested binding,
 * store it in the caller's handle and enter it through addParam. API threads reach a parameter
 * through parameterKey and find, toggle its subscription, and collect changed values with
 * appendSubscribedParams, which also advances each subscribed parameter's read count. Save
 * failures travel separately, under their own small mutex.
 */
#include "ModuleParamRegistry.h"

#include "QMLog.h"
#include "qmNode.h"

#include <utility>

namespace quelmar {

ModuleParamRegistry::ModuleParamRegistry(std::string moduleName) : m_moduleName(std::move(moduleName)) {}

void ModuleParamRegistry::addParam(const std::shared_ptr<ModuleParamBase>& param) {
  // New parameters start subscribed, so their changes are reported by appendSubscribedParams until
  // unsubscribeParam clears the flag.
  param->subscribed = true;
  m_params[param->path] = param;
}

std::shared_ptr<ModuleParamBase> ModuleParamRegistry::find(const std::string& key) const {
  const auto found = m_params.find(key);
  // Hands out a shared pointer, so the caller keeps the parameter alive without depending on the
  // map.
  return found == m_params.end() ? nullptr : found->second;
}

std::string ModuleParamRegistry::parameterKey(const std::string& path) const {
  std::string key = path;
  const std::string prefix = m_moduleName + "/";
  // Example with module "sweep": "/sweep/start" finds "sweep/" at 1 and leaves "/start"; "start"
  // has no match and gains the slash, also giving "/start"; an empty path becomes "/".
  const std::size_t at = key.find(prefix);
  if (at != std::string::npos) key.erase(at, prefix.size());
  if (key.empty() || key.front() != '/') key.insert(0, "/");
  return key;
}

bool ModuleParamRegistry::subscribeParam(const std::string& key) {
  // The lookup is exact and case-sensitive, so a path still carrying the module name, such as
  // "sweep/start", finds nothing.
  const auto param = find(key);
  if (!param) return false;
  QM_LOG(logging::debug) << "Module: subscribed to " << key;
  param->subscribed = true;
  return true;
}

bool ModuleParamRegistry::unsubscribeParam(const std::string& key) {
  const auto param = find(key);
  if (!param) return false;
  QM_LOG(logging::debug) << "Module: unsubscribed to " << key;
  param->subscribed = false;
  return true;
}

void ModuleParamRegistry::appendSubscribedParams(CoreNodeTree& result) {
  // Held for the whole loop, so parameter sets that take the same mutex cannot slip in between
  // reading a value and advancing its count.
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  for (const auto& entry : m_params) {
    ModuleParamBase& param = *entry.second;
    if (!param.subscribed) continue;
    // Example: readCount 4 with a change pending gives a node stamped 5, and readCount then
    // becomes 5.
    const uint64_t reads = param.readCount.load(std::memory_order_relaxed);
    if (param.changedSinceRead()) {
      std::shared_ptr<qmNode> node = param.makeNode();
      node->updateLastTimestamp(reads + 1);
      result[param.path] = std::move(node);
    }
    // Advanced for unchanged subscribed parameters too; unsubscribed parameters keep their count.
    param.readCount.store(reads + 1, std::memory_order_relaxed);
  }
}

bool ModuleParamRegistry::anySubscribedParamChanged() const {
  // Stops at the first subscribed change; with no subscribed parameters the answer is false.
  for (const auto& entry : m_params) {
    if (entry.second->subscribed && entry.second->changedSinceRead()) return true;
  }
  return false;
}

std::shared_ptr<ModuleParamInt>& ModuleParamRegistry::makeUnboundParam(std::shared_ptr<ModuleParamInt>& handle,
                                                                       const std::string& name, int64_t defaultValue,
                                                                const ModuleParamLimits<int64_t>& limits,
                                                                int32_t flags, Callback onChange) {
  return declare(handle, createModuleParamInt(m_mutex, name, defaultValue, std::make_unique<ModuleValueIntRefVoid>(),
                                              std::move(onChange), limits, flags));
}

std::shared_ptr<ModuleParamInt>& ModuleParamRegistry::makeParam(std::shared_ptr<ModuleParamInt>& handle,
                                                                const std::string& name, bool& member,
                                                                int64_t defaultValue,
                                                                const ModuleParamLimits<int64_t>& limits,
                                                                int32_t flags, Callback onChange) {
  // Starts from defaultValue rather than from the member's current value, unlike the template form
  // for integral members.
  return declare(handle,
                 createModuleParamInt(m_mutex, name, defaultValue, std::make_unique<ModuleValueIntRef<bool>>(member),
                                      std::move(onChange), limits, flags));
}

std::shared_ptr<ModuleParamDouble>& ModuleParamRegistry::makeUnboundParam(
    std::shared_ptr<ModuleParamDouble>& handle, const std::string& name, double defaultValue,
    const ModuleParamLimits<double>& limits,
                                                                   int32_t flags, Callback onChange) {
  return declare(handle,
                 createModuleParamDouble(m_mutex, name, defaultValue, std::make_unique<ModuleValueDblRefVoid>(),
                                         std::move(onChange), limits, flags));
}

std::shared_ptr<ModuleParamDouble>& ModuleParamRegistry::makeParam(std::shared_ptr<ModuleParamDouble>& handle,
                                                                   const std::string& name, double defaultValue,
                                                                   std::unique_ptr<ModuleValueDblRefBase> binding,
                                                                   const ModuleParamLimits<double>& limits,
                                                                   int32_t flags, Callback onChange) {
  // Ownership of the binding passes on to createModuleParamDouble; the registry keeps none of it.
  return declare(handle, createModuleParamDouble(m_mutex, name, defaultValue, std::move(binding),
                                                 std::move(onChange), limits, flags));
}

std::shared_ptr<ModuleParamString>& ModuleParamRegistry::makeParam(std::shared_ptr<ModuleParamString>& handle,
                                                                   const std::string& name, std::string& member,
                                                                   const std::string& defaultText, int32_t flags) {
  // Declared with an empty callback, so this form has no on-change action.
  return declare(handle, createModuleParamString(m_mutex, name, defaultText,
                                                 std::make_unique<ModuleValueStrRef<std::string>>(member), {}, flags));
}

std::shared_ptr<ModuleParamString>& ModuleParamRegistry::makeParam(std::shared_ptr<ModuleParamString>& handle,
                                                                   const std::string& name, std::string& member,
                                                                   int32_t flags, Callback onChange) {
  // The initial text is read from member at declaration time, so the member must already hold its
  // starting text.
  return declare(handle, createModuleParamString(m_mutex, name, member,
                                                 std::make_unique<ModuleValueStrRef<std::string>>(member),
                                                 std::move(onChange), flags));
}

std::shared_ptr<ModuleParamString>& ModuleParamRegistry::makeUnboundParam(
    std::shared_ptr<ModuleParamString>& handle, const std::string& name, const std::string& defaultText,
    int32_t flags) {
  // The void binding gives this parameter no member to mirror its text.
  return declare(handle, createModuleParamString(m_mutex, name, defaultText, std::make_unique<ModuleValueStrRefVoid>(),
                                                 {}, flags));
}

std::shared_ptr<ModuleParamString>& ModuleParamRegistry::addStringParam(
    std::shared_ptr<ModuleParamString>& handle, const std::string& name, const std::string& defaultText,
    std::unique_ptr<ModuleValueStrRefBase> binding, Callback onChange, int32_t flags) {
  return declare(handle,
                 createModuleParamString(m_mutex, name, defaultText, std::move(binding), std::move(onChange), flags));
}

std::shared_ptr<ModuleParamDouble>& ModuleParamRegistry::addDoubleParam(
    std::shared_ptr<ModuleParamDouble>& handle, const std::string& name,
    std::unique_ptr<ModuleValueDblRefBase> binding, Callback onChange, int32_t flags, double defaultValue,
    const ModuleParamLimits<double>& limits) {
  // Same construction as the double makeParam with a prepared binding; only the argument order
  // differs, with the default after flags.
  return declare(handle, createModuleParamDouble(m_mutex, name, defaultValue, std::move(binding),
                                                 std::move(onChange), limits, flags));
}

std::shared_ptr<ModuleParamVector<double>>& ModuleParamRegistry::makeParam(
    std::shared_ptr<ModuleParamVector<double>>& handle, const std::string& name,
    const std::vector<double>& defaultValue, Callback onChange, int32_t flags) {
  // The void vector binding leaves the value held only by the parameter.
  return declare(handle, createModuleParamVector<double>(m_mutex, name, defaultValue,
                                                         std::make_unique<ModuleValueVectorRefVoid<double>>(),
                                                         std::move(onChange), flags));
}

void ModuleParamRegistry::keepSaveFailure(std::string text) {
  std::lock_guard<std::mutex> lock(m_saveFailureMutex);
  m_saveFailure = std::move(text);
}

std::string ModuleParamRegistry::takeSaveFailure() {
  std::lock_guard<std::mutex> lock(m_saveFailureMutex);
  std::string taken;
  // Swapping leaves the stored text empty, so a second take returns an empty string until
  // keepSaveFailure runs again.
  taken.swap(m_saveFailure);
  return taken;
}

}  // namespace quelmar

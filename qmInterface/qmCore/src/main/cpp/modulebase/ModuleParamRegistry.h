#pragma once
// The parameters of one module: the map by path, the mutex that guards their values
// and the declarations through which a module constructor creates them.
#include "CoreNodeTree.h"
#include "ModuleParamDouble.h"
#include "ModuleParamInt.h"
#include "ModuleParamString.h"
#include "ModuleParamVector.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

namespace quelmar {

/// Filled only while the module is constructed (no lock); afterwards the map is
/// read-only and may be read from any thread. Parameter values are guarded by mutex().
class ModuleParamRegistry {
 public:
  using ParamMap = std::map<std::string, std::shared_ptr<ModuleParamBase>>;
  using Callback = ModuleParamBase::Callback;

  explicit ModuleParamRegistry(std::string moduleName);
  ModuleParamRegistry(const ModuleParamRegistry&) = delete;
  ModuleParamRegistry& operator=(const ModuleParamRegistry&) = delete;

  const std::string& moduleName() const { return m_moduleName; }
  /// The module's parameter mutex; recursive because modules publish results by
  /// setting parameters while they hold it.
  std::recursive_mutex& mutex() { return m_mutex; }
  const ParamMap& params() const { return m_params; }

  /// Marks the parameter subscribed and enters it under its path, replacing (and
  /// releasing) an earlier parameter of the same path.
  void addParam(const std::shared_ptr<ModuleParamBase>& param);
  /// The parameter of exactly this key, or null.
  std::shared_ptr<ModuleParamBase> find(const std::string& key) const;
  /// The key of a path: the first "<module name>/" anywhere in it removed (plain,
  /// case-sensitive), then one leading "/" ensured. "sweep/start" -> "/start".
  std::string parameterKey(const std::string& path) const;

  /// Set or clear the subscribed flag of the key's parameter (logged at debug);
  /// false when no parameter has the key.
  bool subscribeParam(const std::string& key);
  bool unsubscribeParam(const std::string& key);
  /// The read bookkeeping, under mutex(): every subscribed parameter changed since the
  /// previous read is stored in result under its path, its value stamped with
  /// readCount + 1; the readCount of every subscribed parameter is raised.
  void appendSubscribedParams(CoreNodeTree& result);
  /// True when a subscribed parameter changed since its last read (no lock).
  bool anySubscribedParamChanged() const;

  /// The module's save outcome for its user: a failed save ("Could not write '<path>':
  /// <reason>") or a save with nothing to write, kept until taken (any thread). A later
  /// text replaces an earlier one not yet taken.
  void keepSaveFailure(std::string text);
  std::string takeSaveFailure();

  // Declarations: create the parameter, store it in handle, register it, return handle.
  // The unbound forms are named apart: an lvalue passed as default would otherwise
  // silently pick them instead of the member-bound forms.
  /// Integer without member (the binding reports every update as a change).
  std::shared_ptr<ModuleParamInt>& makeUnboundParam(std::shared_ptr<ModuleParamInt>& handle, const std::string& name,
                                                    int64_t defaultValue, const ModuleParamLimits<int64_t>& limits,
                                             int32_t flags, Callback onChange = {});
  /// Integer bound to an integral member (int64_t, long long, unsigned long, int,
  /// bool, ...); the initial value is the member's current value.
  template <class M, class = std::enable_if_t<std::is_integral<M>::value>>
  std::shared_ptr<ModuleParamInt>& makeParam(std::shared_ptr<ModuleParamInt>& handle, const std::string& name,
                                             M& member, const ModuleParamLimits<int64_t>& limits, int32_t flags,
                                             Callback onChange = {}) {
    const int64_t initial = static_cast<int64_t>(member);
    return declare(handle, createModuleParamInt(m_mutex, name, initial, std::make_unique<ModuleValueIntRef<M>>(member),
                                                std::move(onChange), limits, flags));
  }
  /// Integer bound to an integral member as an unsigned number: values are limited to
  /// 0..4294967295 (and written back) before they reach the member, also for a member
  /// of a signed type.
  template <class M, class = std::enable_if_t<std::is_integral<M>::value>>
  std::shared_ptr<ModuleParamInt>& makeUnsignedParam(std::shared_ptr<ModuleParamInt>& handle, const std::string& name,
                                                     M& member, const ModuleParamLimits<int64_t>& limits,
                                                     int32_t flags, Callback onChange = {}) {
    if constexpr (std::is_signed<M>::value) {
      return declare(handle, createModuleParamInt(m_mutex, name, static_cast<int64_t>(member),
                                                  std::make_unique<ModuleValueUnsignedRef<M>>(member),
                                                  std::move(onChange), limits, flags));
    } else {
      return makeParam(handle, name, member, limits, flags, std::move(onChange));
    }
  }
  /// Integer bound to a bool member, starting from defaultValue; the member is not written.
  std::shared_ptr<ModuleParamInt>& makeParam(std::shared_ptr<ModuleParamInt>& handle, const std::string& name,
                                             bool& member, int64_t defaultValue,
                                             const ModuleParamLimits<int64_t>& limits, int32_t flags,
                                             Callback onChange = {});
  /// Double without member.
  std::shared_ptr<ModuleParamDouble>& makeUnboundParam(std::shared_ptr<ModuleParamDouble>& handle, const std::string& name,
                                                double defaultValue, const ModuleParamLimits<double>& limits,
                                                int32_t flags, Callback onChange = {});
  /// Double with a binding prepared by the caller (ownership taken).
  std::shared_ptr<ModuleParamDouble>& makeParam(std::shared_ptr<ModuleParamDouble>& handle, const std::string& name,
                                                double defaultValue, std::unique_ptr<ModuleValueDblRefBase> binding,
                                                const ModuleParamLimits<double>& limits, int32_t flags,
                                                Callback onChange);
  /// String bound to member, starting from defaultText; the member is not written.
  std::shared_ptr<ModuleParamString>& makeParam(std::shared_ptr<ModuleParamString>& handle, const std::string& name,
                                                std::string& member, const std::string& defaultText, int32_t flags);
  /// String bound to member, starting from the member's text, with an on-change action.
  std::shared_ptr<ModuleParamString>& makeParam(std::shared_ptr<ModuleParamString>& handle, const std::string& name,
                                                std::string& member, int32_t flags, Callback onChange);
  /// String without member.
  std::shared_ptr<ModuleParamString>& makeUnboundParam(std::shared_ptr<ModuleParamString>& handle, const std::string& name,
                                                const std::string& defaultText, int32_t flags);
  /// Vector of doubles without member, starting from a copy of defaultValue.
  std::shared_ptr<ModuleParamVector<double>>& makeParam(std::shared_ptr<ModuleParamVector<double>>& handle,
                                                        const std::string& name,
                                                        const std::vector<double>& defaultValue, Callback onChange,
                                                        int32_t flags);
  /// Generic forms with a prepared binding and callback.
  std::shared_ptr<ModuleParamString>& addStringParam(std::shared_ptr<ModuleParamString>& handle,
                                                     const std::string& name, const std::string& defaultText,
                                                     std::unique_ptr<ModuleValueStrRefBase> binding,
                                                     Callback onChange, int32_t flags);
  std::shared_ptr<ModuleParamDouble>& addDoubleParam(std::shared_ptr<ModuleParamDouble>& handle,
                                                     const std::string& name,
                                                     std::unique_ptr<ModuleValueDblRefBase> binding,
                                                     Callback onChange, int32_t flags, double defaultValue,
                                                     const ModuleParamLimits<double>& limits);

 private:
  template <class P>
  std::shared_ptr<P>& declare(std::shared_ptr<P>& handle, std::shared_ptr<P> created) {
    handle = std::move(created);
    addParam(handle);
    return handle;
  }

  const std::string m_moduleName;
  std::recursive_mutex m_mutex;
  ParamMap m_params;
  std::mutex m_saveFailureMutex;
  std::string m_saveFailure;  // guarded by m_saveFailureMutex
};

}  // namespace quelmar

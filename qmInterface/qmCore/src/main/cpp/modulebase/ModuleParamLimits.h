#pragma once
// Flags and limits given to a module parameter at its declaration.
#include <cstdint>
#include <limits>
#include <string>

namespace quelmar {

/// Bits of ModuleParamBase::flags.
enum ModuleParamFlags_enum : int32_t {
  PARAM_READONLY = 1,    ///< refused by sets through the API; the module itself still sets it
  PARAM_DEPRECATED = 2,  ///< every applied set logs the deprecation warning
};

/// Accepted range of an integer (T = int64_t) or double parameter. The messages are
/// format texts (string literals of the declaring module, only the pointers are kept)
/// used instead of the standard clamp warning; null selects the standard text.
template <class T>
struct ModuleParamLimits {
  T min = std::numeric_limits<T>::lowest();
  T max = std::numeric_limits<T>::max();
  const char* minMessage = nullptr;
  const char* maxMessage = nullptr;

  /// Logs the clamp warning at warning severity: message (or "Module parameter %s
  /// clamped from %s to %s") formatted with path, requested value and limit. Unused
  /// arguments and extra directives are tolerated; a malformed message throws the
  /// formatter's error before anything is logged.
  static void warnClamped(T limit, T requested, const char* message, const std::string& path);
};

extern template struct ModuleParamLimits<int64_t>;
extern template struct ModuleParamLimits<double>;

}  // namespace quelmar

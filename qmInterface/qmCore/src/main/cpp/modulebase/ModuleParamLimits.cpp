#include "ModuleParamLimits.h"

#include "ModuleHelpers.h"
#include "QMLog.h"

#include <sstream>

namespace quelmar {

namespace {
template <class T>
std::string streamed(T value) {
  std::ostringstream text;
  text << value;
  return text.str();
}
}  // namespace

template <class T>
void ModuleParamLimits<T>::warnClamped(T limit, T requested, const char* message, const std::string& path) {
  // Formatted before the log test so that a malformed message fails the same way
  // whether or not warnings are shown.
  const std::string text = formatLenient(message != nullptr ? message : "Module parameter %s clamped from %s to %s",
                                         path, streamed(requested), streamed(limit));
  QM_LOG(logging::warning) << text;
}

template struct ModuleParamLimits<int64_t>;
template struct ModuleParamLimits<double>;

}  // namespace quelmar

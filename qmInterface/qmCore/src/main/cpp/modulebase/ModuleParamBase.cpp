/*
 * Builds the shared part of a module parameter and logs the deprecation warning for parameters
 * flagged deprecated.
 */
#include "ModuleParamBase.h"

#include "QMLog.h"

#include <utility>

namespace quelmar {

// The path is the name behind a slash, so "rate" becomes "/rate". Only a pointer to the module's
// mutex is kept.
ModuleParamBase::ModuleParamBase(std::recursive_mutex& mutex, const std::string& name, int32_t flags,
                                 Callback onChange)
    : path("/" + name), flags(flags), onChange(std::move(onChange)), mutex(&mutex) {}

ModuleParamBase::~ModuleParamBase() = default;

void ModuleParamBase::warnIfDeprecated() const {
  if ((flags & PARAM_DEPRECATED) == 0) return;
  QM_LOG(logging::warning) << "Module parameter " << path << " is deprecated. "
                           << "See the Solvane Programming Manual for more information.";
}

}  // namespace quelmar

/*
 * Builds the scope module facade by making its implementation from the same arguments and handing
 * it to CoreBase.
 */
#include "ScopeModule.h"

#include "ScopeModuleImpl.h"

#include <memory>

namespace quelmar {

ScopeModule::ScopeModule(ChildExceptionSlot* exceptionSlot, const std::string& host, uint16_t port, int apiLevel,
                         const std::string& directory, const std::string& sessionName)
    : CoreBase(std::make_shared<impl::ScopeModuleImpl>(exceptionSlot, host, port, apiLevel, directory, sessionName)) {}

}  // namespace quelmar

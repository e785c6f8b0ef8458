/*
 * Wraps an AwgModuleImpl, built from the constructor's arguments, in the CoreBase handle. The
 * destructor is defaulted where AwgModuleImpl is complete.
 */
#include "AwgModule.h"

#include "AwgModuleImpl.h"

#include <memory>

namespace quelmar {

AwgModule::AwgModule(ChildExceptionSlot* exceptionSlot, const std::string& host, uint16_t port, int apiLevel,
                     const std::string& directory, const std::string& sessionName)
    : CoreBase(std::make_shared<impl::AwgModuleImpl>(exceptionSlot, host, port, apiLevel, directory, sessionName)) {}

AwgModule::~AwgModule() = default;

}  // namespace quelmar

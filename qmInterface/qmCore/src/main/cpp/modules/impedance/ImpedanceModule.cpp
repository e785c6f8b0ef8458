/*
 * Gives CoreBase a shared ImpedanceModuleImpl built from the facade's constructor arguments.
 */
#include "ImpedanceModule.h"

#include "ImpedanceModuleImpl.h"

#include <memory>

namespace quelmar {

// All arguments pass through unchanged. The facade keeps no state of its own.
ImpedanceModule::ImpedanceModule(ChildExceptionSlot* exceptionSlot, const std::string& host, uint16_t port,
                                 int apiLevel, const std::string& directory, const std::string& sessionName)
    : CoreBase(std::make_shared<impl::ImpedanceModuleImpl>(exceptionSlot, host, port, apiLevel, directory,
                                                           sessionName)) {}

}  // namespace quelmar

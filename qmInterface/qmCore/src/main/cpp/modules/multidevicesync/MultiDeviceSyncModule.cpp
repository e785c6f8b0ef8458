/*
 * Public face of the module: its constructor builds the implementation from the same arguments and
 * hands that shared implementation to CoreBase, and the class adds nothing else.
 */
#include "MultiDeviceSyncModule.h"

#include "MultiDeviceSyncModuleImpl.h"

#include <memory>

namespace quelmar {

MultiDeviceSyncModule::MultiDeviceSyncModule(ChildExceptionSlot* exceptionSlot, const std::string& host,
                                             uint16_t port, int apiLevel, const std::string& directory,
                                             const std::string& sessionName)
    : CoreBase(std::make_shared<impl::MultiDeviceSyncModuleImpl>(exceptionSlot, host, port, apiLevel, directory,
                                                                 sessionName)) {}

MultiDeviceSyncModule::~MultiDeviceSyncModule() = default;

}  // namespace quelmar

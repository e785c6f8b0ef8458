/*
 * Builds the data acquisition module's facade by handing CoreBase a shared implementation made
 * from the same six constructor arguments; everything the module does runs through that
 * implementation.
 */
#include "DataAcquisitionModule.h"

#include "DataAcquisitionModuleImpl.h"

#include <memory>

namespace quelmar {

DataAcquisitionModule::DataAcquisitionModule(ChildExceptionSlot* exceptionSlot, const std::string& host,
                                             uint16_t port, int apiLevel, const std::string& directory,
                                             const std::string& sessionName)
    : CoreBase(std::make_shared<impl::DataAcquisitionModuleImpl>(exceptionSlot, host, port, apiLevel, directory,
                                                                 sessionName)) {}

}  // namespace quelmar

/*
 * Builds a RecorderModule by handing CoreBase a shared RecorderModuleImpl created from the
 * connection, the API level, the directory, the session name, a duration and flags.
 */
#include "RecorderModule.h"

#include "RecorderModuleImpl.h"

#include <memory>

namespace quelmar {

// Delegates with duration 0.0 and flags 1, so the implementation is created in only one place.
RecorderModule::RecorderModule(ChildExceptionSlot* exceptionSlot, const std::string& host, uint16_t port,
                               int apiLevel, const std::string& directory, const std::string& sessionName)
    : RecorderModule(exceptionSlot, host, port, apiLevel, 0.0, 1, directory, sessionName) {}

RecorderModule::RecorderModule(ChildExceptionSlot* exceptionSlot, const std::string& host, uint16_t port,
                               int apiLevel, double duration, int32_t flags, const std::string& directory,
                               const std::string& sessionName)
    : CoreBase(std::make_shared<impl::RecorderModuleImpl>(exceptionSlot, host, port, apiLevel, directory,
                                                          sessionName, duration, flags)) {}

}  // namespace quelmar

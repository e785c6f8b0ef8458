/*
 * Builds the device settings module by handing a new DeviceSettingsSaveImpl, given every argument
 * unchanged, to CoreBase through a shared pointer.
 */
#include "DeviceSettingsSave.h"

#include "DeviceSettingsSaveImpl.h"

#include <memory>

namespace quelmar {

DeviceSettingsSave::DeviceSettingsSave(ChildExceptionSlot* exceptionSlot, const std::string& host, uint16_t port,
                                       int apiLevel, const std::string& directory, const std::string& sessionName)
    : CoreBase(std::make_shared<impl::DeviceSettingsSaveImpl>(exceptionSlot, host, port, apiLevel, directory,
                                                              sessionName)) {}

DeviceSettingsSave::~DeviceSettingsSave() = default;

}  // namespace quelmar

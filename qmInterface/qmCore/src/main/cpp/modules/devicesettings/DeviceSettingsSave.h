#pragma once
// The device settings module's facade: reads the settings of devices, saves them to an
// XML settings file and loads such a file back into devices, one command per execute.
#include "CoreBase.h"

#include <cstdint>
#include <string>

namespace quelmar {

class ChildExceptionSlot;

/// Module name "deviceSettings"; parameters under "deviceSettings/". Adds no operation
/// of its own: the command is chosen with "command" and run by execute.
class DeviceSettingsSave : public CoreBase {
 public:
  /// The standard module arguments. Connects the module's own session (failures
  /// propagate, no module is made) and starts its worker thread.
  DeviceSettingsSave(ChildExceptionSlot* exceptionSlot, const std::string& host, uint16_t port, int apiLevel,
                     const std::string& directory, const std::string& sessionName);
  ~DeviceSettingsSave() override;
};

}  // namespace quelmar

#pragma once
// The multi-device sync module's facade: claims a device group on the data server for one
// client session, brings the group's devices of one family into a common clock and
// timestamp domain and watches the group afterwards, all driven by module parameters.
#include "CoreBase.h"

#include <cstdint>
#include <string>

namespace quelmar {

class ChildExceptionSlot;

/// Module name "multiDeviceSyncModule"; parameters under "multiDeviceSyncModule/". Adds
/// no operation of its own.
class MultiDeviceSyncModule : public CoreBase {
 public:
  /// The standard module arguments. Connects the module's own session (failures
  /// propagate, no module is made) and starts its worker thread.
  MultiDeviceSyncModule(ChildExceptionSlot* exceptionSlot, const std::string& host, uint16_t port, int apiLevel,
                        const std::string& directory, const std::string& sessionName);
  ~MultiDeviceSyncModule() override;
};

}  // namespace quelmar

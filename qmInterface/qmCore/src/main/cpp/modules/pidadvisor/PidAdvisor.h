#pragma once
// The PID advisor module's facade: models the loop that one PID or PLL unit of a device
// closes around the device under test, advises and tunes its gains, computes the loop's
// responses and writes the settings to the device, all driven by module parameters.
#include "CoreBase.h"

#include <cstdint>
#include <string>

namespace quelmar {

class ChildExceptionSlot;

/// Module name "pidAdvisor"; parameters under "pidAdvisor/". Adds no operation of its
/// own: commands are parameters set to 1 that the module sets back to 0.
class PidAdvisor : public CoreBase {
 public:
  /// The standard module arguments. Connects the module's own session (failures
  /// propagate, no module is made) and starts its worker thread.
  PidAdvisor(ChildExceptionSlot* exceptionSlot, const std::string& host, uint16_t port, int apiLevel,
             const std::string& directory, const std::string& sessionName);
  ~PidAdvisor() override;
};

}  // namespace quelmar

#pragma once
// The precompensation advisor module's facade: simulates the output precompensation
// stages of an AWG channel (exponential, high-pass, bounce and FIR corrections) on a
// step, a pulse, a user's vector or a wave loaded from the device, and keeps the filter
// settings on the grid the hardware represents; driven by module parameters.
#include "CoreBase.h"

#include <cstdint>
#include <string>

namespace quelmar {

class ChildExceptionSlot;

/// Module name "precompensationAdvisor"; parameters under "precompensationAdvisor/".
/// Adds no operation of its own: results follow every parameter change.
class PrecompAdvisor : public CoreBase {
 public:
  /// The standard module arguments. Connects the module's own session (failures
  /// propagate, no module is made) and starts its worker thread.
  PrecompAdvisor(ChildExceptionSlot* exceptionSlot, const std::string& host, uint16_t port, int apiLevel,
                 const std::string& directory, const std::string& sessionName);
  ~PrecompAdvisor() override;
};

}  // namespace quelmar

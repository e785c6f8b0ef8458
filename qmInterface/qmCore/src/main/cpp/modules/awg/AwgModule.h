#pragma once
// The AWG module's facade: compiles sequencer programs into ELF images, uploads them to
// the AWG cores of one device or of a synchronised group, and starts and stops the
// sequencers, all driven by module parameters.
#include "CoreBase.h"

#include <cstdint>
#include <string>

namespace quelmar {

class ChildExceptionSlot;

/// Module name "awgModule"; parameters under "awgModule/". Adds no operation of its own.
class AwgModule : public CoreBase {
 public:
  /// The standard module arguments. Connects the module's own session (failures
  /// propagate, no module is made) and starts its worker thread.
  AwgModule(ChildExceptionSlot* exceptionSlot, const std::string& host, uint16_t port, int apiLevel,
            const std::string& directory, const std::string& sessionName);
  ~AwgModule() override;
};

}  // namespace quelmar

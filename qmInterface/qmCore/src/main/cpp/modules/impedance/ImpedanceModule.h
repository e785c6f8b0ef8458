#pragma once
// The impedance module's facade: the user compensation of an impedance analyser,
// driven through the module operations of CoreBase.
#include "CoreBase.h"

#include <cstdint>
#include <string>

namespace quelmar {

class ChildExceptionSlot;

/// Module name "impedanceModule"; parameters under "impedanceModule/". Adds no
/// operation of its own.
class ImpedanceModule : public CoreBase {
 public:
  /// The standard module arguments. Connects the module's own session and that of its
  /// embedded sweeper (failures propagate, no module is made) and starts the workers.
  ImpedanceModule(ChildExceptionSlot* exceptionSlot, const std::string& host, uint16_t port, int apiLevel,
                  const std::string& directory, const std::string& sessionName);
};

}  // namespace quelmar

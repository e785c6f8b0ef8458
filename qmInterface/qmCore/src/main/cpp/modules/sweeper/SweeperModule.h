#pragma once
// The sweeper module's facade: frequency and parameter sweeps with settling,
// averaging and per-point statistics, driven through the module operations of CoreBase.
#include "CoreBase.h"

#include <cstdint>
#include <string>

namespace quelmar {

class ChildExceptionSlot;

/// Module name "sweep"; parameters under "sweep/". Adds no operation of its own.
class SweeperModule : public CoreBase {
 public:
  /// The standard module arguments; connects the module's own session (failures
  /// propagate, no module is made) and starts its worker thread.
  SweeperModule(ChildExceptionSlot* exceptionSlot, const std::string& host, uint16_t port, int apiLevel,
                const std::string& directory, const std::string& sessionName);
};

}  // namespace quelmar

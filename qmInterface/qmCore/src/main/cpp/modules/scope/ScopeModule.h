#pragma once
// The scope module's facade: processed scope records of the subscribed scope wave paths,
// driven through the module operations of CoreBase.
#include "CoreBase.h"

#include <cstdint>
#include <string>

namespace quelmar {

class ChildExceptionSlot;

/// Module name "scopeModule"; parameters under "scopeModule/". Adds no operation of its own.
class ScopeModule : public CoreBase {
 public:
  /// The standard module arguments. Connects the module's own session (failures
  /// propagate, no module is made) and starts its worker thread.
  ScopeModule(ChildExceptionSlot* exceptionSlot, const std::string& host, uint16_t port, int apiLevel,
              const std::string& directory, const std::string& sessionName);
};

}  // namespace quelmar

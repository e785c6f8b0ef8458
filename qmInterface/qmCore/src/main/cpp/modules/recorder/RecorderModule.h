#pragma once
// The recorder module's facade: records segments of the subscribed nodes around
// software trigger events, driven through the module operations of CoreBase.
#include "CoreBase.h"

#include <cstdint>
#include <string>

namespace quelmar {

class ChildExceptionSlot;

/// Module name "trigger"; parameters under "trigger/". Adds no operation of its own.
class RecorderModule : public CoreBase {
 public:
  /// The standard module arguments with the recorder's defaults: duration 0 (a buffer
  /// of 1 s) and flags 1 (fill holes). Connects the module's own session (failures
  /// propagate, no module is made) and starts its worker thread.
  RecorderModule(ChildExceptionSlot* exceptionSlot, const std::string& host, uint16_t port, int apiLevel,
                 const std::string& directory, const std::string& sessionName);
  /// The older factory's form (the session passes its own arguments between the
  /// connection and the folders): duration in seconds (the buffer is at least 1 s) and flags.
  RecorderModule(ChildExceptionSlot* exceptionSlot, const std::string& host, uint16_t port, int apiLevel,
                 double duration, int32_t flags, const std::string& directory, const std::string& sessionName);
};

}  // namespace quelmar

#pragma once
// The data acquisition module's facade: captures the subscribed signals continuously or
// around software trigger events onto grids, with averaging and spectra, driven through
// the module operations of CoreBase.
#include "CoreBase.h"

#include <cstdint>
#include <string>

namespace quelmar {

class ChildExceptionSlot;

/// Module name "dataAcquisitionModule"; parameters under "dataAcquisitionModule/". Adds
/// no operation of its own.
class DataAcquisitionModule : public CoreBase {
 public:
  /// The standard module arguments. Connects the module's own session (failures
  /// propagate, no module is made) and starts its worker thread.
  DataAcquisitionModule(ChildExceptionSlot* exceptionSlot, const std::string& host, uint16_t port, int apiLevel,
                        const std::string& directory, const std::string& sessionName);
};

}  // namespace quelmar

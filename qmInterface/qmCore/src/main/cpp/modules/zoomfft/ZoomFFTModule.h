#pragma once
// The zoom FFT module's facade: high-resolution spectra of the subscribed demodulators
// of one device, driven through the module operations of CoreBase.
#include "CoreBase.h"

#include <cstdint>
#include <string>

namespace quelmar {

class ChildExceptionSlot;

/// Module name "zoomFFT"; parameters under "zoomFFT/". Adds no operation of its own.
class ZoomFFTModule : public CoreBase {
 public:
  /// The standard module arguments. Connects the module's own session (failures
  /// propagate, no module is made) and starts its worker thread.
  ZoomFFTModule(ChildExceptionSlot* exceptionSlot, const std::string& host, uint16_t port, int apiLevel,
                const std::string& directory, const std::string& sessionName);
};

}  // namespace quelmar

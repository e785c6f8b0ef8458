#pragma once
// Synchronisation of a VRZ group: devices on one external clock, chained by trigger
// cables in a ring that starts and ends at the first device. The strategy locks every
// device to the clock, calibrates and measures the trigger lines, sets the trigger
// delays, synchronises the slower clocks, loads common timestamps at one trigger and
// starts the devices' monitoring, one stage per loop turn; no stage sleeps.
#include "VrzTorvaSyncSteps.h"

#include <cstdint>
#include <vector>

namespace quelmar {
namespace impl {

namespace vrz_sync {

/// The trigger delays of the calibration: device b (b >= 1) gets the sum of the measured
/// delays of devices 1 .. b, the first device none (its entry is 0).
std::vector<int64_t> chainTriggerDelays(const std::vector<int32_t>& measured);

/// The timestamp device i of n loads: device i >= 1 is station i - 1 of the trigger's
/// way around the ring, the first device the last station; 8 ticks per station.
uint64_t timestampOf(uint64_t base, std::size_t device, std::size_t count);

}  // namespace vrz_sync

/// Runs on the module's worker thread only, like every strategy; the module owns it and
/// outlives it. Node errors of the connection propagate to the module's loop.
class MultiDeviceSyncStrategyVRZ : public VrzTorvaSyncSteps {
 public:
  explicit MultiDeviceSyncStrategyVRZ(MultiDeviceSyncModuleImpl* module);

  /// One stage; MDS_MONITORING once done, MDS_FAILED after a failure.
  int runStep() override;
  /// Timestamps within 0.5 s and every device still on the external clock.
  bool checkSync() override;
  /// Command 0 to every device.
  void stop() override;
  /// Clears the devices' protocol registers and tells each its place in the group.
  void prepare() override;
  /// The VRZ has no oscillator phase reset: says so and writes nothing.
  void syncPhases() override;

 private:
  void enableExternalClock();
  void waitExternalLock();
  void measureTriggerDelays();
  void syncSlowerClocks();
  void loadTimestamps();
};

}  // namespace impl
}  // namespace quelmar

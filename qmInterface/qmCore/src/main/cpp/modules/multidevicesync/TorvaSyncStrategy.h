#pragma once
// Synchronisation of a TORVA group: devices on one external reference clock, chained by
// trigger cables in a ring that the first device of the list starts. The strategy
// switches every device to the reference, finds the ring's order with trigger pulses
// (and puts the device list into that order), calibrates the trigger lines, loads one
// common timestamp at one trigger and starts the devices' monitoring, one stage per loop
// turn; the clock switch, the ring search and the timestamp load pause inside their
// stage. On request it also aligns the oscillator phases of the group.
#include "VrzTorvaSyncSteps.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quelmar {
namespace impl {

namespace torva_sync {

/// Why the trigger ring was rejected.
enum class RingFault { None, SeveralActive, NoActivity, LoopNotClosed, Interrupted };

/// The message of a fault (empty for None and Interrupted).
std::string ringFaultText(RingFault fault);

/// Devices (by list position) that saw a pulse; nullopt when the pulse could not be
/// sent to the end (the module is stopping).
using PulseProbe = std::function<std::optional<std::vector<bool>>(std::size_t sender)>;

struct RingSearch {
  std::vector<std::size_t> found;  ///< ring order, starting with device 0
  RingFault fault = RingFault::None;
};

/// Follows the trigger ring from device 0 through count devices: each pulse must reach
/// exactly one device, and one not yet found (a ring shorter than the list would
/// otherwise repeat a device and lose another from the list).
RingSearch searchRing(std::size_t count, const PulseProbe& pulse);

/// The verdict on the closing pulse from the listed last device: it may reach the first
/// device, or no device at all.
RingFault checkClosingPulse(const std::vector<bool>& activity);

/// The trigger delays of the calibration for the measured delays: device 0 gets 0,
/// device i >= 1 gets 3333 (n - i) plus the measured delays of device 0 and devices
/// i+1 .. n-1. Summed in 64 bits, so that no sum wraps.
std::vector<int64_t> triggerDelays(const std::vector<int32_t>& measured);

}  // namespace torva_sync

/// Runs on the module's worker thread only, like every strategy; the module owns it and
/// outlives it. Node errors of the connection propagate to the module's loop. The pauses
/// inside a stage end early when the module is asked to stop.
class MultiDeviceSyncStrategyTORVA : public VrzTorvaSyncSteps {
 public:
  explicit MultiDeviceSyncStrategyTORVA(MultiDeviceSyncModuleImpl* module);

  /// One stage; MDS_MONITORING once done, MDS_FAILED after a failure.
  int runStep() override;
  /// Every device still on the external reference.
  bool checkSync() override;
  /// Synchronisation mode off and command 0 to every device.
  void stop() override;
  /// Aligns the oscillator phases of a monitored group with one pulse.
  void syncPhases() override;

 private:
  void switchToExternalReference();
  void waitExternalLock();
  void checkTriggerLoop();
  /// Sends a search pulse from sender and reads which devices saw it.
  std::optional<std::vector<bool>> searchPulse(std::size_t sender);
  std::vector<bool> readTriggerActivity();
  void measureTriggerDelays();
  void loadTimestamps();
};

}  // namespace impl
}  // namespace quelmar

#pragma once
// Synchronisation of an LQ group through the devices' multi-device-sync hardware: the
// first device drives the sync signal, the others take the external clock. A small
// state machine, one step per loop turn of the module: arm every device, wait until
// each sees a valid sync signal, wait for the next pulse, write one common future
// timestamp to every device and reset their signal processing, then let the group
// settle. Afterwards the group is watched through the device times and armed states.
#include "MultiDeviceSyncStrategyBase.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quelmar {
namespace impl {

/// Ticks in two seconds of timebase (seconds per tick), truncated and limited to the
/// 64-bit range; a time base that gives no number (NaN) gives 0.
int64_t lqTimestampLead(double timebase);

/// Whether a hardware revision text ("major.minor...") is older than 1.4 or unreadable.
bool isOldLqRevision(const std::string& revision);

/// The warning appended after a successful run for the revision texts of the group (in
/// list order), or an empty text: only when some revision is old and the texts are not
/// all the same.
std::string lqRevisionWarning(const std::vector<std::string>& revisions);

/// Runs on the module's worker thread only, like every strategy; the module owns it and
/// outlives it. Node errors of the connection propagate to the module's loop.
class MultiDeviceSyncStrategyLQ : public MultiDeviceSyncStrategyBase {
 public:
  explicit MultiDeviceSyncStrategyLQ(MultiDeviceSyncModuleImpl* module);

  /// MDS_SYNCING while arming, waiting or settling; MDS_MONITORING once settled.
  int runStep() override;
  /// Device times agree within 0.5 s and every device is still armed.
  bool checkSync() override;
  /// Disarms every device and drops the pulse subscription.
  void stop() override;
  /// Resets every oscillator phase of every device, then gives the devices a second.
  void syncPhases() override;

 private:
  enum SubState : int { Arm = 0, WaitForValidSync = 1, WaitForPulse = 2, Settle = 3 };

  int arm();
  int waitForValidSync();
  int waitForPulse();
  int settle();
  void warnOfOldRevisions();
  /// Ends the subscription of the reference's timestamp, if one may be open.
  void unsubscribePulse();

  int m_subState = Arm;
  // Set before subscribing, so that a subscription whose request failed half-way is
  // still dropped: a stale timestamp event must never pass as a later run's pulse.
  bool m_pulseSubscribed = false;
};

}  // namespace impl
}  // namespace quelmar

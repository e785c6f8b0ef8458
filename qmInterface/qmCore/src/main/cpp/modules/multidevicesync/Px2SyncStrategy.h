#pragma once
// Synchronisation of a PX2 group: the first device of the list is the reference, the
// others follow its clock, all are told one common time and a pulse on the reference's
// sync reset starts them together. The whole synchronisation is one step; afterwards
// the group is watched by comparing the devices' times.
#include "MultiDeviceSyncStrategyBase.h"

namespace quelmar {
namespace impl {

/// Runs on the module's worker thread only, like every strategy; the module owns it and
/// outlives it. Node errors of the connection propagate to the module's loop.
class MultiDeviceSyncStrategyPX2 : public MultiDeviceSyncStrategyBase {
 public:
  explicit MultiDeviceSyncStrategyPX2(MultiDeviceSyncModuleImpl* module);

  /// Synchronises the group in one call and returns MDS_MONITORING.
  int runStep() override;
  /// Neighbouring devices' times agree within 0.1 s.
  bool checkSync() override;
  /// Leaves the devices as the run set them.
  void stop() override;
  /// The PX2 has no oscillator phase reset: says so and writes nothing.
  void syncPhases() override;
};

}  // namespace impl
}  // namespace quelmar

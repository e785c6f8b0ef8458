#pragma once
// The hardware trigger: fires when all trigger lines of the mask become set (rising)
// or stop being all set (falling).
#include "qmTrigger.h"

namespace quelmar {

/// Instances: qmDemodSample, CoreCounterSample, CoreImpedanceSample, CoreTriggerSample;
/// each watches its sample's trigger field through settings' hwTriggerIndex.
template <class T>
class qmHWTrigger : public qmTrigger {
 public:
  qmHWTrigger(double timeBase, TriggerSettings* settings);

  void process(const QMEvent& event, TriggerEventQueue& queue, uint64_t maxQueued, tickType timestamp) override;
  /// The test for an element at t with the raw trigger bits.
  bool evaluate(tickType t, uint32_t bits);

  bool hasPrevious = false;
  uint32_t previousValue = 0;  // the previous element's bits under the mask
  uint64_t previousTime = 0;
};

extern template class qmHWTrigger<qmDemodSample>;
extern template class qmHWTrigger<CoreCounterSample>;
extern template class qmHWTrigger<CoreImpedanceSample>;
extern template class qmHWTrigger<CoreTriggerSample>;

}  // namespace quelmar

#pragma once
// The event count trigger on counter samples: fires on every sample (mode 1) or on
// every sample whose counter increased (mode 2).
#include "qmTrigger.h"

namespace quelmar {

/// Instance: CoreCounterSample.
template <class T>
class qmEventCountTrigger : public qmTrigger {
 public:
  qmEventCountTrigger(double timeBase, TriggerSettings* settings);

  void process(const QMEvent& event, TriggerEventQueue& queue, uint64_t maxQueued, tickType timestamp) override;
  /// The test for a sample at t whose counter reads counter (as unsigned).
  bool evaluate(tickType t, uint32_t counter);

  bool hasPrevious = false;
  uint32_t previousValue = 0;  // the previous sample's counter
  uint64_t previousTime = 0;
};

extern template class qmEventCountTrigger<CoreCounterSample>;

}  // namespace quelmar

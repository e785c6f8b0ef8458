#pragma once
// The change trigger: fires when a plain node value rises above (rising) or falls below
// (falling) the previous one.
#include "qmTrigger.h"

namespace quelmar {

/// Instances: double and long long (compared as double).
template <class T>
class qmChangeTrigger : public qmTrigger {
 public:
  qmChangeTrigger(double timeBase, TriggerSettings* settings);

  void process(const QMEvent& event, TriggerEventQueue& queue, uint64_t maxQueued, tickType timestamp) override;
  bool evaluate(tickType t, double x);

  bool hasPrevious = false;
  double previousValue = 0.0;
  uint64_t previousTime = 0;
};

extern template class qmChangeTrigger<double>;
extern template class qmChangeTrigger<long long>;

}  // namespace quelmar

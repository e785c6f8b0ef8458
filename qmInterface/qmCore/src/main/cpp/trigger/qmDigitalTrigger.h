#pragma once
// The digital trigger: fires when the masked bits start to equal the masked pattern
// (rising) or stop equalling it (falling).
#include "qmTrigger.h"

namespace quelmar {

/// Instances: qmDemodSample (dio bits), qmDioSample (bits), CoreImpedanceSample (flags).
template <class T>
class qmDigitalTrigger : public qmTrigger {
 public:
  qmDigitalTrigger(double timeBase, TriggerSettings* settings);

  void process(const QMEvent& event, TriggerEventQueue& queue, uint64_t maxQueued, tickType timestamp) override;
  /// The test for an element at t with the raw bits value.
  bool evaluate(tickType t, uint32_t value);

  bool hasPrevious = false;
  uint32_t previousValue = 0;  // raw bits of the previous element
  uint64_t previousTime = 0;
};

extern template class qmDigitalTrigger<qmDemodSample>;
extern template class qmDigitalTrigger<qmDioSample>;
extern template class qmDigitalTrigger<CoreImpedanceSample>;

}  // namespace quelmar

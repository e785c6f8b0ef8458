#pragma once
// The pulse trigger: fires where a pulse on the selected side of the level ends, when
// it lasted more than pulseMin and at most pulseMax. The pulse width runs between the
// two elements at which the state flipped; the event time is the interpolated end crossing.
#include "BandLimitFilter.h"
#include "LevelCrossing.h"
#include "qmTrigger.h"

namespace quelmar {

/// Instances: qmDemodSample, qmAuxInSample, CoreImpedanceSample.
template <class T>
class qmPulseTrigger : public qmTrigger {
 public:
  /// Filter bandwidth and interpolation from settings (interpolate fixed now).
  qmPulseTrigger(double timeBase, TriggerSettings* settings);
  /// bandwidth is read at every sample and must outlive the trigger.
  qmPulseTrigger(double timeBase, TriggerSettings* settings, const double* bandwidth, bool interpolate);

  void process(const QMEvent& event, TriggerEventQueue& queue, uint64_t maxQueued, tickType timestamp) override;
  /// The pulse test for an element at t with (filtered) value x.
  bool evaluate(tickType t, double x);

  PulseCrossing crossing;
  BandLimitFilter filter;
  const bool interpolate;
};

extern template class qmPulseTrigger<qmDemodSample>;
extern template class qmPulseTrigger<qmAuxInSample>;
extern template class qmPulseTrigger<CoreImpedanceSample>;

}  // namespace quelmar

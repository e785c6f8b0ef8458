#pragma once
// The tracking pulse trigger: the pulse trigger on the signal's distance from a slowly
// tracked baseline, which is the band-limiting filter's output.
#include "BandLimitFilter.h"
#include "LevelCrossing.h"
#include "qmTrigger.h"

namespace quelmar {

/// Instances: qmDemodSample, qmAuxInSample, CoreImpedanceSample.
template <class T>
class qmTrackingPulseTrigger : public qmTrigger {
 public:
  /// Filter bandwidth and interpolation from settings (interpolate fixed now).
  qmTrackingPulseTrigger(double timeBase, TriggerSettings* settings);
  /// bandwidth is read at every sample and must outlive the trigger.
  qmTrackingPulseTrigger(double timeBase, TriggerSettings* settings, const double* bandwidth, bool interpolate);

  void process(const QMEvent& event, TriggerEventQueue& queue, uint64_t maxQueued, tickType timestamp) override;
  /// The pulse test for an element at t with raw value x, against the current baseline.
  bool evaluate(tickType t, double x);

  PulseCrossing crossing;
  BandLimitFilter filter;
  const bool interpolate;
};

extern template class qmTrackingPulseTrigger<qmDemodSample>;
extern template class qmTrackingPulseTrigger<qmAuxInSample>;
extern template class qmTrackingPulseTrigger<CoreImpedanceSample>;

}  // namespace quelmar

#pragma once
// The tracking edge trigger: the edge trigger on the signal's distance from a slowly
// tracked baseline, which is the band-limiting filter's output.
#include "BandLimitFilter.h"
#include "LevelCrossing.h"
#include "qmTrigger.h"

namespace quelmar {

/// Instances: qmDemodSample, qmAuxInSample, CoreImpedanceSample.
template <class T>
class qmTrackingEdgeTrigger : public qmTrigger {
 public:
  /// Filter bandwidth and interpolation from settings (interpolate fixed now).
  qmTrackingEdgeTrigger(double timeBase, TriggerSettings* settings);
  /// bandwidth is read at every sample and must outlive the trigger.
  qmTrackingEdgeTrigger(double timeBase, TriggerSettings* settings, const double* bandwidth, bool interpolate);

  void process(const QMEvent& event, TriggerEventQueue& queue, uint64_t maxQueued, tickType timestamp) override;
  /// The crossing test for an element at t with raw value x, against the current baseline.
  bool evaluate(tickType t, double x);

  EdgeCrossing crossing;
  BandLimitFilter filter;
  const bool interpolate;
};

extern template class qmTrackingEdgeTrigger<qmDemodSample>;
extern template class qmTrackingEdgeTrigger<qmAuxInSample>;
extern template class qmTrackingEdgeTrigger<CoreImpedanceSample>;

}  // namespace quelmar

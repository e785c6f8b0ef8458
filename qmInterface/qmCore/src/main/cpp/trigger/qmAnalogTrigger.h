#pragma once
// The edge trigger: the signal crosses the level upwards or downwards, with hysteresis,
// after the band-limiting filter; the trigger time is interpolated between the two
// elements around the crossing unless the grid mode is exact.
#include "BandLimitFilter.h"
#include "LevelCrossing.h"
#include "qmTrigger.h"

namespace quelmar {

/// Instances: double, long long, qmDemodSample, qmAuxInSample, CoreImpedanceSample,
/// qmScopeWave (no filter; times from the wave) and qmPwaWave (never fires).
template <class T>
class qmAnalogTrigger : public qmTrigger {
 public:
  /// Filter bandwidth and interpolation from settings (interpolate fixed now).
  qmAnalogTrigger(double timeBase, TriggerSettings* settings);
  /// bandwidth is read at every sample and must outlive the trigger.
  qmAnalogTrigger(double timeBase, TriggerSettings* settings, const double* bandwidth, bool interpolate);

  void process(const QMEvent& event, TriggerEventQueue& queue, uint64_t maxQueued, tickType timestamp) override;
  /// The crossing test for an element at t with (filtered) value x.
  bool evaluate(tickType t, double x);

  EdgeCrossing crossing;
  BandLimitFilter filter;
  const bool interpolate;
};

template <>
void qmAnalogTrigger<qmScopeWave>::process(const QMEvent& event, TriggerEventQueue& queue, uint64_t maxQueued,
                                           tickType timestamp);
template <>
void qmAnalogTrigger<qmPwaWave>::process(const QMEvent& event, TriggerEventQueue& queue, uint64_t maxQueued,
                                         tickType timestamp);

extern template class qmAnalogTrigger<double>;
extern template class qmAnalogTrigger<long long>;
extern template class qmAnalogTrigger<qmDemodSample>;
extern template class qmAnalogTrigger<qmAuxInSample>;
extern template class qmAnalogTrigger<CoreImpedanceSample>;
extern template class qmAnalogTrigger<qmScopeWave>;
extern template class qmAnalogTrigger<qmPwaWave>;

}  // namespace quelmar

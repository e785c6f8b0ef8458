/*
 * Runs the tracking edge trigger. process feeds each element through the band-limiting filter.
 * evaluate subtracts the filter's current output as a moving baseline and then applies the shared
 * edge state machine. The level is therefore an offset from that baseline, not an absolute value,
 * so slow movements of the signal shift the baseline instead of crossing the level.
 */
#include "qmTrackingEdgeTrigger.h"

#include "TriggerLoops.h"

namespace quelmar {

template <class T>
qmTrackingEdgeTrigger<T>::qmTrackingEdgeTrigger(double timeBase, TriggerSettings* settings)
    : qmTrackingEdgeTrigger(timeBase, settings, &settings->bandwidth, settings->gridMode != 4) {}

template <class T>
qmTrackingEdgeTrigger<T>::qmTrackingEdgeTrigger(double timeBase, TriggerSettings* settings, const double* bandwidth, bool interpolate)
    : qmTrigger(timeBase, settings), filter(timeBase, bandwidth), interpolate(interpolate) {}

template <class T>
void qmTrackingEdgeTrigger<T>::process(const QMEvent& event, TriggerEventQueue& queue, uint64_t maxQueued, tickType timestamp) {
  processFilteredElements<T>(*this, filter, true, event, queue, maxQueued, timestamp,
                             [this](tickType t, double x) { return evaluate(t, x); });
}

template <class T>
bool qmTrackingEdgeTrigger<T>::evaluate(tickType t, double x) {
  // With level 0.1, a baseline of 2.0 and x 2.3, the tested distance is 0.2, so the element lies
  // above the level.
  return evaluateEdge(*this, crossing, interpolate, t, x - settings->level - filter.output(), x);
}

template class qmTrackingEdgeTrigger<qmDemodSample>;
template class qmTrackingEdgeTrigger<qmAuxInSample>;
template class qmTrackingEdgeTrigger<CoreImpedanceSample>;

}  // namespace quelmar

/*
 * Runs the tracking pulse trigger. process feeds each element through the band-limiting filter.
 * evaluate subtracts the filter's current output as a moving baseline and hands the distance to
 * the shared pulse state machine. A pulse is therefore a stretch where the signal stays on one
 * side of baseline plus level, however the baseline drifts.
 */
#include "qmTrackingPulseTrigger.h"

#include "TriggerLoops.h"

namespace quelmar {

template <class T>
qmTrackingPulseTrigger<T>::qmTrackingPulseTrigger(double timeBase, TriggerSettings* settings)
    : qmTrackingPulseTrigger(timeBase, settings, &settings->bandwidth, settings->gridMode != 4) {}

template <class T>
qmTrackingPulseTrigger<T>::qmTrackingPulseTrigger(double timeBase, TriggerSettings* settings, const double* bandwidth, bool interpolate)
    : qmTrigger(timeBase, settings), filter(timeBase, bandwidth), interpolate(interpolate) {}

template <class T>
void qmTrackingPulseTrigger<T>::process(const QMEvent& event, TriggerEventQueue& queue, uint64_t maxQueued, tickType timestamp) {
  processFilteredElements<T>(*this, filter, true, event, queue, maxQueued, timestamp,
                             [this](tickType t, double x) { return evaluate(t, x); });
}

template <class T>
bool qmTrackingPulseTrigger<T>::evaluate(tickType t, double x) {
  // With level 0.2, a baseline of 1.0 and x 1.5, the tested distance is 0.3, so the element is
  // inside a pulse above the level.
  return evaluatePulse(*this, crossing, interpolate, t, x - settings->level - filter.output(), x);
}

template class qmTrackingPulseTrigger<qmDemodSample>;
template class qmTrackingPulseTrigger<qmAuxInSample>;
template class qmTrackingPulseTrigger<CoreImpedanceSample>;

}  // namespace quelmar

/*
 * Runs the pulse trigger: process passes each element's value through the band-limiting frame to
 * evaluate, which measures it against the settings' level and lets the shared pulse state machine
 * in crossing decide whether a qualifying pulse ended at t.
 */
#include "qmPulseTrigger.h"

#include "TriggerLoops.h"

namespace quelmar {

template <class T>
qmPulseTrigger<T>::qmPulseTrigger(double timeBase, TriggerSettings* settings)
    : qmPulseTrigger(timeBase, settings, &settings->bandwidth, settings->gridMode != 4) {}

template <class T>
qmPulseTrigger<T>::qmPulseTrigger(double timeBase, TriggerSettings* settings, const double* bandwidth, bool interpolate)
    : qmTrigger(timeBase, settings), filter(timeBase, bandwidth), interpolate(interpolate) {}

template <class T>
void qmPulseTrigger<T>::process(const QMEvent& event, TriggerEventQueue& queue, uint64_t maxQueued, tickType timestamp) {
  // The tracking kinds pass true here; this kind passes false and tests x itself against the level
  // rather than its distance from filter.output().
  processFilteredElements<T>(*this, filter, false, event, queue, maxQueued, timestamp,
                             [this](tickType t, double x) { return evaluate(t, x); });
}

template <class T>
bool qmPulseTrigger<T>::evaluate(tickType t, double x) {
  // With level 0.5 and x 0.8 the tested distance is 0.3, above the level.
  return evaluatePulse(*this, crossing, interpolate, t, x - settings->level, x);
}

template class qmPulseTrigger<qmDemodSample>;
template class qmPulseTrigger<qmAuxInSample>;
template class qmPulseTrigger<CoreImpedanceSample>;

}  // namespace quelmar

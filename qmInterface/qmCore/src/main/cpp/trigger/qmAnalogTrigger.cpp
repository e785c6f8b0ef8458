/*
 * Implements the edge trigger for the filtered sample types and explicitly instantiates every type
 * the header declares extern. process feeds each element through processFilteredElements, which
 * applies the band-limiting filter. The filtered value then goes to evaluate, which calls the
 * shared edge-crossing state machine with this trigger's own crossing state.
 */
#include "qmAnalogTrigger.h"

#include "TriggerLoops.h"

namespace quelmar {

// Interpolation is turned off only for grid mode 4, and this choice is fixed at construction. The
// bandwidth, by contrast, is read through a pointer and so follows later changes to the settings.
template <class T>
qmAnalogTrigger<T>::qmAnalogTrigger(double timeBase, TriggerSettings* settings)
    : qmAnalogTrigger(timeBase, settings, &settings->bandwidth, settings->gridMode != 4) {}

template <class T>
qmAnalogTrigger<T>::qmAnalogTrigger(double timeBase, TriggerSettings* settings, const double* bandwidth,
                                    bool interpolate)
    : qmTrigger(timeBase, settings), filter(timeBase, bandwidth), interpolate(interpolate) {}

template <class T>
void qmAnalogTrigger<T>::process(const QMEvent& event, TriggerEventQueue& queue, uint64_t maxQueued,
                                 tickType timestamp) {
  processFilteredElements<T>(*this, filter, false, event, queue, maxQueued, timestamp,
                             [this](tickType t, double y) { return evaluate(t, y); });
}

template <class T>
bool qmAnalogTrigger<T>::evaluate(tickType t, double x) {
  return evaluateEdge(*this, crossing, interpolate, t, x - settings->level, x);
}

// PWA waves carry no value to cross a level with.
template <>
void qmAnalogTrigger<qmPwaWave>::process(const QMEvent& /*event*/, TriggerEventQueue& /*queue*/,
                                         uint64_t /*maxQueued*/, tickType /*timestamp*/) {}

template class qmAnalogTrigger<double>;
template class qmAnalogTrigger<long long>;
template class qmAnalogTrigger<qmDemodSample>;
template class qmAnalogTrigger<qmAuxInSample>;
template class qmAnalogTrigger<CoreImpedanceSample>;
template class qmAnalogTrigger<qmScopeWave>;
template class qmAnalogTrigger<qmPwaWave>;

}  // namespace quelmar

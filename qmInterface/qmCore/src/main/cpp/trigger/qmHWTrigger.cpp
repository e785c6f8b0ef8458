/*
 * Runs the hardware trigger on the plain elements of an event. process hands each element's time
 * and raw trigger bits to evaluate. evaluate waits out the delay gate, then compares the masked
 * bits with the previous element's to find the mask becoming fully set, or stopping being fully
 * set. holdoff then decides whether that edge is reported.
 */
#include "qmHWTrigger.h"

#include "TriggerLoops.h"

namespace quelmar {

template <class T>
qmHWTrigger<T>::qmHWTrigger(double timeBase, TriggerSettings* settings) : qmTrigger(timeBase, settings) {}

template <class T>
void qmHWTrigger<T>::process(const QMEvent& event, TriggerEventQueue& queue, uint64_t maxQueued,
                             tickType timestamp) {
  processPlainElements<T>(*this, event, queue, maxQueued, timestamp,
                          [this](const TriggerElement<T>& e) { return evaluate(e.time, e.trigger); });
}

template <class T>
bool qmHWTrigger<T>::evaluate(tickType t, uint32_t bits) {
  if (!passDelayGate(t)) {
    return false;
  }
  const uint64_t mask = static_cast<uint64_t>(settings->hwTriggerIndex);
  const uint64_t current = bits & mask;
  bool reported = false;
  if (hasPrevious) {
    // With mask 0b101, a previous value of 0b001 and bits 0b111 give current 0b101, so edge bit 1
    // makes this a rising edge; an edge value of 3 admits both directions.
    const bool rising = current == mask && (settings->edge & 1) != 0 && previousValue != mask;
    const bool falling = !rising && current != mask && (settings->edge & 2) != 0 && previousValue == mask;
    if (rising || falling) {
      reported = passHoldoff(t, t);
    }
  }
  // Every element past the gate updates the remembered state, reported or suppressed, so the next
  // comparison always sees the element just before it.
  hasPrevious = true;
  previousValue = static_cast<uint32_t>(current);
  previousTime = t;
  return reported;
}

template class qmHWTrigger<qmDemodSample>;
template class qmHWTrigger<CoreCounterSample>;
template class qmHWTrigger<CoreImpedanceSample>;
template class qmHWTrigger<CoreTriggerSample>;

}  // namespace quelmar

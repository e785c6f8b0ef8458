/*
 * Implements the change trigger for plain double and long long values. processPlainElements
 * supplies the elements in order, and each one is compared with the previous element that passed
 * the delay gate.
 */
#include "qmChangeTrigger.h"

#include "TriggerLoops.h"

namespace quelmar {

template <class T>
qmChangeTrigger<T>::qmChangeTrigger(double timeBase, TriggerSettings* settings) : qmTrigger(timeBase, settings) {}

template <class T>
void qmChangeTrigger<T>::process(const QMEvent& event, TriggerEventQueue& queue, uint64_t maxQueued,
                                 tickType timestamp) {
  processPlainElements<T>(*this, event, queue, maxQueued, timestamp, [this](const TriggerElement<T>& e) {
    return evaluate(e.time, static_cast<double>(e.record));
  });
}

template <class T>
bool qmChangeTrigger<T>::evaluate(tickType t, double x) {
  // An element rejected by the delay gate leaves the previous value untouched.
  if (!passDelayGate(t)) {
    return false;
  }
  bool reported = false;
  // The first element only records itself as the previous value. Equal consecutive values fire
  // neither edge, and rising is checked first, so the two edges never fire together.
  if (hasPrevious) {
    const bool rising = x > previousValue && (settings->edge & 1) != 0;
    const bool falling = !rising && previousValue > x && (settings->edge & 2) != 0;
    if (rising || falling) {
      reported = passHoldoff(t, t);
    }
  }
  hasPrevious = true;
  previousValue = x;
  previousTime = t;
  return reported;
}

template class qmChangeTrigger<double>;
template class qmChangeTrigger<long long>;

}  // namespace quelmar

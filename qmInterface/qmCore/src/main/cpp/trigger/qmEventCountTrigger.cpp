/*
 * Implements the event-count trigger for counter samples. Each element's counter is passed to
 * evaluate, which decides according to the event-count mode whether the element qualifies before
 * holdoff is checked.
 */
#include "qmEventCountTrigger.h"

#include "TriggerLoops.h"

namespace quelmar {

namespace {
constexpr int64_t kEverySample = 1;
constexpr int64_t kCounterIncrements = 2;
}  // namespace

template <class T>
qmEventCountTrigger<T>::qmEventCountTrigger(double timeBase, TriggerSettings* settings)
    : qmTrigger(timeBase, settings) {}

template <class T>
void qmEventCountTrigger<T>::process(const QMEvent& event, TriggerEventQueue& queue, uint64_t maxQueued,
                                     tickType timestamp) {
  processPlainElements<T>(*this, event, queue, maxQueued, timestamp, [this](const TriggerElement<T>& e) {
    return evaluate(e.time, static_cast<uint32_t>(e.record.counter));
  });
}

template <class T>
bool qmEventCountTrigger<T>::evaluate(tickType t, uint32_t counter) {
  if (!passDelayGate(t)) {
    return false;
  }
  const int64_t mode = settings->eventCountMode;
  // In mode 1 every element that passes the gate qualifies. In mode 2 an element qualifies only
  // when its counter exceeds the previous one: 5 then 7 qualifies, 7 then 7 does not, and the very
  // first element never does. Any other mode never qualifies.
  const bool qualifies = mode == kEverySample || (mode == kCounterIncrements && hasPrevious && previousValue < counter);
  const bool reported = qualifies && passHoldoff(t, t);
  hasPrevious = true;
  previousValue = counter;
  previousTime = t;
  return reported;
}

template class qmEventCountTrigger<CoreCounterSample>;

}  // namespace quelmar

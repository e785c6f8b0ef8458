#pragma once
// The two element loops of the trigger kinds, written once.
#include "BandLimitFilter.h"
#include "TriggerRecords.h"
#include "TriggerSettings.h"
#include "qmTrigger.h"

namespace quelmar {

/// The level-based kinds: every value passes the band-limiting filter, whose output
/// also feeds the low-pass node. Plain kinds compare the filtered value; tracking kinds
/// take the output as their baseline and compare the raw value against it.
/// evaluate(t, value) reports a trigger, which is queued by the check-first policy.
template <class T, class Evaluate>
void processFilteredElements(qmTrigger& trigger, BandLimitFilter& filter, bool tracking, const QMEvent& event,
                             TriggerEventQueue& queue, uint64_t maxQueued, tickType timestamp, Evaluate&& evaluate) {
  forEachTriggerElement<T>(event, timestamp, [&](const TriggerElement<T>& e) {
    const double x = triggerValue(trigger, e.record);
    if (!filter.update(e.time, x)) {
      return true;
    }
    const double y = filter.output();
    if (filter.decimationCounter == 0) {
      trigger.addLowpassSample(e.time, y);
    }
    if (trigger.settings->findLevel) {
      trigger.findLevelStep(e.time, tracking ? x - y : y);
      return true;
    }
    if (evaluate(e.time, tracking ? x : y)) {
      trigger.appendCheckFirst(queue, maxQueued, e.trigger);
    }
    return true;
  });
}

/// The kinds without a level: find-level only reports itself done, and the loop stops
/// once the queue is full. evaluate(element) reports a trigger at lastTriggerTime.
template <class T, class Evaluate>
void processPlainElements(qmTrigger& trigger, const QMEvent& event, TriggerEventQueue& queue, uint64_t maxQueued,
                          tickType timestamp, Evaluate&& evaluate) {
  forEachTriggerElement<T>(event, timestamp, [&](const TriggerElement<T>& e) {
    if (trigger.findLevelWithoutLevel()) {
      return true;
    }
    if (evaluate(e)) {
      return trigger.appendStopAfter(queue, maxQueued, e.trigger);
    }
    return true;
  });
}

}  // namespace quelmar

#pragma once
// The base of the software triggers. A module keeps one trigger per node path; only the
// node named by the trigger source gets a working kind, every other node this base,
// whose process does nothing, so that the module feeds every node the same way.
//
// The state below is public because the owning module reads and resets parts of it
// between two process calls (the find-level hand-back, the low-pass drain). A trigger,
// its settings and the event queue live on the module's worker thread only.
#include "NodeTypes.h"
#include "TriggerEvent.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>

namespace quelmar {

struct QMEvent;
struct TriggerSettings;

class qmTrigger {
 public:
  using Ptr_t = std::shared_ptr<qmTrigger>;

  /// At most this many low-pass pairs are kept for an owner that does not drain them;
  /// the oldest go first.
  static constexpr std::size_t kMaxLowpassSamples = 1000000;

  /// settings is not owned and must outlive the trigger.
  qmTrigger(double timeBase, TriggerSettings* settings);
  virtual ~qmTrigger();
  qmTrigger(const qmTrigger&) = delete;
  qmTrigger& operator=(const qmTrigger&) = delete;

  /// Looks at the records the event carries, in order, and appends a TriggerEvent to
  /// queue for each moment the condition is met, within maxQueued unless settings say
  /// endless. timestamp is the time of every element of untimed double and integer
  /// events (value types 1 and 2). The base never appends anything. Throws QMAPIException
  /// when the settings select no field of the samples; elements handled before keep
  /// their effect.
  virtual void process(const QMEvent& event, TriggerEventQueue& queue, uint64_t maxQueued, tickType timestamp);

  /// When find-level is on and has a result: makes the found level and hysteresis the
  /// settings' own, turns find-level off and returns true (the owner then shows them in
  /// its parameters); otherwise changes nothing.
  bool adoptFoundLevel();

  /// The field of a sample that settings' signalIndex selects, as a double.
  double getDemodSampleValue(const qmDemodSample& sample) const;
  double getAuxInSampleValue(const qmAuxInSample& sample) const;
  double getImpedanceSampleValue(const CoreImpedanceSample& sample) const;

  bool fired = false;             // a trigger has been reported since construction
  uint64_t suppressedCount = 0;   // qualifying events suppressed by holdoff since the last trigger
  uint64_t lastTriggerTime = 0;   // tick time of the last trigger
  bool levelFound = false;        // find-level result ready
  bool waitingForDelay = true;    // delay gate closed
  bool firstElement = true;       // no element has reached the delay gate
  int64_t waitUntil = 0;          // tick time after which the delay gate opens
  double findMin = 0.0;
  double findMax = 0.0;
  double foundLevel = 0.0;
  double foundHysteresis = 0.0;
  uint64_t findStart = 0;   // tick time of the first find-level element
  uint64_t findWindow = 0;  // find-level window in ticks
  uint64_t findCount = 0;   // elements seen in find-level mode
  /// Band-limiting filter output as (tick time, value), for the module's low-pass node.
  std::deque<std::pair<uint64_t, double>> lowpassSamples;
  const double timeBase;             // seconds per tick
  TriggerSettings* const settings;   // not owned

  // The common frame of the kinds, public for the crossing state machines and element
  // loops that the kinds share.

  /// Seconds as ticks of this trigger's time base.
  int64_t ticks(double seconds) const;

  /// The delay gate: false while the element at t must be neither evaluated nor remembered.
  bool passDelayGate(tickType t);
  /// Holdoff for an element at t that qualifies: true when the trigger is reported, and
  /// then lastTriggerTime = triggerTime. A suppressed one counts in suppressedCount.
  bool passHoldoff(tickType t, tickType triggerTime);
  /// Find-level on the value v of the element at t, for the kinds that have a level.
  void findLevelStep(tickType t, double v);
  /// The kinds without a level only report that find-level is done: true when the
  /// element is used up by it.
  bool findLevelWithoutLevel();

  /// Check-first policy: appends unless the queue already holds more than maxQueued.
  void appendCheckFirst(TriggerEventQueue& queue, uint64_t maxQueued, uint32_t trigger) const;
  /// Stop-after policy: appends, then false when the event's loop must stop.
  bool appendStopAfter(TriggerEventQueue& queue, uint64_t maxQueued, uint32_t trigger) const;

  void addLowpassSample(tickType t, double value);
};

}  // namespace quelmar

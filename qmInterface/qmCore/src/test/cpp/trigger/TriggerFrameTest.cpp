// What every trigger kind shares: the delay gate, holdoff, both queue policies,
// find-level, the value getters and the reading of an event's records.
#include "qmAnalogTrigger.h"
#include "qmChangeTrigger.h"
#include "qmEventCountTrigger.h"
#include "qmTrackingEdgeTrigger.h"
#include "qmTrigger.h"
#include "QMException.h"
#include "SampleRecords.h"
#include "TestSupport.h"
#include "TriggerSettings.h"
#include "TriggerTestEvents.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace quelmar {
namespace {

using test::CounterFields;
using test::DemodFields;

// Seconds per tick passed to every trigger in this file, so a time of n us equals n ticks.
constexpr double kMicrosecondTicks = 1e-6;

std::vector<uint64_t> timesOf(const TriggerEventQueue& queue) {
  std::vector<uint64_t> times;
  for (const auto& e : queue) times.push_back(e.timestamp);
  return times;
}

/// Counter samples at the given times; event count mode 1 makes each one qualify.
std::vector<CounterFields> countersAt(const std::vector<uint64_t>& times) {
  // Counter 1 and trigger field 0 for each sample; only the times matter to these tests.
  std::vector<CounterFields> samples;
  for (uint64_t t : times) samples.push_back({t, 1, 0});
  return samples;
}

// The plain trigger reads doubles and counters alike without queueing anything, without setting
// fired and without storing low-pass samples, even in endless mode.
TEST(TriggerFrame, BaseTriggerNeverAppends) {
  TriggerSettings settings;
  settings.endless = true;
  qmTrigger trigger(kMicrosecondTicks, &settings);
  TriggerEventQueue queue;
  for (const auto& event : {test::doublesEvent({-1, 1, -1, 1}), test::counterEvent(countersAt({1, 2, 3}))}) {
    trigger.process(event->event(), queue, 100, 5);
  }
  EXPECT_TRUE(queue.empty());
  EXPECT_FALSE(trigger.fired);
  EXPECT_TRUE(trigger.lowpassSamples.empty());
}

// An event that declares no elements leaves the start-of-stream state alone: firstElement stays
// set, and with a negative delay the gate still waits for an element to set it.
TEST(TriggerFrame, EventWithoutElementsChangesNothing) {
  TriggerSettings settings;
  settings.eventCountMode = 1;
  settings.delay = -1.0;
  qmEventCountTrigger<CoreCounterSample> trigger(kMicrosecondTicks, &settings);
  TriggerEventQueue queue;
  auto event = test::counterEvent(countersAt({10, 20}));
  event->count(0);
  trigger.process(event->event(), queue, 100, 0);
  EXPECT_TRUE(queue.empty());
  EXPECT_TRUE(trigger.firstElement);
  EXPECT_TRUE(trigger.waitingForDelay);
}

// 0.5 s × 210e6 ticks/s = 105,000,000 ticks, so waitUntil becomes first + 105,000,000. The
// elements at first and at until are skipped. until + 1 becomes the first remembered value, and
// the rise from 3 to 4 at until + 2 is the only event.
TEST(TriggerFrame, DelayGateWaitsForTheNegativeDelay) {
  // -0.5 s at 210 MHz is 105,000,000 ticks; elements up to that time are neither
  // evaluated nor remembered, so the change trigger fires at the second one after it.
  TriggerSettings settings;
  settings.edge = 1;
  settings.delay = -0.5;
  qmChangeTrigger<double> trigger(1.0 / 210e6, &settings);
  TriggerEventQueue queue;
  const uint64_t first = 1000;
  const uint64_t until = first + 105000000;
  auto event = test::timedDoublesEvent({{first, 1}, {until, 2}, {until + 1, 3}, {until + 2, 4}});
  trigger.process(event->event(), queue, 100, 0);
  EXPECT_EQ(trigger.waitUntil, static_cast<int64_t>(until));
  EXPECT_FALSE(trigger.waitingForDelay);
  EXPECT_EQ(timesOf(queue), (std::vector<uint64_t>{until + 2}));
}

// A zero or positive delay opens the gate on the first element, so both samples are reported.
TEST(TriggerFrame, DelayGateOpensAtOnceWithoutNegativeDelay) {
  for (double delay : {0.0, 0.25}) {
    SCOPED_TRACE(delay);
    TriggerSettings settings;
    settings.eventCountMode = 1;
    settings.delay = delay;
    qmEventCountTrigger<CoreCounterSample> trigger(kMicrosecondTicks, &settings);
    TriggerEventQueue queue;
    trigger.process(test::counterEvent(countersAt({7, 8}))->event(), queue, 100, 0);
    EXPECT_EQ(timesOf(queue), (std::vector<uint64_t>{7, 8}));
    EXPECT_FALSE(trigger.waitingForDelay);
  }
}

// The count suppresses that many qualifying elements after each report. The time requires more
// than holdoffTime ticks since the last report, and both must hold. For example, count 1 with time
// 4e-6 s (4 ticks) reports 0; then 1 to 4 are too soon and 5 is reported.
TEST(TriggerFrame, HoldoffByCountAndTime) {
  struct Case {
    const char* name;
    uint64_t holdoffCount;
    double holdoffTime;  // seconds, at 1 us per tick
    std::vector<uint64_t> reported;
  };
  const std::vector<uint64_t> times{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const Case cases[] = {
      {"off", 0, 0.0, times},
      {"every second sample", 1, 0.0, {0, 2, 4, 6, 8, 10, 12}},
      {"two suppressed, third reported", 2, 0.0, {0, 3, 6, 9, 12}},
      {"time: more than 3 ticks after the last", 0, 3e-6, {0, 4, 8, 12}},
      {"count dominates", 5, 3e-6, {0, 6, 12}},
      {"time dominates", 1, 4e-6, {0, 5, 10}},
      {"negative time suppresses everything after the first", 0, -1e-6, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TriggerSettings settings;
    settings.eventCountMode = 1;
    settings.holdoffCount = c.holdoffCount;
    settings.holdoffTime = c.holdoffTime;
    qmEventCountTrigger<CoreCounterSample> trigger(kMicrosecondTicks, &settings);
    TriggerEventQueue queue;
    // maxQueued is 1000, far above 13, so the queue limit plays no part.
    trigger.process(test::counterEvent(countersAt(times))->event(), queue, 1000, 0);
    EXPECT_EQ(timesOf(queue), c.reported);
  }
}

// With count 2, samples 1 to 3 report 1 and suppress 2 and 3. Sample 4 is then reported, clears
// the count and becomes the last trigger time.
TEST(TriggerFrame, SuppressedCountRestartsAtEachReport) {
  TriggerSettings settings;
  settings.eventCountMode = 1;
  settings.holdoffCount = 2;
  qmEventCountTrigger<CoreCounterSample> trigger(kMicrosecondTicks, &settings);
  TriggerEventQueue queue;
  trigger.process(test::counterEvent(countersAt({1, 2, 3}))->event(), queue, 1000, 0);
  EXPECT_EQ(trigger.suppressedCount, 2u);
  trigger.process(test::counterEvent(countersAt({4}))->event(), queue, 1000, 0);
  EXPECT_EQ(trigger.suppressedCount, 0u);
  EXPECT_EQ(trigger.lastTriggerTime, 4u);
}

/// Values whose every second element crosses 0 upwards: six rising edges, 10 ticks apart.
std::vector<std::pair<uint64_t, double>> sixRisingEdges() {
  // Times 10 to 120 alternate -1 and +1, so the values rise through 0 at 20, 40, ..., 120.
  std::vector<std::pair<uint64_t, double>> records;
  for (uint64_t k = 0; k < 12; ++k) records.emplace_back(10 * (k + 1), k % 2 == 0 ? -1.0 : 1.0);
  return records;
}

// With maxQueued 3, the non-endless analog trigger appends while the queue holds at most 3 before
// the append, so an empty queue ends at 4, a queue of 3 at 4, and one of 4 stays at 4. Endless
// appends all six edges on top of whatever is queued.
TEST(TriggerFrame, CheckFirstAppendsWhileQueueHoldsAtMostMaxQueued) {
  struct Case {
    const char* name;
    bool endless;
    std::size_t queuedBefore;
    std::size_t queuedAfter;
  };
  const Case cases[] = {
      {"empty queue fills to maxQueued + 1", false, 0, 4},
      {"queue at maxQueued takes one more", false, 3, 4},
      {"queue beyond maxQueued takes none", false, 4, 4},
      {"endless takes all", true, 0, 6},
      {"endless beyond maxQueued", true, 10, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TriggerSettings settings;
    settings.edge = 1;
    settings.endless = c.endless;
    qmAnalogTrigger<double> trigger(kMicrosecondTicks, &settings);
    // The queue starts with queuedBefore default entries, so only its size matters.
    TriggerEventQueue queue(c.queuedBefore);
    trigger.process(test::timedDoublesEvent(sixRisingEdges())->event(), queue, 3, 0);
    EXPECT_EQ(queue.size(), c.queuedAfter);
    // The loop went on: every edge went through holdoff and was remembered.
    EXPECT_TRUE(trigger.fired);
    EXPECT_EQ(trigger.crossing.previousValue, 1.0);
  }
}

// Here the event count trigger stops reading the event once the queue holds maxQueued. A later
// event still appends its first qualifying element and stops. Endless mode appends all three
// samples, 7 in total.
TEST(TriggerFrame, StopAfterEndsTheEventOnceTheQueueIsFull) {
  TriggerSettings settings;
  settings.eventCountMode = 1;
  qmEventCountTrigger<CoreCounterSample> trigger(kMicrosecondTicks, &settings);
  TriggerEventQueue queue;
  trigger.process(test::counterEvent(countersAt({1, 2, 3, 4, 5, 6}))->event(), queue, 3, 0);
  EXPECT_EQ(timesOf(queue), (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_EQ(trigger.previousTime, 3u);  // the rest of the event was not looked at
  // The next event appends again at its first qualifying element, then stops.
  trigger.process(test::counterEvent(countersAt({7, 8}))->event(), queue, 3, 0);
  EXPECT_EQ(timesOf(queue), (std::vector<uint64_t>{1, 2, 3, 7}));

  settings.endless = true;
  trigger.process(test::counterEvent(countersAt({9, 10, 11}))->event(), queue, 3, 0);
  EXPECT_EQ(queue.size(), 7u);
}

// With maxQueued 1, the edges at 2 and 3 keep only 2; the next event still appends its rise at 4.
TEST(TriggerFrame, StopAfterWithOneQueuedKeepsTheFirstOfTwo) {
  TriggerSettings settings;
  settings.edge = 1;
  qmChangeTrigger<double> trigger(kMicrosecondTicks, &settings);
  TriggerEventQueue queue;
  trigger.process(test::timedDoublesEvent({{1, 0}, {2, 1}, {3, 2}})->event(), queue, 1, 0);
  EXPECT_EQ(timesOf(queue), (std::vector<uint64_t>{2}));
  trigger.process(test::timedDoublesEvent({{4, 5}, {5, 6}})->event(), queue, 1, 0);
  EXPECT_EQ(timesOf(queue), (std::vector<uint64_t>{2, 4}));
}

// The window is 100000 ticks, and a spread of exactly that many is not enough. The level is the
// midpoint of 1 and 3, which is 2. Hysteresis is 0.2 of the spread 2 for both edges and 0.1 of it
// for one edge. The tracking types report level 0 with the same hysteresis. adoptFoundLevel copies
// both into the settings, clears the search and returns false on a second call.
TEST(TriggerFrame, FindLevelOverTheWindow) {
  // Values 1 and 3, 0.1 s apart and one tick more (1 us per tick).
  struct Case {
    const char* name;
    int64_t edge;
    int64_t type;
    double level;
    double hysteresis;
  };
  const Case cases[] = {
      {"both edges", 3, 1, 2.0, 0.4},
      {"rising", 1, 1, 2.0, 0.2},
      {"falling", 2, 1, 2.0, 0.2},
      {"tracking edge type measures from the baseline", 3, 4, 0.0, 0.4},
      {"tracking pulse type", 1, 7, 0.0, 0.2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TriggerSettings settings;
    settings.edge = c.edge;
    settings.type = c.type;
    settings.findLevel = true;
    qmAnalogTrigger<double> trigger(kMicrosecondTicks, &settings);
    TriggerEventQueue queue;
    trigger.process(test::timedDoublesEvent({{0, 1.0}, {100000, 3.0}})->event(), queue, 10, 0);
    EXPECT_FALSE(trigger.levelFound) << "a spread of exactly the window is not enough";
    trigger.process(test::timedDoublesEvent({{100001, 2.0}})->event(), queue, 10, 0);
    EXPECT_TRUE(trigger.levelFound);
    EXPECT_DOUBLE_EQ(trigger.foundLevel, c.level);
    EXPECT_DOUBLE_EQ(trigger.foundHysteresis, c.hysteresis);
    // findCount counts all three elements, the two of the first event and the one of the second.
    EXPECT_EQ(trigger.findCount, 3u);
    EXPECT_EQ(trigger.findWindow, 100000u);
    EXPECT_TRUE(queue.empty());
    EXPECT_FALSE(trigger.crossing.hasPrevious) << "find-level skips the crossing state";
    // The owner adopts the result once: level and hysteresis, halves for its edges.
    ASSERT_TRUE(trigger.adoptFoundLevel());
    EXPECT_DOUBLE_EQ(settings.level, c.level);
    EXPECT_DOUBLE_EQ(settings.hysteresis, c.hysteresis);
    EXPECT_DOUBLE_EQ(settings.risingHysteresis, (c.edge & 1) != 0 ? -c.hysteresis : 0.0);
    EXPECT_DOUBLE_EQ(settings.fallingHysteresis, (c.edge & 2) != 0 ? c.hysteresis : 0.0);
    EXPECT_FALSE(settings.findLevel);
    EXPECT_FALSE(trigger.levelFound);
    EXPECT_EQ(trigger.findCount, 0u);
    EXPECT_FALSE(trigger.adoptFoundLevel());
  }
}

// The NaN moves neither minimum nor maximum, so the first window still finds 2. Clearing
// levelFound and findCount starts a new search: 10 and 20 span 200000 ticks, giving level 15 and
// hysteresis 0.2 × 10 = 2.
TEST(TriggerFrame, FindLevelRestartsWhenTheOwnerResetsTheCount) {
  TriggerSettings settings;
  settings.edge = 3;
  settings.type = 1;
  settings.findLevel = true;
  qmAnalogTrigger<double> trigger(kMicrosecondTicks, &settings);
  TriggerEventQueue queue;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  trigger.process(test::timedDoublesEvent({{0, 1}, {10, nan}, {200000, 3}})->event(), queue, 10, 0);
  EXPECT_DOUBLE_EQ(trigger.foundLevel, 2.0);  // NaN moved neither extreme
  trigger.levelFound = false;
  trigger.findCount = 0;
  trigger.process(test::timedDoublesEvent({{300000, 10}, {500000, 20}})->event(), queue, 10, 0);
  EXPECT_TRUE(trigger.levelFound);
  EXPECT_DOUBLE_EQ(trigger.foundLevel, 15.0);
  EXPECT_DOUBLE_EQ(trigger.foundHysteresis, 2.0);
}

// With no bandwidth set, the baseline equals each value, so the distance is 0 throughout and so
// are the level and the hysteresis.
TEST(TriggerFrame, FindLevelOnTrackingKindUsesTheDistanceFromTheBaseline) {
  // Without a filter the baseline is the value itself: the spread of x - b is 0.
  TriggerSettings settings;
  settings.edge = 3;
  settings.type = 4;
  settings.findLevel = true;
  settings.signalIndex = 0;
  qmTrackingEdgeTrigger<qmDemodSample> trigger(kMicrosecondTicks, &settings);
  TriggerEventQueue queue;
  trigger.process(test::demodEvent({{0, 1.0}, {200000, 3.0}})->event(), queue, 10, 0);
  EXPECT_TRUE(trigger.levelFound);
  EXPECT_EQ(trigger.foundLevel, 0.0);
  EXPECT_EQ(trigger.foundHysteresis, 0.0);
}

// The change trigger has no level, so the search only reports done with zeros, and its elements
// reach neither the crossing state nor the gate.
TEST(TriggerFrame, FindLevelOnKindsWithoutLevelOnlyReportsDone) {
  TriggerSettings settings;
  settings.edge = 3;
  settings.findLevel = true;
  qmChangeTrigger<double> trigger(kMicrosecondTicks, &settings);
  TriggerEventQueue queue;
  trigger.process(test::timedDoublesEvent({{1, 1}, {2, 5}, {3, 0}})->event(), queue, 10, 0);
  EXPECT_TRUE(trigger.levelFound);
  EXPECT_EQ(trigger.foundLevel, 0.0);
  EXPECT_EQ(trigger.foundHysteresis, 0.0);
  EXPECT_FALSE(trigger.hasPrevious);
  EXPECT_TRUE(trigger.firstElement) << "find-level elements never reach the delay gate";
  EXPECT_TRUE(queue.empty());
}

// Demodulator indices 0 to 8 map to x, y, radius hypot(3,4) = 5, atan2(y, x), frequency, phase,
// aux 0, aux 1 and dio. Impedance uses real, imaginary, magnitude, atan2(imag, real), frequency,
// phase, param0 and param1 for 0 to 7. Aux samples use 6 for ch0 and 7 for ch1.
TEST(TriggerFrame, ValueGetters) {
  qmDemodSample demod;
  demod.x = 3;
  demod.y = 4;
  demod.frequency = 1000;
  demod.phase = 0.5;
  demod.auxin0 = 7;
  demod.auxin1 = 8;
  demod.dio = 9;
  CoreImpedanceSample imp;
  imp.realz = -3;
  imp.imagz = 4;
  imp.frequency = 2000;
  imp.phase = 0.25;
  imp.param0 = 17;
  imp.param1 = 18;
  imp.drive = -1;
  imp.bias = -2;
  qmAuxInSample aux;
  aux.ch0 = 1.5;
  aux.ch1 = 2.5;
  struct Case {
    int64_t index;
    double demod;
    double impedance;
  };
  const Case cases[] = {
      {0, 3, -3}, {1, 4, 4}, {2, 5, 5}, {3, std::atan2(4.0, 3.0), std::atan2(4.0, -3.0)},
      {4, 1000, 2000}, {5, 0.5, 0.25}, {6, 7, 17}, {7, 8, 18},
  };
  TriggerSettings settings;
  qmTrigger trigger(kMicrosecondTicks, &settings);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    settings.signalIndex = c.index;
    EXPECT_DOUBLE_EQ(trigger.getDemodSampleValue(demod), c.demod);
    EXPECT_DOUBLE_EQ(trigger.getImpedanceSampleValue(imp), c.impedance);
  }
  settings.signalIndex = 8;
  EXPECT_EQ(trigger.getDemodSampleValue(demod), 9.0);
  settings.signalIndex = 6;
  EXPECT_EQ(trigger.getAuxInSampleValue(aux), 1.5);
  settings.signalIndex = 7;
  EXPECT_EQ(trigger.getAuxInSampleValue(aux), 2.5);
}

// Each getter throws on an index outside its own set: demodulator outside 0 to 8, impedance
// outside 0 to 7, and aux on any index shown other than 6 and 7.
TEST(TriggerFrame, ValueGettersRefuseOtherIndices) {
  TriggerSettings settings;
  qmTrigger trigger(kMicrosecondTicks, &settings);
  for (int64_t index : {-1, 9, 254}) {
    settings.signalIndex = index;
    test::expectThrowWith<QMAPIException>([&] { trigger.getDemodSampleValue(qmDemodSample{}); },
                                          "Illegal source for demodulator trigger.");
  }
  for (int64_t index : {-1, 8, 9}) {
    settings.signalIndex = index;
    test::expectThrowWith<QMAPIException>([&] { trigger.getImpedanceSampleValue(CoreImpedanceSample{}); },
                                          "Illegal source for impedance trigger.");
  }
  for (int64_t index : {0, 5, 8}) {
    settings.signalIndex = index;
    test::expectThrowWith<QMAPIException>([&] { trigger.getAuxInSampleValue(qmAuxInSample{}); },
                                          "Illegal source for auxin trigger.");
  }
}

// A getter that throws on the second event leaves the queue, the low-pass samples, the decimation
// counter and the previous crossing time from the first event exactly as they were.
TEST(TriggerFrame, GetterErrorLeavesQueueAndFilterAsTheyWere) {
  TriggerSettings settings;
  settings.edge = 1;
  settings.signalIndex = 0;
  settings.endless = true;
  qmAnalogTrigger<qmDemodSample> trigger(kMicrosecondTicks, &settings);
  TriggerEventQueue queue;
  trigger.process(test::demodEvent({{10, -1.0}, {20, 1.0}})->event(), queue, 10, 0);
  ASSERT_EQ(queue.size(), 1u);
  const auto lowpass = trigger.lowpassSamples.size();
  const auto counter = trigger.filter.decimationCounter;
  settings.signalIndex = 9;
  test::expectThrowWith<QMAPIException>(
      [&] { trigger.process(test::demodEvent({{30, -1.0}, {40, 1.0}})->event(), queue, 10, 0); },
      "Illegal source for demodulator trigger.");
  EXPECT_EQ(queue.size(), 1u);
  EXPECT_EQ(trigger.lowpassSamples.size(), lowpass);
  EXPECT_EQ(trigger.filter.decimationCounter, counter);
  EXPECT_EQ(trigger.crossing.previousTime, 20u);
}

TEST(TriggerFrame, UntimedValuesTakeTheCallersTimeAndTimedOnesTheirOwn) {
  struct Case {
    const char* name;
    std::unique_ptr<test::EventBuilder> event;
    std::vector<uint64_t> times;
  };
  Case cases[] = {
      // All elements share the caller's time: after the first trigger no time has
      // elapsed, so holdoff (more than 0 s) suppresses the rest of the event.
      {"double", test::doublesEvent({1, 2, 3}), {777}},
      {"integer", test::integersEvent({1, 2, 3}), {777}},
      {"timed double", test::timedDoublesEvent({{5, 1}, {6, 2}, {9, 3}}), {6, 9}},
      {"timed integer", test::timedIntegersEvent({{5, 1}, {6, 2}, {9, 3}}), {6, 9}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TriggerSettings settings;
    settings.edge = 1;
    qmChangeTrigger<double> doubles(kMicrosecondTicks, &settings);
    qmChangeTrigger<long long> integers(kMicrosecondTicks, &settings);
    // The name picks the instance whose value type matches the event.
    qmTrigger& trigger = (std::string(c.name).find("integer") != std::string::npos)
                             ? static_cast<qmTrigger&>(integers)
                             : static_cast<qmTrigger&>(doubles);
    TriggerEventQueue queue;
    // Untimed elements all take the caller's time 777; timed ones rise at 6 and 9. These value
    // types carry no trigger bits, so each event's trigger field is 0.
    trigger.process(c.event->event(), queue, 10, 777);
    EXPECT_EQ(timesOf(queue), c.times);
    for (const auto& e : queue) EXPECT_EQ(e.trigger, 0u);
  }
}

// A declared count of a million is not trusted, and only the records in the data bytes are read:
// three 16-byte records. Shortening the data by one byte drops the third record, so only 4 and 5
// are added.
TEST(TriggerFrame, ReadsOnlyTheRecordsTheEventCarries) {
  TriggerSettings settings;
  settings.eventCountMode = 1;
  settings.endless = true;
  qmEventCountTrigger<CoreCounterSample> trigger(kMicrosecondTicks, &settings);
  TriggerEventQueue queue;
  auto event = test::counterEvent(countersAt({1, 2, 3}));
  event->count(1000000);  // declares far more than its 48 bytes
  trigger.process(event->event(), queue, 10, 0);
  EXPECT_EQ(timesOf(queue), (std::vector<uint64_t>{1, 2, 3}));

  auto cut = test::counterEvent(countersAt({4, 5, 6}));
  cut->event().dataSize -= 1;  // the last record is incomplete
  trigger.process(cut->event(), queue, 10, 0);
  EXPECT_EQ(timesOf(queue), (std::vector<uint64_t>{1, 2, 3, 4, 5}));
}

TEST(TriggerFrame, LowpassSamplesKeepTheNewestMillion) {
  // Without a filter every value is a low-pass sample; nobody drains them here.
  TriggerSettings settings;
  qmAnalogTrigger<double> trigger(kMicrosecondTicks, &settings);
  TriggerEventQueue queue;
  // One event full of doubles, filled to the event data size; two of them exceed the low-pass
  // limit.
  const std::size_t perEvent = kQMEventDataSize / sizeof(double);
  std::vector<double> values(perEvent);
  for (std::size_t i = 0; i < perEvent; ++i) values[i] = static_cast<double>(i);
  auto event = test::doublesEvent(values);
  trigger.process(event->event(), queue, 10, 1);
  EXPECT_EQ(trigger.lowpassSamples.size(), perEvent);
  trigger.process(event->event(), queue, 10, 2);
  ASSERT_EQ(trigger.lowpassSamples.size(), qmTrigger::kMaxLowpassSamples);
  // The oldest samples go first: the front is the first event's element at index dropped, stamped
  // with the caller's time 1, and the back is the second event's last value, stamped 2.
  const std::size_t dropped = 2 * perEvent - qmTrigger::kMaxLowpassSamples;
  EXPECT_EQ(trigger.lowpassSamples.front().first, 1u);
  EXPECT_EQ(trigger.lowpassSamples.front().second, static_cast<double>(dropped));
  EXPECT_EQ(trigger.lowpassSamples.back().first, 2u);
  EXPECT_EQ(trigger.lowpassSamples.back().second, static_cast<double>(perEvent - 1));
}

}  // namespace
}  // namespace quelmar

// The kinds that compare each element with the previous one only: digital, hardware,
// change and event count.
#include "qmChangeTrigger.h"
#include "qmDigitalTrigger.h"
#include "qmEventCountTrigger.h"
#include "qmHWTrigger.h"
#include "SampleRecords.h"
#include "TriggerSettings.h"
#include "TriggerTestEvents.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quelmar {
namespace {

using test::CounterFields;
using test::DemodFields;

/// Element times 10, 20, 30, ...: the 1-based position of element k is its time / 10.
uint64_t timeOfElement(std::size_t position) { return 10 * position; }

// Reverses timeOfElement, so a queued timestamp of 50 reads as position 5.
std::vector<std::size_t> positionsOf(const TriggerEventQueue& queue) {
  std::vector<std::size_t> positions;
  for (const auto& e : queue) positions.push_back(e.timestamp / 10);
  return positions;
}

// The trigger field each queued event carries, in queue order.
std::vector<uint32_t> bitsOf(const TriggerEventQueue& queue) {
  std::vector<uint32_t> bits;
  for (const auto& e : queue) bits.push_back(e.trigger);
  return bits;
}

/// One event of the given bit values in the field a kind watches, for each instance.
enum class Carrier { Demod, Dio, Impedance, Counter, TriggerStream };

// The same values fill the records of every carrier, and only the requested carrier's event is
// returned. For demodulator and impedance records, inTrigger picks whether the values go into the
// trigger field or the dio field. Dio, counter and trigger stream records carry them in their
// single bits field; the counter value is fixed at 77.
std::unique_ptr<test::EventBuilder> bitsEvent(Carrier carrier, const std::vector<uint32_t>& values, bool inTrigger) {
  std::vector<DemodFields> samples;
  std::vector<std::pair<uint64_t, uint32_t>> dio;
  std::vector<CounterFields> counters;
  std::vector<test::TriggerStreamFields> stream;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const uint64_t t = timeOfElement(i + 1);
    DemodFields f;
    f.timestamp = t;
    // The field not watched carries a marker, so that reading the wrong one shows.
    f.dio = inTrigger ? 0x5A5A0000u : values[i];
    f.trigger = inTrigger ? values[i] : 0xA0000000u + static_cast<uint32_t>(i);
    samples.push_back(f);
    dio.emplace_back(t, values[i]);
    counters.push_back({t, 77, values[i]});
    stream.push_back({t, values[i]});
  }
  switch (carrier) {
    case Carrier::Demod: return test::demodEvent(samples);
    case Carrier::Impedance: return test::impedanceEvent(samples);
    case Carrier::Dio: return test::dioEvent(dio);
    case Carrier::Counter: return test::counterEvent(counters);
    case Carrier::TriggerStream: return test::triggerStreamEvent(stream);
  }
  // Reached only for a carrier value outside the enum.
  return nullptr;
}

// Every carrier other than demodulator and impedance gets the dio sample instance; the tests pass
// only those three carriers here.
std::unique_ptr<qmTrigger> digitalTrigger(Carrier carrier, TriggerSettings& s) {
  switch (carrier) {
    case Carrier::Demod: return std::make_unique<qmDigitalTrigger<qmDemodSample>>(1e-6, &s);
    case Carrier::Impedance: return std::make_unique<qmDigitalTrigger<CoreImpedanceSample>>(1e-6, &s);
    default: return std::make_unique<qmDigitalTrigger<qmDioSample>>(1e-6, &s);
  }
}

// The trigger stream carrier falls to the default, the CoreTriggerSample instance.
std::unique_ptr<qmTrigger> hardwareTrigger(Carrier carrier, TriggerSettings& s) {
  switch (carrier) {
    case Carrier::Demod: return std::make_unique<qmHWTrigger<qmDemodSample>>(1e-6, &s);
    case Carrier::Impedance: return std::make_unique<qmHWTrigger<CoreImpedanceSample>>(1e-6, &s);
    case Carrier::Counter: return std::make_unique<qmHWTrigger<CoreCounterSample>>(1e-6, &s);
    default: return std::make_unique<qmHWTrigger<CoreTriggerSample>>(1e-6, &s);
  }
}

// The bits under the mask are compared with the pattern under the mask. With mask 7 and pattern 5,
// the values 0,5,13,4,5 mask to 0,5,5,4,5. They start to match at 2 and 5 and stop at 4; 3 keeps
// matching, so it fires nothing. With mask 0 both sides are always 0, so nothing ever changes.
TEST(DigitalTrigger, PatternUnderMask) {
  struct Case {
    const char* name;
    int64_t edge;
    uint64_t bits;
    uint32_t mask;
    std::vector<uint32_t> values;
    std::vector<std::size_t> fired;
  };
  const Case cases[] = {
      {"rising: masked bits start to equal the pattern", 1, 5, 7, {0, 5, 13, 4, 5}, {2, 5}},
      {"falling: they stop equalling it", 2, 5, 7, {0, 5, 13, 4, 5}, {4}},
      {"both", 3, 5, 7, {0, 5, 13, 4, 5}, {2, 4, 5}},
      {"first element never fires", 3, 5, 7, {5, 5}, {}},
      {"mask 0: rising never fires", 1, 5, 0, {0, 5, 13, 4, 5}, {}},
      {"mask 0: falling never fires", 2, 5, 0, {0, 5, 13, 4, 5}, {}},
      {"pattern bits outside the mask are ignored", 1, 0xF5, 7, {0, 5, 0, 5}, {2, 4}},
  };
  for (Carrier carrier : {Carrier::Demod, Carrier::Dio, Carrier::Impedance}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(static_cast<int>(carrier));
      SCOPED_TRACE(c.name);
      TriggerSettings settings;
      settings.edge = c.edge;
      settings.bits = c.bits;
      settings.bitmask = c.mask;
      auto trigger = digitalTrigger(carrier, settings);
      TriggerEventQueue queue;
      trigger->process(bitsEvent(carrier, c.values, false)->event(), queue, 100, 0);
      EXPECT_EQ(positionsOf(queue), c.fired);
      for (std::size_t i = 0; i < queue.size(); ++i) {
        // Demodulator and impedance events copy the unwatched trigger field of the firing element,
        // so position 2 carries 0xA0000001. Dio events carry 0.
        const uint32_t expected = carrier == Carrier::Dio ? 0u : 0xA0000000u + static_cast<uint32_t>(c.fired[i] - 1);
        EXPECT_EQ(queue[i].trigger, expected);
      }
    }
  }
}

// hwTriggerIndex is a line mask, and an element counts as set only when all lines of the mask are
// high. With mask 4, the values 0,4,6,2,4 are set at 2, 3 and 5, so rising fires at 2 and 5 and
// falling at 4. A mask above bit 31 can never be met by 32-bit values.
TEST(HardwareTrigger, LinesUnderMask) {
  struct Case {
    const char* name;
    int64_t edge;
    int64_t mask;
    std::vector<uint32_t> values;
    std::vector<std::size_t> fired;
    std::vector<uint32_t> bits;  // unmasked values of the firing elements
  };
  const Case cases[] = {
      {"rising", 1, 4, {0, 4, 6, 2, 4}, {2, 5}, {4, 4}},
      {"falling", 2, 4, {0, 4, 6, 2, 4}, {4}, {2}},
      {"both", 3, 4, {0, 4, 6, 2, 4}, {2, 4, 5}, {4, 2, 4}},
      {"all lines of the mask must be set", 1, 6, {0, 4, 2, 6, 7}, {4}, {6}},
      {"mask 0 never fires", 3, 0, {0, 4, 6, 2, 4}, {}, {}},
      {"a mask beyond the 32 bits never fires", 3, int64_t{1} << 40, {0, 0xFFFFFFFF, 0}, {}, {}},
  };
  for (Carrier carrier : {Carrier::Demod, Carrier::Impedance, Carrier::Counter, Carrier::TriggerStream}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(static_cast<int>(carrier));
      SCOPED_TRACE(c.name);
      TriggerSettings settings;
      settings.edge = c.edge;
      settings.hwTriggerIndex = c.mask;
      auto trigger = hardwareTrigger(carrier, settings);
      TriggerEventQueue queue;
      // inTrigger is true, so demodulator and impedance records carry the values in their trigger
      // field and the marker in dio.
      trigger->process(bitsEvent(carrier, c.values, true)->event(), queue, 100, 0);
      EXPECT_EQ(positionsOf(queue), c.fired);
      EXPECT_EQ(bitsOf(queue), c.bits);
    }
  }
}

// Each value is compared with the previous one: 1,2,2,1,3 rises at 2 and 5 and falls at 4, and
// equal neighbours fire nothing. Any comparison with NaN is false, so a NaN on either side never
// fires.
TEST(ChangeTrigger, RisesAndFalls) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    int64_t edge;
    std::vector<double> values;
    std::vector<std::size_t> fired;
  };
  const Case cases[] = {
      {"rising", 1, {1, 2, 2, 1, 3}, {2, 5}},
      {"falling", 2, {1, 2, 2, 1, 3}, {4}},
      {"both", 3, {1, 2, 2, 1, 3}, {2, 4, 5}},
      {"equal values never fire", 3, {4, 4, 4}, {}},
      {"NaN on either side never fires", 3, {1, nan, 2, nan, 0}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TriggerSettings settings;
    settings.edge = c.edge;
    qmChangeTrigger<double> doubles(1e-6, &settings);
    qmChangeTrigger<long long> integers(1e-6, &settings);
    std::vector<std::pair<uint64_t, double>> timed;
    std::vector<std::pair<uint64_t, int64_t>> timedIntegers;
    for (std::size_t i = 0; i < c.values.size(); ++i) {
      timed.emplace_back(timeOfElement(i + 1), c.values[i]);
      // NaN has no integer form, so it becomes 0 here, and the integer run skips the NaN case
      // below.
      timedIntegers.emplace_back(timeOfElement(i + 1), std::isnan(c.values[i]) ? 0 : static_cast<int64_t>(c.values[i]));
    }
    TriggerEventQueue queue;
    doubles.process(test::timedDoublesEvent(timed)->event(), queue, 100, 0);
    EXPECT_EQ(positionsOf(queue), c.fired);
    if (std::string(c.name).find("NaN") == std::string::npos) {
      TriggerEventQueue integerQueue;
      integers.process(test::timedIntegersEvent(timedIntegers)->event(), integerQueue, 100, 0);
      EXPECT_EQ(positionsOf(integerQueue), c.fired);
    }
  }
}

// 2^60 + 1 needs 61 significant bits, more than a double's 53, so it converts to the same double
// as 2^60 and fires nothing. The fall to -2^60 is the only event, stamped with the caller's time 5
// because the values carry no times of their own.
TEST(ChangeTrigger, IntegersBeyondDoublePrecisionCompareAsDoubles) {
  TriggerSettings settings;
  settings.edge = 3;
  qmChangeTrigger<long long> trigger(1e-6, &settings);
  TriggerEventQueue queue;
  const int64_t big = int64_t{1} << 60;
  trigger.process(test::integersEvent({big, big + 1, -big})->event(), queue, 100, 5);
  ASSERT_EQ(queue.size(), 1u);  // big + 1 rounds to big as a double
  EXPECT_EQ(queue.front().timestamp, 5u);
}

// Mode 1 reports every sample; mode 2 reports a counter larger than the previous one, compared
// unsigned. So -2, -1 read as 0xFFFFFFFE, 0xFFFFFFFF and rise at 2; 0 is smaller and fires
// nothing; 1 rises at 4. In 5,-5,5, -5 is the larger value. Modes 0 and 3 report nothing.
TEST(EventCountTrigger, Modes) {
  struct Case {
    const char* name;
    int64_t mode;
    std::vector<int32_t> counters;
    std::vector<std::size_t> fired;
  };
  const Case cases[] = {
      {"mode 1: every sample", 1, {3, 3, 4, 4, 7}, {1, 2, 3, 4, 5}},
      {"mode 2: increments after the first", 2, {3, 3, 4, 4, 7}, {3, 5}},
      {"mode 2: a wrap to 0 does not fire, the next increase does", 2, {-2, -1, 0, 1}, {2, 4}},
      {"mode 2: counters compare unsigned", 2, {5, -5, 5}, {2}},
      {"mode 0 never fires", 0, {1, 2, 3}, {}},
      {"mode 3 never fires", 3, {1, 2, 3}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TriggerSettings settings;
    settings.eventCountMode = c.mode;
    qmEventCountTrigger<CoreCounterSample> trigger(1e-6, &settings);
    std::vector<CounterFields> samples;
    for (std::size_t i = 0; i < c.counters.size(); ++i) {
      samples.push_back({timeOfElement(i + 1), c.counters[i], 0x1000u + static_cast<uint32_t>(i)});
    }
    TriggerEventQueue queue;
    trigger.process(test::counterEvent(samples)->event(), queue, 100, 0);
    EXPECT_EQ(positionsOf(queue), c.fired);
    // Each event copies the third field of its sample, 0x1000 plus the element's index.
    for (const auto& e : queue) EXPECT_EQ(e.trigger, 0x1000u + (e.timestamp / 10 - 1));
  }
}

// At 1 us per tick, the -50 us delay is 50 ticks, so the first element at 10 sets the gate to 60.
// Elements up to and including 60 are skipped and not kept as the previous value. 70 arrives with
// no predecessor, 80 falls, which a rising-only trigger ignores, and 90 rises at position 9.
TEST(PlainTriggers, ElementsBehindTheDelayGateAreNotRemembered) {
  // 1 us per tick, delay -50 us: the gate opens after tick 10 + 50.
  TriggerSettings settings;
  settings.edge = 1;
  settings.delay = -50e-6;
  settings.bits = 1;
  settings.bitmask = 1;
  qmDigitalTrigger<qmDioSample> trigger(1e-6, &settings);
  TriggerEventQueue queue;
  // 0 at 10 sets the gate and 0 at 60 is still behind it: neither is remembered, so 1
  // at 70, the first element through the gate, has nothing to rise from.
  trigger.process(test::dioEvent({{10, 0}, {60, 0}, {70, 1}, {80, 0}, {90, 1}})->event(), queue, 100, 0);
  EXPECT_EQ(positionsOf(queue), (std::vector<std::size_t>{9}));
}

}  // namespace
}  // namespace quelmar

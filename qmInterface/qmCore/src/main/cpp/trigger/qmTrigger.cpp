/*
 * Holds the state and helpers that every trigger kind shares. These are a delay gate that drops
 * elements until a negative delay has passed, and a holdoff that thins out qualifying events.
 * There is also a find-level search that derives a level and hysteresis from 0.1 s of signal,
 * which adoptFoundLevel hands back to the settings. The rest are two queue append policies, a
 * bounded low-pass buffer, and the choice of a sample field by signalIndex. Kinds call
 * passDelayGate before evaluating an element and passHoldoff only for elements that qualify.
 */
#include "qmTrigger.h"

#include "QMClientException.h"
#include "SampleRecords.h"
#include "TimeTicks.h"
#include "TriggerSettings.h"

#include <boost/current_function.hpp>

#include <cmath>

namespace quelmar {

namespace {
/// Find-level looks at this much signal before it gives a first result.
constexpr double kFindLevelWindowSeconds = 0.1;

// Attaches the calling function, this file and the line to the exception; noreturn lets the
// switches below end at default without a return.
[[noreturn]] void throwIllegalSource(const char* message, const char* function, int line) {
  throwApiException(QMAPIException(message), function, __FILE__, line);
}
}  // namespace

qmTrigger::qmTrigger(double timeBase, TriggerSettings* settings) : timeBase(timeBase), settings(settings) {}

qmTrigger::~qmTrigger() = default;

// Resetting findCount makes a later find-level run open a new window instead of extending the old
// minimum and maximum.
bool qmTrigger::adoptFoundLevel() {
  if (!settings->findLevel || !levelFound) return false;
  levelFound = false;
  findCount = 0;
  settings->level = foundLevel;
  settings->setHysteresis(foundHysteresis);
  settings->findLevel = false;
  return true;
}

void qmTrigger::process(const QMEvent& /*event*/, TriggerEventQueue& /*queue*/, uint64_t /*maxQueued*/,
                        tickType /*timestamp*/) {}

int64_t qmTrigger::ticks(double seconds) const { return ticksFromSeconds(seconds, timeBase); }

// Only a negative delay holds elements back. If ticks gives 2000 for the delay and the first
// element is at t 10000, then waitUntil is 12000, elements up to 12000 are dropped, and 12001
// opens the gate. A delay of zero or more opens it at once.
bool qmTrigger::passDelayGate(tickType t) {
  if (!waitingForDelay) {
    return true;
  }
  if (firstElement) {
    firstElement = false;
    if (settings->delay < 0.0) {
      // Wraps like the device clock does: the gate compares signed differences.
      waitUntil = static_cast<int64_t>(t + static_cast<uint64_t>(ticks(-settings->delay)));
      return false;
    }
    waitingForDelay = false;
    return true;
  }
  // The signed difference keeps the comparison right when the tick counter has wrapped between the
  // first element and t.
  if (static_cast<int64_t>(t - static_cast<uint64_t>(waitUntil)) <= 0) {
    return false;
  }
  waitingForDelay = false;
  return true;
}

bool qmTrigger::passHoldoff(tickType t, tickType triggerTime) {
  if (fired) {
    // A negative holdoff time compares as a huge unsigned one: everything after the
    // first trigger stays suppressed, as the module documents.
    const uint64_t holdoffTicks = static_cast<uint64_t>(ticks(settings->holdoffTime));
    // Either rule suppresses. With holdoffCount 2, a holdoff of 100 ticks and a trigger at 0,
    // qualifying events at 50 and 500 are both suppressed by the count; an event at 600 is then
    // reported.
    if (suppressedCount < settings->holdoffCount || t - lastTriggerTime <= holdoffTicks) {
      ++suppressedCount;
      return false;
    }
  }
  fired = true;
  suppressedCount = 0;
  lastTriggerTime = triggerTime;
  return true;
}

// The first element opens the window and seeds the minimum and maximum, and later elements widen
// the range. Once the window has passed, every further element recomputes the result from the
// whole range so far. Example: with a minimum of -1 and a maximum of 3, edge 1 gives hysteresis
// 0.4 and level 1.0, while other edge values give hysteresis 0.8.
void qmTrigger::findLevelStep(tickType t, double v) {
  if (findCount == 0) {
    findMin = v;
    findMax = v;
    findStart = t;
    findWindow = static_cast<uint64_t>(ticks(kFindLevelWindowSeconds));
  } else {
    if (findMin > v) {
      findMin = v;
    }
    if (v > findMax) {
      findMax = v;
    }
    if (t - findStart > findWindow) {
      const int64_t edge = settings->edge;
      foundHysteresis = (findMax - findMin) * ((edge == 1 || edge == 2) ? 0.1 : 0.2);
      // The tracking kinds measure the level from their baseline.
      foundLevel = (settings->type == 4 || settings->type == 7) ? 0.0 : (findMax + findMin) * 0.5;
      levelFound = true;
    }
  }
  ++findCount;
}

// No range is gathered here: the first element marks find-level done, and adoptFoundLevel then
// writes whatever foundLevel and foundHysteresis hold.
bool qmTrigger::findLevelWithoutLevel() {
  if (!settings->findLevel) {
    return false;
  }
  levelFound = true;
  return true;
}

// The test uses <=, so with maxQueued 10 a queue of 10 still takes an 11th event. Every event
// carries lastTriggerTime, so this must follow a passHoldoff that returned true.
void qmTrigger::appendCheckFirst(TriggerEventQueue& queue, uint64_t maxQueued, uint32_t trigger) const {
  if (settings->endless || queue.size() <= maxQueued) {
    queue.push_back(TriggerEvent{lastTriggerTime, trigger});
  }
}

// Always appends; with maxQueued 3 the third append returns false and stops the loop, unless
// settings say endless.
bool qmTrigger::appendStopAfter(TriggerEventQueue& queue, uint64_t maxQueued, uint32_t trigger) const {
  queue.push_back(TriggerEvent{lastTriggerTime, trigger});
  return settings->endless || queue.size() < maxQueued;
}

// Dropping from the front keeps the newest kMaxLowpassSamples pairs when the owner does not drain
// the buffer.
void qmTrigger::addLowpassSample(tickType t, double value) {
  if (lowpassSamples.size() >= kMaxLowpassSamples) {
    lowpassSamples.pop_front();
  }
  lowpassSamples.emplace_back(t, value);
}

// Indices 2 and 3 derive the magnitude and the angle in radians from x and y; any index outside 0
// to 8 throws.
double qmTrigger::getDemodSampleValue(const qmDemodSample& sample) const {
  switch (settings->signalIndex) {
    case 0: return sample.x;
    case 1: return sample.y;
    case 2: return std::sqrt(sample.x * sample.x + sample.y * sample.y);
    case 3: return std::atan2(sample.y, sample.x);
    case 4: return sample.frequency;
    case 5: return sample.phase;
    case 6: return sample.auxin0;
    case 7: return sample.auxin1;
    case 8: return static_cast<double>(sample.dio);
    default: throwIllegalSource("Illegal source for demodulator trigger.", BOOST_CURRENT_FUNCTION, __LINE__);
  }
}

// Only indices 6 and 7 are valid here, the same indices that select the aux fields of a
// demodulator sample.
double qmTrigger::getAuxInSampleValue(const qmAuxInSample& sample) const {
  switch (settings->signalIndex) {
    case 6: return sample.ch0;
    case 7: return sample.ch1;
    default: throwIllegalSource("Illegal source for auxin trigger.", BOOST_CURRENT_FUNCTION, __LINE__);
  }
}

// Indices 2 and 3 derive the magnitude and angle of the complex impedance; any index outside 0 to
// 7 throws.
double qmTrigger::getImpedanceSampleValue(const CoreImpedanceSample& sample) const {
  switch (settings->signalIndex) {
    case 0: return sample.realz;
    case 1: return sample.imagz;
    case 2: return std::sqrt(sample.realz * sample.realz + sample.imagz * sample.imagz);
    case 3: return std::atan2(sample.imagz, sample.realz);
    case 4: return sample.frequency;
    case 5: return sample.phase;
    case 6: return sample.param0;
    case 7: return sample.param1;
    default: throwIllegalSource("Illegal source for impedance trigger.", BOOST_CURRENT_FUNCTION, __LINE__);
  }
}

}  // namespace quelmar

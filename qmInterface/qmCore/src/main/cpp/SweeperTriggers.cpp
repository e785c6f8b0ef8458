// Deciding from the streamed samples when a new point has taken effect: the new
// oscillator frequency in fast sweeps, trigger edges in AWG-driven sweeps.
#include "SweeperModuleImpl.h"

#include "QMClientException.h"
#include "QMEvent.h"
#include "QMLog.h"
#include "SweeperEventData.h"
#include "SweeperPlan.h"

#include <boost/algorithm/string/predicate.hpp>

#include <cmath>

namespace quelmar {
namespace impl {

namespace {

constexpr std::size_t kFrequencyOffset = 24;      // demodulator and impedance samples
constexpr std::size_t kSampleTriggerOffset = 44;  // demodulator and impedance samples
constexpr std::size_t kCounterTriggerOffset = 12;
constexpr std::size_t kValueOffset = 8;           // timestamped doubles
// The trigger word holds a step counter above these bits; armPointsFromTriggers compares it with
// the points armed so far.
constexpr unsigned kTriggerCounterShift = 18;

// The first record, from the front, whose field at offset lies within tolerance of
// target; false when even the last record does not (the change is not complete).
bool firstMatchingTimestamp(const QMEvent& event, std::size_t recordSize, std::size_t offset, double target,
                            double tolerance, uint64_t& timestamp) {
  const uint64_t n = carriedRecords(event, recordSize);
  const auto matches = [&](uint64_t i) {
    double value = 0;
    return readField(event, recordSize, i, offset, value) && std::fabs(target - value) < tolerance;
  };
  // The last record is checked first, so a value only passing through the target does not count.
  // For example, with target 1000, tolerance 0.5 and values 998, 1000.2 and 1000.1, the last
  // matches and the timestamp at offset 0 of record 1 is returned.
  if (n == 0 || !matches(n - 1)) return false;
  for (uint64_t i = 0; i < n; ++i) {
    if (matches(i)) return readField(event, recordSize, i, 0, timestamp);
  }
  return false;
}

// Reads the trigger word of one record; a read that fails leaves 0, which counts as no trigger.
uint32_t triggerOf(const QMEvent& event, uint64_t index) {
  uint32_t trigger = 0;
  const std::size_t size = sweepRecordSize(event.valueType);
  const std::size_t offset = event.valueType == QM_VALUE_COUNTER_SAMPLE ? kCounterTriggerOffset : kSampleTriggerOffset;
  readField(event, size, index, offset, trigger);
  return trigger;
}

}  // namespace

void SweeperModuleImpl::throwStructValueMissing() {
  QM_THROW(QMAPIException("QMEvent struct does not contain selected element."));
}

// Decides whether the event shows the oscillator at frequency and stores the first matching sample
// time in changeTimestamp. Demodulator and impedance samples compare the frequency field against
// harmonic times frequency, with a tolerance scaled the same way. For example, harmonic 2 at 1000
// looks for 2000 within twice the resolution. Uncontrolled channels never match, and timestamped
// doubles count only on the device's grid path.
bool SweeperModuleImpl::checkFrequencyChange(const QMEvent& event, uint64_t index, SweepDevice& entry,
                                             double frequency) {
  if (event.count == 0) return false;
  const std::size_t size = sweepRecordSize(event.valueType);
  switch (event.valueType) {
    case QM_VALUE_DEMOD_SAMPLE:
    case QM_VALUE_IMPEDANCE_SAMPLE: {
      const DemodInfo* demod = event.valueType == QM_VALUE_DEMOD_SAMPLE ? entry.demodAt(index)
                                                                        : entry.impedanceDemodAt(index);
      if (demod == nullptr || !demod->controlled) return false;
      const double harmonic = static_cast<double>(demod->harmonic);
      uint64_t timestamp = 0;
      if (!firstMatchingTimestamp(event, size, kFrequencyOffset, harmonic * frequency,
                                  entry.frequencyResolution * harmonic, timestamp)) {
        return false;
      }
      entry.changeTimestamp = timestamp;
      return true;
    }
    case QM_VALUE_DOUBLE_TS: {
      const std::string path = lowerCaseEventPath(event);
      if (!boost::algorithm::iequals(path, entry.gridPath)) return false;
      double last = 0;
      if (!readField(event, size, carriedRecords(event, size) - 1, kValueOffset, last)) return false;
      QM_LOG(logging::debug) << "Frequency value " << path << ": " << last;
      uint64_t timestamp = 0;
      if (!firstMatchingTimestamp(event, size, kValueOffset, frequency, entry.frequencyResolution, timestamp)) {
        return false;
      }
      entry.changeTimestamp = timestamp;
      QM_LOG(logging::debug) << "Found frequency change on oscillator " << path << " " << frequency;
      return true;
    }
    default: return false;
  }
}

// Arms points from trigger edges, in pointOrder. A sample whose masked bits are set after a sample
// whose bits were clear marks its point as set, and sampling starts after the settling time
// rounded up to device ticks. lastTriggerBits carries over between events, so an edge at an event
// boundary is still found. Events not newer than the last one handled are ignored.
bool SweeperModuleImpl::armPointsFromTriggers(double timeBase) {
  const QMEvent& event = *eventBuffer;
  const uint32_t type = event.valueType;
  if (type != QM_VALUE_DEMOD_SAMPLE && type != QM_VALUE_COUNTER_SAMPLE && type != QM_VALUE_IMPEDANCE_SAMPLE) {
    return false;
  }
  const std::size_t size = sweepRecordSize(type);
  const uint64_t n = carriedRecords(event, size);
  if (n == 0) return false;
  uint64_t last = 0;
  if (!readField(event, size, n - 1, 0, last)) throwStructValueMissing();
  if (last <= lastTriggerTimestamp) return false;
  // The smallest of the three per-point arrays bounds every index used below.
  const uint64_t points = std::min<uint64_t>(pointOrder.size(), std::min(setTimestamps.size(), pointSkipped.size()));
  if (armedPointCount >= points) QM_LOG(logging::status) << "Large trigger index " << armedPointCount;
  uint64_t expected = awgTriggerSweep ? armedPointCount : 0;
  bool armed = false;
  for (uint64_t i = 0; i < n; ++i) {
    const uint32_t trigger = triggerOf(event, i);
    if ((trigger & triggerMask) != 0) {
      const uint64_t counter = trigger >> kTriggerCounterShift;
      if (awgTriggerSweep && counter > expected) {
        // The AWG stepped without the stream showing the edges: those points are skipped.
        const uint64_t missed = counter - expected;
        // When the missed steps would run past the last point, the rest of this event is not
        // examined.
        if (armedPointCount + missed >= points) break;
        for (uint64_t j = armedPointCount; j < armedPointCount + missed; ++j) pointSkipped[pointOrder[j]] = 1;
        armedPointCount += missed;
      }
      if ((lastTriggerBits & triggerMask) == 0 && armedPointCount < points) {
        const uint64_t q = pointOrder[armedPointCount];
        uint64_t timestamp = 0;
        readField(event, size, i, 0, timestamp);
        if (q < setTimestamps.size() && q < nextTimestamps.size() && q < settlingTimes.size()) {
          setTimestamps[q] = timestamp;
          nextTimestamps[q] = timestamp + ticksRoundedUp(settlingTimes[q], timeBase);
        }
        ++armedPointCount;
        expected = awgTriggerSweep ? armedPointCount : 0;
        armed = true;
      }
    }
    lastTriggerBits = trigger;
  }
  lastTriggerTimestamp = last;
  return armed;
}

}  // namespace impl
}  // namespace quelmar

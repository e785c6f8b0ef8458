// Deciding from the streamed samples when a new point has taken effect: the first
// sample after a synchronised set, the new oscillator frequency in fast sweeps, and
// trigger edges in AWG-driven sweeps.
#include "SweeperModuleImpl.h"

#include "AppendSupport.h"
#include "QMClientException.h"
#include "QMEvent.h"
#include "QMLog.h"
#include "SampleRecords.h"
#include "SweeperEventData.h"
#include "SweeperNodePaths.h"
#include "SweeperPlan.h"
#include "TimeTicks.h"

#include <boost/algorithm/string/predicate.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <regex>

namespace quelmar {
namespace impl {

namespace {

// Field offsets in the records, the same in demodulator and impedance samples.
constexpr std::size_t kFrequencyOffset = offsetof(qmDemodSample, frequency);
// The worker's state machine reaches these methods while a point is being put into effect:
// handleEcho in the echo state, confirmGridPoint (directly, or through handleGridFeedback for
// oscillator paths) in the feedback state, and armPointsFromTriggers in the AWG-index state. Each
// one writes a point's set timestamp and its next timestamp (set time plus settling time in ticks)
// into m_schedule and increments armedPointCount. handleEcho and confirmGridPoint then move the
// state to settling. The trigger state in m_triggers carries from one event to the next, so an
// edge split across two events is still seen.
constexpr std::size_t kSampleTriggerOffset = offsetof(qmDemodSample, trigger);
// checkFrequencyChange and triggerOf use one offset for both value types, so they depend on these
// two records sharing a layout.
static_assert(offsetof(CoreImpedanceSample, frequency) == kFrequencyOffset &&
                  offsetof(CoreImpedanceSample, trigger) == kSampleTriggerOffset,
              "demodulator and impedance samples are read through the same offsets");
// Counter samples have their own layout; triggerOf chooses this offset by the event's value type.
constexpr std::size_t kCounterTriggerOffset = offsetof(CoreCounterSample, trigger);
// Timestamped doubles: the value follows the 64-bit timestamp.
constexpr std::size_t kValueOffset = sizeof(uint64_t);
// The trigger word carries the AWG's step counter from this bit up; the trigger
// lines the mask selects lie below it.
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
  // Example: target 1000, tolerance 0.5 and values 990, 1000.2, 1000.1. The last value matches,
  // and the scan from the front stops at index 1, whose timestamp (offset 0) is returned.
  if (n == 0 || !matches(n - 1)) return false;
  for (uint64_t i = 0; i < n; ++i) {
    if (matches(i)) return readField(event, recordSize, i, 0, timestamp);
  }
  return false;
}

uint32_t triggerOf(const QMEvent& event, uint64_t index) {
  uint32_t trigger = 0;
  const std::size_t size = sweepRecordSize(event.valueType);
  const std::size_t offset = event.valueType == QM_VALUE_COUNTER_SAMPLE ? kCounterTriggerOffset : kSampleTriggerOffset;
  readField(event, size, index, offset, trigger);
  return trigger;
}

// Used when the last record's timestamp cannot be read, which ends the trigger scan with an
// exception.
[[noreturn]] void throwStructValueMissing() {
  QM_THROW(QMAPIException("QMEvent struct does not contain selected element."));
}

}  // namespace

// The event's first timestamp becomes the set time of the current point. Here the settling time is
// truncated to ticks, whereas the feedback and trigger paths round it up.
void SweeperModuleImpl::handleEcho(const std::string& path, StatsIter_t entry, SweepDevice& device) {
  switch (m_intake.event->valueType) {
    case QM_VALUE_DOUBLE:
    case QM_VALUE_INTEGER:
    case QM_VALUE_SCOPE_WAVE_OLD:
    case QM_VALUE_BYTE_ARRAY:
    case QM_VALUE_TREE_CHANGE: return;  // no timestamp to take the set time from
    default: break;
  }
  uint64_t timestamp = 0;
  // An event with no timestamp leaves the state at echo, and the next event tries again.
  if (!firstTimestamp(*m_intake.event, timestamp)) return;
  const uint64_t point = m_schedule.currentPoint;
  m_schedule.setTimestamps[point] = timestamp;
  m_schedule.nextTimestamps[point] = timestamp + ticksTruncated(m_setup.plan.settlingTimes[point], device.timeBase);
  ++m_schedule.armedPointCount;
  m_schedule.state = SWEEP_STATE_SETTLING;
  // The same event goes on to settlePoints at once instead of waiting for the next one.
  settlePoints(path, entry, device);
}

// For samples, the target is scaled by the demodulator's harmonic: with harmonic 2, frequency 1000
// and resolution 0.01, it looks for 2000 within 0.02. Only controlled demodulators count. For
// timestamped doubles, only the device's grid path is considered, compared case-insensitively.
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
      // The last value is read only for the debug log below, but a failed read still counts as no
      // change.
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

// With two or more devices, every device that has a controlled demodulator or is TORVA must have
// seen its change before the point is armed. Otherwise this call only marks the given device and
// returns false. With one device, the first matching change arms the point.
bool SweeperModuleImpl::confirmGridPoint(const QMEvent& event, uint64_t channelIndex, SweepDevice& entry,
                                         double gridValue) {
  if (!checkFrequencyChange(event, channelIndex, entry, gridValue)) return false;
  if (m_devices.size() >= 2) {
    entry.frequencyChanged = true;
    for (const SweepDevice& other : m_devices) {
      const bool mustConfirm = other.hasControlledDemod || other.family == TORVA;
      if (mustConfirm && !other.frequencyChanged) return false;
    }
  }
  const uint64_t q = m_schedule.currentPoint;
  const std::vector<double>& settlingTimes = m_setup.plan.settlingTimes;
  if (q >= m_schedule.setTimestamps.size() || q >= m_schedule.nextTimestamps.size() || q >= settlingTimes.size()) {
    return false;
  }
  // The settling time counts from the latest change among all devices.
  uint64_t latest = 0;
  for (const SweepDevice& other : m_devices) latest = std::max(latest, other.changeTimestamp);
  m_schedule.setTimestamps[q] = latest;
  ++m_schedule.armedPointCount;
  m_schedule.nextTimestamps[q] = m_schedule.setTimestamps[q] + ticksRoundedUp(settlingTimes[q], entry.timeBase);
  m_schedule.state = SWEEP_STATE_SETTLING;
  return true;
}

void SweeperModuleImpl::handleGridFeedback(const std::string& path) {
  // Group 2 is the device id and group 3 is the oscillator number. The oscillator number is then
  // passed on as the channel index.
  static const std::regex oscillator("(/(dev[0-9]+)/oscs/([0-9]+)/)freq$", std::regex::icase);
  std::smatch match;
  if (!std::regex_match(path, match, oscillator) || m_devices.empty()) return;
  const std::string deviceId = match[2].str();
  const std::string digits = match[3].str();
  // The digit cap keeps std::stoull from throwing out_of_range on an overlong number.
  if (digits.size() > kMaxChannelDigits) return;
  const uint64_t osc = std::stoull(digits);
  std::size_t index = findDevice(deviceId);
  // An unknown device falls back to the first device.
  if (index == m_devices.size()) index = 0;
  const bool result = confirmGridPoint(*m_intake.event, osc, m_devices[index], m_gridFeedback.expectedValue);
  QM_LOG(logging::debug) << "Oscillator " << osc << " on device " << deviceId << " result " << (result ? 1 : 0);
}

// Example with mask 1 and lastBits 0: records with trigger bits 0, 1, 1, 0, 1 arm at records 1 and
// 4, so two points are armed. A record counts as an edge only when the record before it, possibly
// from the previous event, had none of the masked bits set.
bool SweeperModuleImpl::armPointsFromTriggers(double timeBase) {
  const QMEvent& event = *m_intake.event;
  const uint32_t type = event.valueType;
  if (type != QM_VALUE_DEMOD_SAMPLE && type != QM_VALUE_COUNTER_SAMPLE && type != QM_VALUE_IMPEDANCE_SAMPLE) {
    return false;
  }
  const std::size_t size = sweepRecordSize(type);
  const uint64_t n = carriedRecords(event, size);
  if (n == 0) return false;
  uint64_t last = 0;
  if (!readField(event, size, n - 1, 0, last)) throwStructValueMissing();
  // An event whose last timestamp is no later than the previous event's was already scanned, so it
  // is ignored.
  if (last <= m_triggers.lastTimestamp) return false;
  const SweepPlan& plan = m_setup.plan;
  SweepSchedule& schedule = m_schedule;
  // The smallest of the three sizes, so that indexing pointOrder and pointSkipped stays in range.
  const uint64_t points =
      std::min<uint64_t>(plan.pointOrder.size(), std::min(schedule.setTimestamps.size(), schedule.pointSkipped.size()));
  // This only logs; arming below stays capped by points.
  if (schedule.armedPointCount >= points) QM_LOG(logging::status) << "Large trigger index " << schedule.armedPointCount;
  // The step counter the AWG shows at the next edge when no edge was missed.
  uint64_t expected = awgTriggerSweep ? schedule.armedPointCount : 0;
  bool armed = false;
  for (uint64_t i = 0; i < n; ++i) {
    const uint32_t trigger = triggerOf(event, i);
    if ((trigger & triggerMask) != 0) {
      // A false result stops this event's scan, and lastBits keeps the trigger of the record
      // before.
      if (!skipMissedPoints(trigger >> kTriggerCounterShift, expected, points)) break;
      // A rising edge arms the next point of the measuring order.
      if ((m_triggers.lastBits & triggerMask) == 0 && schedule.armedPointCount < points) {
        const uint64_t q = plan.pointOrder[schedule.armedPointCount];
        uint64_t timestamp = 0;
        readField(event, size, i, 0, timestamp);
        if (q < schedule.setTimestamps.size() && q < schedule.nextTimestamps.size() && q < plan.settlingTimes.size()) {
          schedule.setTimestamps[q] = timestamp;
          schedule.nextTimestamps[q] = timestamp + ticksRoundedUp(plan.settlingTimes[q], timeBase);
        }
        ++schedule.armedPointCount;
        expected = awgTriggerSweep ? schedule.armedPointCount : 0;
        armed = true;
      }
    }
    m_triggers.lastBits = trigger;
  }
  // Updated even after an early stop, so the same event is not scanned again.
  m_triggers.lastTimestamp = last;
  return armed;
}

// Example: armed 3, counter 5, expected 3. Then missed is 2, pointOrder[3] and pointOrder[4] are
// marked skipped, and armed becomes 5. Without an AWG-driven trigger sweep, nothing is ever
// skipped.
bool SweeperModuleImpl::skipMissedPoints(uint64_t counter, uint64_t expected, uint64_t points) {
  if (!awgTriggerSweep || counter <= expected) return true;
  // The AWG stepped without the stream showing the edges: those points are skipped.
  const uint64_t missed = counter - expected;
  // There is no point left for the edge to arm, so the caller stops.
  if (m_schedule.armedPointCount + missed >= points) return false;
  for (uint64_t j = m_schedule.armedPointCount; j < m_schedule.armedPointCount + missed; ++j) {
    m_schedule.pointSkipped[m_setup.plan.pointOrder[j]] = 1;
  }
  m_schedule.armedPointCount += missed;
  return true;
}

}  // namespace impl
}  // namespace quelmar

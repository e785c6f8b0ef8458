#include "EventStatistics.h"

#include "AppendSupport.h"
#include "CoreVectorData.h"
#include "QMEvent.h"
#include "QMException.h"
#include "SampleRecords.h"
#include "ValueRecords.h"
#include "qmPwaWave.h"
#include "qmScopeWave.h"

#include <cmath>
#include <string>

namespace quelmar {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

void checkElementCount(int elementCount, int needed) {
  if (elementCount < needed) {
    QM_THROW(QMException("Statistics element count " + std::to_string(elementCount) + " < " +
                         std::to_string(needed) + " needed by the signal kind."));
  }
}

/// Welford's update; the order of the steps fixes the rounding of every sum.
void accumulate(StatAccumulator& a, double v) noexcept {
  a.count += 1;
  const double d = v - a.mean;
  a.mean += d / static_cast<double>(a.count);
  a.m2 += (v - a.mean) * d;
  a.sumOfSquares += v * v;
}

/// Phase of a taken sample. The jump test runs even without unwrapping, and
/// lastPhase keeps the raw value, so switching the offset in or out never changes
/// which samples count as wraps.
double trackPhase(EventStatisticsBase& s, double x, double y) noexcept {
  const double a = std::atan2(y, x);
  const double d = a - s.lastPhase;
  s.phaseOffset += (d < -kPi ? kTwoPi : 0.0) - (d > kPi ? kTwoPi : 0.0);
  s.lastPhase = a;
  return s.unwrapPhase ? a + s.phaseOffset : a;
}

/// Kinds that accumulate describe their records: the record size for an event
/// value type (0 when the type is not of this kind), whether such records start
/// with a timestamp, and the step that takes one record (false when it is skipped).
/// Kinds that take nothing have no Kind.
template <class T>
struct Kind {
  static constexpr bool kAccumulates = false;
  static constexpr int kElements = 1;
};

template <>
struct Kind<double> {
  static constexpr bool kAccumulates = true;
  static constexpr int kElements = 1;
  static std::size_t recordSize(uint32_t type) { return type == QM_VALUE_DOUBLE ? 8 : type == QM_VALUE_DOUBLE_TS ? 16 : 0; }
  static bool hasTimestamp(uint32_t type) { return type == QM_VALUE_DOUBLE_TS; }
  static bool take(EventStatisticsBase& s, const uint8_t* record, bool stamped) {
    const double v = readField<double>(record + (stamped ? 8 : 0));
    if (std::isnan(v)) {
      return false;
    }
    accumulate(s.elements[0], v);
    return true;
  }
};

template <>
struct Kind<long long> {
  static constexpr bool kAccumulates = true;
  static constexpr int kElements = 1;
  static std::size_t recordSize(uint32_t type) {
    return type == QM_VALUE_INTEGER ? 8 : type == QM_VALUE_INTEGER_TS ? 16 : 0;
  }
  static bool hasTimestamp(uint32_t type) { return type == QM_VALUE_INTEGER_TS; }
  static bool take(EventStatisticsBase& s, const uint8_t* record, bool stamped) {
    accumulate(s.elements[0], static_cast<double>(readField<int64_t>(record + (stamped ? 8 : 0))));
    return true;
  }
};

template <>
struct Kind<qmDemodSample> {
  static constexpr bool kAccumulates = true;
  static constexpr int kElements = 8;
  static std::size_t recordSize(uint32_t type) { return type == QM_VALUE_DEMOD_SAMPLE ? sizeof(qmDemodSample) : 0; }
  static bool hasTimestamp(uint32_t /*type*/) { return true; }
  static bool take(EventStatisticsBase& s, const uint8_t* record, bool /*stamped*/) {
    const auto sample = readField<qmDemodSample>(record);
    if (std::isnan(sample.x) || std::isnan(sample.y)) {
      return false;
    }
    auto& e = s.elements;
    accumulate(e[0], sample.x);
    accumulate(e[1], sample.y);
    accumulate(e[2], sample.frequency);
    accumulate(e[3], sample.phase);
    accumulate(e[4], std::sqrt(sample.x * sample.x + sample.y * sample.y));
    accumulate(e[5], trackPhase(s, sample.x, sample.y));
    accumulate(e[6], sample.auxin0);
    accumulate(e[7], sample.auxin1);
    return true;
  }
};

template <>
struct Kind<CoreImpedanceSample> {
  static constexpr bool kAccumulates = true;
  static constexpr int kElements = 11;
  static std::size_t recordSize(uint32_t type) {
    return type == QM_VALUE_IMPEDANCE_SAMPLE ? sizeof(CoreImpedanceSample) : 0;
  }
  static bool hasTimestamp(uint32_t /*type*/) { return true; }
  static bool take(EventStatisticsBase& s, const uint8_t* record, bool /*stamped*/) {
    const auto sample = readField<CoreImpedanceSample>(record);
    if (std::isnan(sample.realz) || std::isnan(sample.imagz)) {
      return false;
    }
    auto& e = s.elements;
    accumulate(e[0], sample.realz);
    accumulate(e[1], sample.imagz);
    accumulate(e[2], sample.frequency);
    accumulate(e[3], sample.phase);
    accumulate(e[4], std::sqrt(sample.realz * sample.realz + sample.imagz * sample.imagz));
    accumulate(e[5], trackPhase(s, sample.realz, sample.imagz));
    accumulate(e[6], sample.param0);
    accumulate(e[7], sample.param1);
    accumulate(e[8], sample.drive);
    accumulate(e[9], sample.bias);
    // The flags are status bits, not a measurement: the point keeps every bit any sample raised.
    e[10].count |= sample.flags;
    return true;
  }
};

template <>
struct Kind<qmAuxInSample> {
  static constexpr bool kAccumulates = true;
  static constexpr int kElements = 2;
  static std::size_t recordSize(uint32_t type) { return type == QM_VALUE_AUXIN_SAMPLE ? sizeof(qmAuxInSample) : 0; }
  static bool hasTimestamp(uint32_t /*type*/) { return true; }
  static bool take(EventStatisticsBase& s, const uint8_t* record, bool /*stamped*/) {
    const auto sample = readField<qmAuxInSample>(record);
    accumulate(s.elements[0], sample.ch0);
    accumulate(s.elements[1], sample.ch1);
    return true;
  }
};

template <>
struct Kind<CoreCounterSample> {
  static constexpr bool kAccumulates = true;
  static constexpr int kElements = 1;
  static std::size_t recordSize(uint32_t type) {
    return type == QM_VALUE_COUNTER_SAMPLE ? sizeof(CoreCounterSample) : 0;
  }
  static bool hasTimestamp(uint32_t /*type*/) { return true; }
  static bool take(EventStatisticsBase& s, const uint8_t* record, bool /*stamped*/) {
    accumulate(s.elements[0], static_cast<double>(readField<CoreCounterSample>(record).counter));
    return true;
  }
};

/// The frame shared by every accumulating kind. Completion is tested before each
/// record, so the record at which it is seen stays for the next point. Untimestamped
/// values count only once the statistics have seen (through the run loop's copy of the
/// demodulator time) data newer than the point's start.
template <class K>
bool processRecords(EventStatisticsBase& s, const QMEvent& event, uint64_t startTimestamp, uint64_t sampleCount) {
  const std::size_t size = K::recordSize(event.valueType);
  if (size == 0) {
    return false;  // another kind's layout: reading it as ours would take garbage
  }
  const bool stamped = K::hasTimestamp(event.valueType);
  const uint8_t* data = eventBytes(event).data;
  const uint64_t records = completeRecords(event, size);
  for (uint64_t i = s.position; i < records; ++i) {
    if (s.elements[0].count >= sampleCount) {
      s.position = i;
      return true;
    }
    const uint8_t* record = data + i * size;
    if (stamped) {
      const uint64_t timestamp = readField<uint64_t>(record);
      if (timestamp > startTimestamp && K::take(s, record, true)) {
        s.lastTimestamp = timestamp;
      }
    } else if (s.lastTimestamp > startTimestamp) {
      K::take(s, record, false);
    }
  }
  // Samples before the point's start still tell the run loop how far the device has got.
  if (stamped && s.position < records) {
    const uint64_t timestamp = readField<uint64_t>(data + s.position * size);
    if (timestamp > s.lastTimestamp) {
      s.lastTimestamp = timestamp;
    }
  }
  return false;
}

}  // namespace

EventStatisticsBase::EventStatisticsBase(bool timestamped_, int elementCount)
    : EventStatisticsBase(timestamped_, elementCount, 0, 0, false) {}

EventStatisticsBase::EventStatisticsBase(bool timestamped_, int elementCount, uint64_t deviceIndex_,
                                         uint64_t signalIndex_, bool unwrapPhase_)
    : timestamped(timestamped_), unwrapPhase(unwrapPhase_), deviceIndex(deviceIndex_), signalIndex(signalIndex_) {
  checkElementCount(elementCount, 1);
  elements.resize(static_cast<std::size_t>(elementCount));
}

EventStatisticsBase::~EventStatisticsBase() = default;

bool EventStatisticsBase::processEvent(const QMEvent& /*event*/, uint64_t /*startTimestamp*/,
                                       uint64_t /*sampleCount*/) {
  return false;
}

void EventStatisticsBase::resetPoint() noexcept {
  for (auto& element : elements) {
    element = StatAccumulator{};
  }
  phaseOffset = 0.0;
}

template <class T>
EventStatistics<T>::EventStatistics(bool timestamped_, int elementCount)
    : EventStatistics(timestamped_, elementCount, 0, 0, false) {}

template <class T>
EventStatistics<T>::EventStatistics(bool timestamped_, int elementCount, uint64_t deviceIndex_, uint64_t signalIndex_,
                                    bool unwrapPhase_)
    : EventStatisticsBase(timestamped_, elementCount, deviceIndex_, signalIndex_, unwrapPhase_) {
  checkElementCount(elementCount, Kind<T>::kElements);
}

template <class T>
bool EventStatistics<T>::processEvent(const QMEvent& event, uint64_t startTimestamp, uint64_t sampleCount) {
  if constexpr (Kind<T>::kAccumulates) {
    return processRecords<Kind<T>>(*this, event, startTimestamp, sampleCount);
  } else {
    return EventStatisticsBase::processEvent(event, startTimestamp, sampleCount);
  }
}

template class EventStatistics<double>;
template class EventStatistics<long long>;
template class EventStatistics<qmDemodSample>;
template class EventStatistics<CoreImpedanceSample>;
template class EventStatistics<qmAuxInSample>;
template class EventStatistics<CoreCounterSample>;
template class EventStatistics<qmScopeWave>;
template class EventStatistics<qmDioSample>;
template class EventStatistics<qmPwaWave>;
template class EventStatistics<std::string>;
template class EventStatistics<CoreString>;
template class EventStatistics<qmTreeChanged>;
template class EventStatistics<CoreAsyncReply>;
template class EventStatistics<CoreVectorData>;

}  // namespace quelmar

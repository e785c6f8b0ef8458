#include "EventStatistics.h"

#include "AppendSupport.h"
#include "CoreVectorData.h"
#include "QMEvent.h"
#include "QMException.h"
#include "SampleRecords.h"
#include "ValueRecords.h"
#include "ValueTypeTable.h"
#include "qmPwaWave.h"
#include "qmScopeWave.h"

#include <cmath>
#include <string>
#include <type_traits>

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

/// The statistics kind of a node record type. Scalars accumulate as plain numbers;
/// complex values and trigger samples have no statistics (void).
template <class Record>
struct StatisticsKindOf {
  using type = Record;
};
template <>
struct StatisticsKindOf<CoreDouble> {
  using type = double;
};
template <>
struct StatisticsKindOf<CoreInteger> {
  using type = long long;
};
template <>
struct StatisticsKindOf<CoreComplex> {
  using type = void;
};
template <>
struct StatisticsKindOf<CoreTriggerSample> {
  using type = void;
};
template <class Record>
using StatisticsKind = typename StatisticsKindOf<Record>::type;

/// What a statistics kind does with its records: how many accumulators it fills,
/// whether it keeps its device and channel, and the step that takes one record
/// (false when it is skipped). Where the records lie in an event is the value-type
/// table's business. Kinds that take nothing keep the defaults.
template <class T>
struct Kind {
  static constexpr bool kAccumulates = false;
  static constexpr int kElements = 1;
  static constexpr bool kKeepsChannel = false;
};

template <int Elements, bool KeepsChannel = false>
struct Accumulating {
  static constexpr bool kAccumulates = true;
  static constexpr int kElements = Elements;
  static constexpr bool kKeepsChannel = KeepsChannel;
};

template <>
struct Kind<double> : Accumulating<1> {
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
struct Kind<long long> : Accumulating<1> {
  static bool take(EventStatisticsBase& s, const uint8_t* record, bool stamped) {
    accumulate(s.elements[0], static_cast<double>(readField<int64_t>(record + (stamped ? 8 : 0))));
    return true;
  }
};

template <>
struct Kind<qmDemodSample> : Accumulating<8, true> {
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
struct Kind<CoreImpedanceSample> : Accumulating<11, true> {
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
struct Kind<qmAuxInSample> : Accumulating<2> {
  static bool take(EventStatisticsBase& s, const uint8_t* record, bool /*stamped*/) {
    const auto sample = readField<qmAuxInSample>(record);
    accumulate(s.elements[0], sample.ch0);
    accumulate(s.elements[1], sample.ch1);
    return true;
  }
};

template <>
struct Kind<CoreCounterSample> : Accumulating<1> {
  static bool take(EventStatisticsBase& s, const uint8_t* record, bool /*stamped*/) {
    accumulate(s.elements[0], static_cast<double>(readField<CoreCounterSample>(record).counter));
    return true;
  }
};

/// Where the records of an event lie, read from its value type's row.
struct RecordLayout {
  std::size_t size = 0;  // 0: the records are not of the kind asked for
  bool stamped = false;
};

/// The layout of valueType's records when they belong to statistics kind T. The
/// current level's record types serve every level: the API level only changes the
/// record type of time-stamped byte arrays, and no kind accumulates those.
template <class T>
RecordLayout layoutFor(uint32_t valueType) {
  RecordLayout layout;
  visitValueType(valueType, [&layout](auto record, const ValueTypeRow& row) {
    if constexpr (std::is_same_v<StatisticsKind<typename decltype(record)::type>, T>) {
      layout = RecordLayout{row.wireSize, row.timestamped};
    }
  });
  return layout;
}

/// The frame shared by every accumulating kind. Completion is tested before each
/// record, so the record at which it is seen stays for the next point. Untimestamped
/// values count only once the statistics have seen (through the run loop's copy of the
/// demodulator time) data newer than the point's start.
template <class T>
bool processRecords(EventStatisticsBase& s, const QMEvent& event, uint64_t startTimestamp, uint64_t sampleCount) {
  using K = Kind<T>;
  const RecordLayout layout = layoutFor<T>(event.valueType);
  const std::size_t size = layout.size;
  if (size == 0) {
    return false;  // another kind's layout: reading it as ours would take garbage
  }
  const bool stamped = layout.stamped;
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
    return processRecords<T>(*this, event, startTimestamp, sampleCount);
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

std::shared_ptr<EventStatisticsBase> makeEventStatisticsFor(uint32_t valueType, int32_t apiLevel, uint64_t deviceIndex,
                                                            uint64_t signalIndex, bool unwrapPhase) {
  std::shared_ptr<EventStatisticsBase> statistics;
  const auto level = static_cast<QMAPIVersion_enum>(apiLevel);
  visitValueType(valueType, level, [&](auto record, const ValueTypeRow& row) {
    using T = StatisticsKind<typename decltype(record)::type>;
    if constexpr (std::is_void_v<T>) {
      return;
    } else if constexpr (Kind<T>::kKeepsChannel) {
      statistics = makeEventStatistics<T>(row.timestamped, Kind<T>::kElements, deviceIndex, signalIndex, unwrapPhase);
    } else {
      statistics = makeEventStatistics<T>(row.timestamped, Kind<T>::kElements);
    }
  });
  return statistics;
}

std::size_t accumulatedRecordSize(uint32_t valueType) {
  std::size_t size = 0;
  visitValueType(valueType, [&size](auto record, const ValueTypeRow& row) {
    if constexpr (Kind<StatisticsKind<typename decltype(record)::type>>::kAccumulates) {
      size = row.wireSize;
    }
  });
  return size;
}

}  // namespace quelmar

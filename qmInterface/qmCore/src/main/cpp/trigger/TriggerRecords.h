#pragma once
// How the triggers read the records of an event, per sample type: each record's time,
// the record itself and its trigger bits, and the value or bits each kind compares.
// Only the records the event carries are read: its valid bytes bound its declared count.
#include "AppendSupport.h"
#include "QMEvent.h"
#include "SampleRecords.h"
#include "WireRecordReaders.h"
#include "qmTrigger.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace quelmar {

template <class T>
struct TriggerElement {
  tickType time;
  T record;
  uint32_t trigger;  // copied into the TriggerEvent; 0 for kinds without trigger bits
};

template <class T>
struct TriggerRecordReader;

/// Plain numbers: untimed 8-byte values stamped with the caller's time, or 16-byte
/// (timestamp, value) records that carry their own (value types 32 and 33).
template <class V, uint32_t TimedCode>
struct NumberRecordReader {
  static std::size_t wireSize(uint32_t valueType) { return valueType == TimedCode ? 16 : 8; }
  static TriggerElement<V> read(const uint8_t* r, uint32_t valueType, tickType callTime) {
    if (valueType == TimedCode) {
      return {readField<uint64_t>(r), readField<V>(r + 8), 0};
    }
    return {callTime, readField<V>(r), 0};
  }
};

template <>
struct TriggerRecordReader<double> : NumberRecordReader<double, QM_VALUE_DOUBLE_TS> {};
template <>
struct TriggerRecordReader<long long> : NumberRecordReader<long long, QM_VALUE_INTEGER_TS> {};

/// Records laid out on the wire exactly as in memory (their layout is pinned in SampleRecords.h).
template <class T, bool HasTriggerBits>
struct WholeRecordReader {
  static_assert(std::is_trivially_copyable_v<T>, "samples are read byte for byte");
  static std::size_t wireSize(uint32_t /*valueType*/) { return sizeof(T); }
  static TriggerElement<T> read(const uint8_t* r, uint32_t /*valueType*/, tickType /*callTime*/) {
    TriggerElement<T> element{};
    std::memcpy(&element.record, r, sizeof(T));
    element.time = element.record.timestamp;
    if constexpr (HasTriggerBits) {
      element.trigger = element.record.trigger;
    }
    return element;
  }
};

template <>
struct TriggerRecordReader<qmDemodSample> : WholeRecordReader<qmDemodSample, true> {};
template <>
struct TriggerRecordReader<qmAuxInSample> : WholeRecordReader<qmAuxInSample, false> {};
template <>
struct TriggerRecordReader<CoreImpedanceSample> : WholeRecordReader<CoreImpedanceSample, true> {};
template <>
struct TriggerRecordReader<CoreCounterSample> : WholeRecordReader<CoreCounterSample, true> {};

template <>
struct TriggerRecordReader<qmDioSample> {
  static std::size_t wireSize(uint32_t /*valueType*/) { return kDioWireSize; }
  static TriggerElement<qmDioSample> read(const uint8_t* r, uint32_t /*valueType*/, tickType /*callTime*/) {
    const qmDioSample sample = readDioRecord(r);
    return {sample.timestamp, sample, 0};
  }
};

template <>
struct TriggerRecordReader<CoreTriggerSample> {
  static std::size_t wireSize(uint32_t /*valueType*/) { return kTriggerWireSize; }
  static TriggerElement<CoreTriggerSample> read(const uint8_t* r, uint32_t /*valueType*/, tickType /*callTime*/) {
    const CoreTriggerSample sample = readTriggerRecord(r);
    return {sample.timeStamp, sample, sample.trigger};
  }
};

/// Calls f(element) for each record the event carries, in order, until f returns false.
template <class T, class F>
void forEachTriggerElement(const QMEvent& event, tickType callTime, F&& f) {
  using Reader = TriggerRecordReader<T>;
  const std::size_t size = Reader::wireSize(event.valueType);
  const std::size_t n = completeRecords(event, size);
  const uint8_t* data = eventBytes(event).data;
  for (std::size_t i = 0; i < n; ++i) {
    if (!f(Reader::read(data + i * size, event.valueType, callTime))) {
      return;
    }
  }
}

// The value the level-based kinds compare with their level.
inline double triggerValue(const qmTrigger& /*trigger*/, double value) { return value; }
inline double triggerValue(const qmTrigger& /*trigger*/, long long value) { return static_cast<double>(value); }
inline double triggerValue(const qmTrigger& trigger, const qmDemodSample& s) { return trigger.getDemodSampleValue(s); }
inline double triggerValue(const qmTrigger& trigger, const qmAuxInSample& s) { return trigger.getAuxInSampleValue(s); }
inline double triggerValue(const qmTrigger& trigger, const CoreImpedanceSample& s) {
  return trigger.getImpedanceSampleValue(s);
}

// The bit field the digital kind watches.
inline uint32_t digitalBits(const qmDemodSample& s) { return s.dio; }
inline uint32_t digitalBits(const qmDioSample& s) { return s.bits; }
inline uint32_t digitalBits(const CoreImpedanceSample& s) { return s.flags; }

}  // namespace quelmar

#pragma once
// Test helper: server events of every sample kind a trigger reads, written field by
// field in the wire layout, independently of how the triggers read them.
#include "EventBuilder.h"
#include "LittleEndianWriter.h"
#include "QMEvent.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quelmar {
namespace test {

/// The fields of a demodulator or impedance sample that the triggers read.
struct DemodFields {
  uint64_t timestamp = 0;
  double x = 0.0;
  double y = 0.0;
  double frequency = 0.0;
  double phase = 0.0;
  uint32_t dio = 0;  // the impedance sample's flags
  uint32_t trigger = 0;
  double auxin0 = 0.0;  // the impedance sample's param0
  double auxin1 = 0.0;  // the impedance sample's param1
};

struct CounterFields {
  uint64_t timestamp = 0;
  int32_t counter = 0;
  uint32_t trigger = 0;
};

/// A trigger sample: only the time and the trigger field vary in the tests.
struct TriggerStreamFields {
  uint64_t timestamp = 0;
  uint32_t trigger = 0;
};

inline std::unique_ptr<EventBuilder> eventFrom(uint32_t valueType, const LittleEndianWriter& records, uint32_t count) {
  auto e = std::make_unique<EventBuilder>(valueType, "/dev1/trigger/source", count);
  e->bytes(std::string(records.bytes().begin(), records.bytes().end()));
  return e;
}

/// Untimed values (value type 1).
inline std::unique_ptr<EventBuilder> doublesEvent(const std::vector<double>& values) {
  LittleEndianWriter w;
  for (double v : values) w.f64(v);
  return eventFrom(QM_VALUE_DOUBLE, w, static_cast<uint32_t>(values.size()));
}

/// (timestamp, value) records (value type 32).
inline std::unique_ptr<EventBuilder> timedDoublesEvent(const std::vector<std::pair<uint64_t, double>>& records) {
  LittleEndianWriter w;
  for (const auto& r : records) w.u64(r.first).f64(r.second);
  return eventFrom(QM_VALUE_DOUBLE_TS, w, static_cast<uint32_t>(records.size()));
}

/// Untimed integers (value type 2).
inline std::unique_ptr<EventBuilder> integersEvent(const std::vector<int64_t>& values) {
  LittleEndianWriter w;
  for (int64_t v : values) w.u64(static_cast<uint64_t>(v));
  return eventFrom(QM_VALUE_INTEGER, w, static_cast<uint32_t>(values.size()));
}

/// (timestamp, integer) records (value type 33).
inline std::unique_ptr<EventBuilder> timedIntegersEvent(const std::vector<std::pair<uint64_t, int64_t>>& records) {
  LittleEndianWriter w;
  for (const auto& r : records) w.u64(r.first).u64(static_cast<uint64_t>(r.second));
  return eventFrom(QM_VALUE_INTEGER_TS, w, static_cast<uint32_t>(records.size()));
}

inline std::unique_ptr<EventBuilder> demodEvent(const std::vector<DemodFields>& samples) {
  LittleEndianWriter w;
  for (const auto& s : samples) {
    w.u64(s.timestamp).f64(s.x).f64(s.y).f64(s.frequency).f64(s.phase).u32(s.dio).u32(s.trigger);
    w.f64(s.auxin0).f64(s.auxin1);
  }
  return eventFrom(QM_VALUE_DEMOD_SAMPLE, w, static_cast<uint32_t>(samples.size()));
}

/// Impedance samples: realz, imagz from x, y; flags from dio; param0/1 from auxin0/1;
/// drive and bias marked so that a reader taking them shows.
inline std::unique_ptr<EventBuilder> impedanceEvent(const std::vector<DemodFields>& samples) {
  LittleEndianWriter w;
  for (const auto& s : samples) {
    w.u64(s.timestamp).f64(s.x).f64(s.y).f64(s.frequency).f64(s.phase).u32(s.dio).u32(s.trigger);
    w.f64(s.auxin0).f64(s.auxin1).f64(-999.0).f64(-998.0);
  }
  return eventFrom(QM_VALUE_IMPEDANCE_SAMPLE, w, static_cast<uint32_t>(samples.size()));
}

/// Aux-input samples (timestamp, ch0, ch1).
inline std::unique_ptr<EventBuilder> auxInEvent(const std::vector<DemodFields>& samples) {
  LittleEndianWriter w;
  for (const auto& s : samples) w.u64(s.timestamp).f64(s.auxin0).f64(s.auxin1);
  return eventFrom(QM_VALUE_AUXIN_SAMPLE, w, static_cast<uint32_t>(samples.size()));
}

/// DIO samples (timestamp, bits, 4 unused bytes).
inline std::unique_ptr<EventBuilder> dioEvent(const std::vector<std::pair<uint64_t, uint32_t>>& samples) {
  LittleEndianWriter w;
  for (const auto& s : samples) w.u64(s.first).u32(s.second).fill(4, 0xAB);
  return eventFrom(QM_VALUE_DIO_SAMPLE, w, static_cast<uint32_t>(samples.size()));
}

inline std::unique_ptr<EventBuilder> counterEvent(const std::vector<CounterFields>& samples) {
  LittleEndianWriter w;
  for (const auto& s : samples) w.u64(s.timestamp).i32(s.counter).u32(s.trigger);
  return eventFrom(QM_VALUE_COUNTER_SAMPLE, w, static_cast<uint32_t>(samples.size()));
}

/// Trigger samples (40 bytes): the other fields are marked so that a reader taking them shows.
inline std::unique_ptr<EventBuilder> triggerStreamEvent(const std::vector<TriggerStreamFields>& samples) {
  LittleEndianWriter w;
  for (const auto& s : samples) {
    w.u64(s.timestamp).u64(0xFFFFFFFFFFFFull).u32(s.trigger).u32(0xFFFFFFFF).u32(0xFFFFFFFF).u32(0xFFFFFFFF);
    w.u32(0xFFFFFFFF).fill(4, 0xEE);
  }
  return eventFrom(QM_VALUE_TRIGGER_SAMPLE, w, static_cast<uint32_t>(samples.size()));
}

}  // namespace test
}  // namespace quelmar

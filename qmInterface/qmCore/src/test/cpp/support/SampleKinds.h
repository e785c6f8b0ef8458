/*
 * Trait structs, one per streamed sample kind, each holding only static members, so a templated
 * test can take a kind as its parameter. make turns a tick into a record, wire writes that record
 * in its transfer layout, and fields flattens it to doubles. averaged() and defaults() run
 * parallel to fields(): entry i of each describes field i, so all three must keep the same length
 * and order. The kinds keep no state, and their calls may come in any order.
 */
#pragma once
// Test helper: one description per streamed sample kind, so the same tests run over
// all of them. Each kind builds records whose fields derive from the timestamp,
// writes their wire form with an independent little-endian writer (junk in the
// bytes the node must not read), and lists its fields as doubles with a mark for
// those that resampling averages.
#include "CreateEmptyNode.h"
#include "LittleEndianWriter.h"
#include "SampleNodes.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace quelmar {
namespace test {

// This is the default of every averaged field in the Demod, AuxIn and Impedance kinds.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct DemodKind {
  using Record = qmDemodSample;
  static constexpr QMValueType_enum kCode = QM_VALUE_DEMOD_SAMPLE;
  static constexpr int kSlot = 6;
  static constexpr bool kNumeric = true;
  // kPacked is false only for Dio and Trigger, the two kinds whose wire() adds four junk bytes to
  // the end of each record.
  static constexpr bool kPacked = true;
  static constexpr bool kDefaultIsGap = true;
  static Record make(tickType t) {
    const double d = static_cast<double>(t);
    // For t = 20: x 20.5, y -40, frequency 1020, phase 0.02, dio 2, trigger 9, auxin0 60, auxin1
    // -5.
    return Record{t, d + 0.5, -2.0 * d, 1e3 + d, 0.001 * d, static_cast<uint32_t>(t / 10),
                  static_cast<uint32_t>(t / 10 + 7), 3.0 * d, -d / 4.0};
  }
  static void wire(LittleEndianWriter& w, const Record& r, uint8_t /*junk*/) {
    // 8 + 4×8 + 2×4 + 2×8 gives 64 bytes per record, with no filler.
    w.u64(r.timestamp).f64(r.x).f64(r.y).f64(r.frequency).f64(r.phase).u32(r.dio).u32(r.trigger);
    w.f64(r.auxin0).f64(r.auxin1);
  }
  static std::vector<double> fields(const Record& r) {
    return {static_cast<double>(r.timestamp), r.x, r.y, r.frequency, r.phase, double(r.dio), double(r.trigger),
            r.auxin0, r.auxin1};
  }
  // The timestamp, dio and trigger are never averaged, and their defaults are 0 rather than NaN.
  static std::vector<bool> averaged() { return {false, true, true, true, true, false, false, true, true}; }
  static std::vector<double> defaults() { return {0, kNaN, kNaN, kNaN, kNaN, 0, 0, kNaN, kNaN}; }
};

struct AuxInKind {
  using Record = qmAuxInSample;
  static constexpr QMValueType_enum kCode = QM_VALUE_AUXIN_SAMPLE;
  static constexpr int kSlot = 7;
  static constexpr bool kNumeric = true;
  static constexpr bool kPacked = true;
  static constexpr bool kDefaultIsGap = true;
  // For t = 10: ch0 is 5 and ch1 is -10; wire() writes 24 bytes.
  static Record make(tickType t) { return Record{t, static_cast<double>(t) * 0.5, -static_cast<double>(t)}; }
  static void wire(LittleEndianWriter& w, const Record& r, uint8_t /*junk*/) { w.u64(r.timestamp).f64(r.ch0).f64(r.ch1); }
  static std::vector<double> fields(const Record& r) { return {static_cast<double>(r.timestamp), r.ch0, r.ch1}; }
  static std::vector<bool> averaged() { return {false, true, true}; }
  static std::vector<double> defaults() { return {0, kNaN, kNaN}; }
};

struct ImpedanceKind {
  using Record = CoreImpedanceSample;
  static constexpr QMValueType_enum kCode = QM_VALUE_IMPEDANCE_SAMPLE;
  static constexpr int kSlot = 19;
  static constexpr bool kNumeric = true;
  static constexpr bool kPacked = true;
  // kDefaultIsGap is false here, even though the averaged fields still default to NaN.
  static constexpr bool kDefaultIsGap = false;
  static Record make(tickType t) {
    const double d = static_cast<double>(t);
    // For t = 10: realz 10, imagz 20, frequency 31, phase -10, flags 10 % 97 = 10, trigger 1,
    // param1 2, drive 19, bias -3.
    return Record{t, d, d * 2, d * 3 + 1, -d, static_cast<uint32_t>(t % 97), static_cast<uint32_t>(t / 10),
                  d / 3, d / 5, d + 9, 7 - d};
  }
  static void wire(LittleEndianWriter& w, const Record& r, uint8_t /*junk*/) {
    // 8 + 4×8 + 2×4 + 4×8 gives 80 bytes per record.
    w.u64(r.timestamp).f64(r.realz).f64(r.imagz).f64(r.frequency).f64(r.phase).u32(r.flags).u32(r.trigger);
    w.f64(r.param0).f64(r.param1).f64(r.drive).f64(r.bias);
  }
  static std::vector<double> fields(const Record& r) {
    return {static_cast<double>(r.timestamp), r.realz, r.imagz, r.frequency, r.phase, double(r.flags),
            double(r.trigger), r.param0, r.param1, r.drive, r.bias};
  }
  static std::vector<bool> averaged() {
    return {false, true, true, true, true, false, false, true, true, true, true};
  }
  static std::vector<double> defaults() { return {0, kNaN, kNaN, kNaN, kNaN, 0, 0, kNaN, kNaN, kNaN, kNaN}; }
};

struct DioKind {
  using Record = qmDioSample;
  static constexpr QMValueType_enum kCode = QM_VALUE_DIO_SAMPLE;
  static constexpr int kSlot = 8;
  static constexpr bool kNumeric = false;
  static constexpr bool kPacked = false;
  static constexpr bool kDefaultIsGap = false;
  // For t = 4, bits is 13.
  static Record make(tickType t) { return Record{t, static_cast<uint32_t>(t * 3 + 1)}; }
  // 8 + 4 bytes of data plus 4 junk bytes make a 16-byte record; the junk stands in the bytes the
  // node must not read.
  static void wire(LittleEndianWriter& w, const Record& r, uint8_t junk) { w.u64(r.timestamp).u32(r.bits).fill(4, junk); }
  static std::vector<double> fields(const Record& r) { return {static_cast<double>(r.timestamp), double(r.bits)}; }
  static std::vector<bool> averaged() { return {false, false}; }
  static std::vector<double> defaults() { return {0, 0}; }
};

struct CounterKind {
  using Record = CoreCounterSample;
  static constexpr QMValueType_enum kCode = QM_VALUE_COUNTER_SAMPLE;
  static constexpr int kSlot = 20;
  static constexpr bool kNumeric = false;
  static constexpr bool kPacked = true;
  static constexpr bool kDefaultIsGap = false;
  // For t = 4: counter is -5 and trigger is 9.
  static Record make(tickType t) { return Record{t, -static_cast<int32_t>(t) - 1, static_cast<uint32_t>(t + 5)}; }
  static void wire(LittleEndianWriter& w, const Record& r, uint8_t /*junk*/) {
    // i32 writes the two's-complement bits of the negative counter; the record is 16 bytes with no
    // filler.
    w.u64(r.timestamp).i32(r.counter).u32(r.trigger);
  }
  static std::vector<double> fields(const Record& r) {
    return {static_cast<double>(r.timestamp), double(r.counter), double(r.trigger)};
  }
  static std::vector<bool> averaged() { return {false, false, false}; }
  static std::vector<double> defaults() { return {0, 0, 0}; }
};

struct TriggerKind {
  using Record = CoreTriggerSample;
  static constexpr QMValueType_enum kCode = QM_VALUE_TRIGGER_SAMPLE;
  static constexpr int kSlot = 21;
  static constexpr bool kNumeric = false;
  static constexpr bool kPacked = false;
  static constexpr bool kDefaultIsGap = false;
  static Record make(tickType t) {
    // Casting the tick to 32 bits drops its high bits, so the u-based fields wrap once ticks pass
    // 2^32.
    const auto u = static_cast<uint32_t>(t);
    return Record{t, t * 2, u + 1, u + 2, u + 3, u + 4, u + 5};
  }
  static void wire(LittleEndianWriter& w, const Record& r, uint8_t junk) {
    w.u64(r.timeStamp).u64(r.sampleTick).u32(r.trigger).u32(r.missedTriggers).u32(r.awgTrigger).u32(r.dio);
    // 8 + 8 + 5×4 = 36 bytes of data, padded to 40 with junk.
    w.u32(r.sequenceIndex).fill(4, junk);
  }
  static std::vector<double> fields(const Record& r) {
    return {static_cast<double>(r.timeStamp), double(r.sampleTick), double(r.trigger), double(r.missedTriggers),
            double(r.awgTrigger), double(r.dio), double(r.sequenceIndex)};
  }
  // No trigger field is averaged, and every default is 0.
  static std::vector<bool> averaged() { return {false, false, false, false, false, false, false}; }
  static std::vector<double> defaults() { return {0, 0, 0, 0, 0, 0, 0}; }
};

}  // namespace test
}  // namespace quelmar

#pragma once
// The streamed sample records. Except for the DIO and trigger samples, each record
// is laid out exactly as the server sends it (little-endian, no padding), so events
// are taken into nodes byte for byte. A default-constructed record is the kind's
// default record: the last sample of a new node, the content of grid cells added by
// resampling and, with its timestamp set, the placeholder of a filled hole.
#include "NodeTypes.h"

#include <cstddef>
#include <cstdint>
#include <limits>

namespace quelmar {

/// One demodulator sample (64 bytes).
struct qmDemodSample {
  tickType timestamp = 0;
  double x = std::numeric_limits<double>::quiet_NaN();
  double y = std::numeric_limits<double>::quiet_NaN();
  double frequency = std::numeric_limits<double>::quiet_NaN();
  double phase = std::numeric_limits<double>::quiet_NaN();
  uint32_t dio = 0;
  uint32_t trigger = 0;
  double auxin0 = std::numeric_limits<double>::quiet_NaN();
  double auxin1 = std::numeric_limits<double>::quiet_NaN();
};

/// One sample of both auxiliary inputs (24 bytes).
struct qmAuxInSample {
  tickType timestamp = 0;
  double ch0 = std::numeric_limits<double>::quiet_NaN();
  double ch1 = std::numeric_limits<double>::quiet_NaN();
};

/// One DIO sample. The server's 16-byte record carries 4 further bytes that are
/// never read, so the record is filled field by field.
struct qmDioSample {
  tickType timestamp = 0;
  uint32_t bits = 0;
};

/// One impedance sample (80 bytes).
struct CoreImpedanceSample {
  tickType timestamp = 0;
  double realz = std::numeric_limits<double>::quiet_NaN();
  double imagz = std::numeric_limits<double>::quiet_NaN();
  double frequency = std::numeric_limits<double>::quiet_NaN();
  double phase = std::numeric_limits<double>::quiet_NaN();
  uint32_t flags = 0;
  uint32_t trigger = 0;
  double param0 = std::numeric_limits<double>::quiet_NaN();
  double param1 = std::numeric_limits<double>::quiet_NaN();
  double drive = std::numeric_limits<double>::quiet_NaN();
  double bias = std::numeric_limits<double>::quiet_NaN();
};

/// One counter sample (16 bytes).
struct CoreCounterSample {
  tickType timestamp = 0;
  int32_t counter = 0;
  uint32_t trigger = 0;
};

/// One trigger sample. The server's records are 40 bytes apart; the last 4 are
/// padding that is never read.
struct CoreTriggerSample {
  tickType timeStamp = 0;
  uint64_t sampleTick = 0;
  uint32_t trigger = 0;
  uint32_t missedTriggers = 0;
  uint32_t awgTrigger = 0;
  uint32_t dio = 0;
  uint32_t sequenceIndex = 0;
};

static_assert(sizeof(qmDemodSample) == 64 && offsetof(qmDemodSample, dio) == 40 &&
                  offsetof(qmDemodSample, auxin1) == 56,
              "demodulator samples are read byte for byte");
static_assert(sizeof(qmAuxInSample) == 24, "aux-in samples are read byte for byte");
static_assert(sizeof(CoreImpedanceSample) == 80 && offsetof(CoreImpedanceSample, flags) == 40 &&
                  offsetof(CoreImpedanceSample, bias) == 72,
              "impedance samples are read byte for byte");
static_assert(sizeof(CoreCounterSample) == 16 && offsetof(CoreCounterSample, trigger) == 12,
              "counter samples are read byte for byte");

/// Bytes between two records of each kind in an event.
constexpr std::size_t kDioWireSize = 16;
constexpr std::size_t kTriggerWireSize = 40;

}  // namespace quelmar

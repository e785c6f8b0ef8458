// The double and integer value nodes: record descriptions and their instantiation.
#include "ValueNodes.h"
#include "qmDataInstantiation.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace quelmar {

namespace {

/// Rounds half away from zero, saturating at the ends of the int64 range.
int64_t roundToInt64(double value) {
  // NaN has no integer value, so it maps to 0.
  if (std::isnan(value)) {
    return 0;
  }
  // This constant rounds to 2^63 as a double, so every value at or above the int64 range
  // saturates. The lower bound -2^63 is exact.
  if (value >= 9223372036854775807.0) {
    return std::numeric_limits<int64_t>::max();
  }
  if (value <= -9223372036854775808.0) {
    return std::numeric_limits<int64_t>::min();
  }
  // llround rounds half away from zero: 2.5 gives 3 and -2.5 gives -3.
  return static_cast<int64_t>(std::llround(value));
}

/// Signed tick difference as a double.
double tickSpan(tickType from, tickType to) { return static_cast<double>(static_cast<int64_t>(to - from)); }

/// Values without timestamp (code 1 or 2) get timestamp 0 and leave the chunk's last timestamp alone.
template <class R, class V>
void appendUntimestamped(qmData<R>& node, const QMEvent& event) {
  // With no whole records nothing changes, not even the last sample.
  const std::size_t n = completeRecords(event, sizeof(V));
  if (n == 0) {
    return;
  }
  auto& chunk = node.lastChunk();
  const EventBytes bytes = eventBytes(event);
  // Room for all records is reserved once, before the loop.
  detail::reserveMore(chunk.samples, n);
  for (std::size_t i = 0; i < n; ++i) {
    R record{};
    // These samples get timestamp 0, and chunk.lasttimestamp is not touched.
    record.timestamp = 0;
    record.value = readField<V>(bytes.data + i * sizeof(V));
    chunk.samples.push_back(record);
  }
  node.lastSample() = chunk.samples.back();
}

// beginAppend runs first. The untimestamped code takes priority, then equisampled append with loss
// detection if the node enables it; otherwise records are copied as they are.
template <class R, class V>
void appendScalar(qmData<R>& node, const QMEvent& event, uint32_t untimestampedCode) {
  beginAppend(node, event);
  if (event.valueType == untimestampedCode) {
    appendUntimestamped<R, V>(node, event);
  } else if (node.equisampled() != 0) {
    node.appendDataEquisampled(event);
  } else {
    detail::appendRecordsAsIs(node, event);
  }
}

}  // namespace

template <>
struct RecordTraits<CoreDouble> : TimestampedRecordTraits<CoreDouble> {
  static constexpr GridRule kGridRule = GridRule::Numeric;
  static constexpr bool kEquisampled = true;
  // Each wire record is an 8-byte timestamp followed by an 8-byte value, as readRecord reads at
  // offsets 0 and 8.
  static constexpr std::size_t kWireSize = 16;

  static CoreDouble readRecord(const uint8_t* p) {
    return CoreDouble{readField<uint64_t>(p), readField<double>(p + 8)};
  }
  static double lastValue(const CoreDouble& record) { return record.value; }
  static void append(qmData<CoreDouble>& node, const QMEvent& event) {
    appendScalar<CoreDouble, double>(node, event, QM_VALUE_DOUBLE);
  }

  class Mean {
   public:
    // The mean starts at the first value with a count of 1. add increments the count first, so
    // values 2 and 4 give 3, and a third value of 6 gives 4.
    explicit Mean(const CoreDouble& first) : m_mean(first.value) {}
    void add(const CoreDouble& sample) { m_mean = runningMean(m_mean, sample.value, ++m_count); }
    CoreDouble value(tickType g) const { return CoreDouble{g, m_mean}; }

   private:
    double m_mean;
    std::size_t m_count = 1;
  };
  // f is the fraction of the way from p to n. With p = (100, 10), n = (200, 20) and g = 150, f is
  // 0.5 and the value is 15. A g before p gives a negative f.
  static CoreDouble interpolate(const CoreDouble& p, const CoreDouble& n, tickType g) {
    const double f = tickSpan(p.timestamp, g) / tickSpan(p.timestamp, n.timestamp);
    return CoreDouble{g, p.value + f * (n.value - p.value)};
  }
  // cell holds count earlier values. With a cell of 4, a count of 1 and a value of 8, the result
  // is 6.
  static void accumulate(CoreDouble& cell, const CoreDouble& value, uint32_t count) {
    cell.value = repetitionAverage(cell.value, value.value, count);
  }
};

template <>
struct RecordTraits<CoreInteger> : TimestampedRecordTraits<CoreInteger> {
  static constexpr GridRule kGridRule = GridRule::Numeric;
  static constexpr bool kEquisampled = true;
  static constexpr std::size_t kWireSize = 16;

  static CoreInteger readRecord(const uint8_t* p) {
    return CoreInteger{readField<uint64_t>(p), readField<int64_t>(p + 8)};
  }
  // Values beyond 2^53 lose precision as a double.
  static double lastValue(const CoreInteger& record) { return static_cast<double>(record.value); }
  static void append(qmData<CoreInteger>& node, const QMEvent& event) {
    appendScalar<CoreInteger, int64_t>(node, event, QM_VALUE_INTEGER);
  }

  // Integer grids average in double precision and round half away from zero.
  class Mean {
   public:
    explicit Mean(const CoreInteger& first) : m_mean(static_cast<double>(first.value)) {}
    void add(const CoreInteger& sample) { m_mean = runningMean(m_mean, static_cast<double>(sample.value), ++m_count); }
    // A mean of 1.5, from the values 1 and 2, rounds to 2.
    CoreInteger value(tickType g) const { return CoreInteger{g, roundToInt64(m_mean)}; }

   private:
    double m_mean;
    std::size_t m_count = 1;
  };
  /// Linear interpolation in single precision, rounded half away from zero.
  static CoreInteger interpolate(const CoreInteger& p, const CoreInteger& n, tickType g) {
    const float f = static_cast<float>(static_cast<int64_t>(g - p.timestamp)) /
                    static_cast<float>(static_cast<int64_t>(n.timestamp - p.timestamp));
    // The difference is taken through unsigned arithmetic, so it wraps instead of overflowing as a
    // signed value.
    const auto difference = static_cast<int64_t>(static_cast<uint64_t>(n.value) - static_cast<uint64_t>(p.value));
    const float product = static_cast<float>(difference) * f;
    // Truncating product ± 0.5 rounds half away from zero in float: 1.5 gives 2. For p = (100,
    // 10), n = (200, 13) and g = 150, the result is 12.
    const float adjusted = std::trunc(product + (product < 0.0f ? -0.5f : 0.5f));
    const int64_t step = roundToInt64(static_cast<double>(adjusted));
    // The addition is done unsigned, so wrapping is defined.
    return CoreInteger{g, static_cast<int64_t>(static_cast<uint64_t>(p.value) + static_cast<uint64_t>(step))};
  }
  static void accumulate(CoreInteger& cell, const CoreInteger& value, uint32_t count) {
    // With a cell of 3, a count of 1 and a value of 4, the average 3.5 rounds to 4.
    cell.value =
        roundToInt64(repetitionAverage(static_cast<double>(cell.value), static_cast<double>(value.value), count));
  }
};

// These instantiations compile qmData against the RecordTraits specialisations above, so those
// must come first.
template class qmData<CoreDouble>;
template class qmData<CoreInteger>;

}  // namespace quelmar

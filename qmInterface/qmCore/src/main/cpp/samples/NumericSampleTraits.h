#pragma once
// The record description shared by the streamed samples whose double fields are
// averaged and interpolated on grids (demodulator, aux-in and impedance samples).
// All their double fields follow the same weights; every other field (the bit
// fields) is taken whole from one record. Included after qmDataInstantiation.h.
#include "AppendSupport.h"
#include "RecordTraits.h"
#include "qmData.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <type_traits>

namespace quelmar {

/// Fields: a type with `static constexpr std::array<double T::*, N> kDoubles`.
template <class T, class Fields>
struct NumericSampleTraits : TimestampedRecordTraits<T> {
  static_assert(std::is_trivially_copyable_v<T>, "samples are read byte for byte");
  static constexpr GridRule kGridRule = GridRule::Numeric;
  static constexpr bool kEquisampled = true;
  static constexpr std::size_t kWireSize = sizeof(T);
  static constexpr std::size_t kDoubleCount = Fields::kDoubles.size();

  static T readRecord(const uint8_t* p) {
    T record;
    std::memcpy(&record, p, sizeof(T));
    return record;
  }
  /// Every event goes through loss detection, whatever the node's equisampled flag:
  /// the chunk's own options decide whether it checks anything.
  static void append(qmData<T>& node, const QMEvent& event) {
    beginAppend(node, event);
    node.appendDataEquisampled(event);
  }

  /// Window mean of a grid point: the doubles are running means, the other fields
  /// are those of the first record that joined.
  class Mean {
   public:
    explicit Mean(const T& first) : m_first(first) {
      for (std::size_t i = 0; i < kDoubleCount; ++i) {
        m_means[i] = first.*Fields::kDoubles[i];
      }
    }
    void add(const T& sample) {
      ++m_count;
      for (std::size_t i = 0; i < kDoubleCount; ++i) {
        m_means[i] = runningMean(m_means[i], sample.*Fields::kDoubles[i], m_count);
      }
    }
    T value(tickType g) const {
      T result = m_first;
      result.timestamp = g;
      for (std::size_t i = 0; i < kDoubleCount; ++i) {
        result.*Fields::kDoubles[i] = m_means[i];
      }
      return result;
    }

   private:
    T m_first;
    std::array<double, kDoubleCount> m_means{};
    std::size_t m_count = 1;
  };

  /// Linear value at g between p and n; the bit fields are p's.
  static T interpolate(const T& p, const T& n, tickType g) {
    const double f = static_cast<double>(static_cast<int64_t>(g - p.timestamp)) /
                     static_cast<double>(static_cast<int64_t>(n.timestamp - p.timestamp));
    T result = p;
    result.timestamp = g;
    for (auto field : Fields::kDoubles) {
      result.*field = p.*field + f * (n.*field - p.*field);
    }
    return result;
  }

  /// A further repetition: the doubles are averaged, timestamp and bit fields stay.
  static void accumulate(T& cell, const T& value, uint32_t count) {
    for (auto field : Fields::kDoubles) {
      cell.*field = repetitionAverage(cell.*field, value.*field, count);
    }
  }
};

}  // namespace quelmar

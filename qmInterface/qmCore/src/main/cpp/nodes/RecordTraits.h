#pragma once
// The record description: what the node template needs to know about one record
// type. Every record type specialises RecordTraits next to its explicit
// instantiation of qmData; most derive from TimestampedRecordTraits and change
// only what differs. Members a specialisation provides:
//   kHasTimestamp            records carry a timestamp (false: chunk building is a no-op)
//   timestamp, setTimestamp  access to that timestamp
//   kUpdateSampleTimestamp   updateLastTimestamp rewrites the newest sample's timestamp
//   kHeaderTracksChanges     updateLastTimestamp sets the header's changedtimestamp
//   lastValue                the node's scalar value of a sample (NaN for kinds without one)
//   isGap                    placeholder-like samples
//   alignToTimestamp         the node's alignment to a start time (true, unchanged, by default)
//   append                   appendData for this kind
//   kGridRule                how createDataChunkResampled fills a cell (see GridRule)
//   kEquisampled             appendDataEquisampled applies (then kWireSize and readRecord:
//                            one event record, read byte for byte)
//   wireTimestamp            the timestamp of a record still in the event's bytes
//   Mean, interpolate, accumulate   numeric kinds: window mean, linear value, repetition average
#include "NodeTypes.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace quelmar {

struct QMEvent;

/// How a resampled grid cell is filled.
enum class GridRule {
  None,       // no timestamps: chunk building does nothing
  CopyWhole,  // records are never combined: a cell takes one source record whole
  Numeric,    // cells hold window means, interpolated values and repetition averages
};

template <class T>
struct RecordTraits;

/// Defaults for records whose first field is `tickType timestamp`.
template <class T>
struct TimestampedRecordTraits {
  static constexpr bool kHasTimestamp = true;
  static constexpr bool kUpdateSampleTimestamp = true;
  static constexpr bool kHeaderTracksChanges = true;
  static constexpr GridRule kGridRule = GridRule::CopyWhole;
  static constexpr bool kEquisampled = false;
  static tickType timestamp(const T& record) { return record.timestamp; }
  static void setTimestamp(T& record, tickType value) { record.timestamp = value; }
  /// Every timestamped wire record starts with its timestamp: loss detection reads it
  /// there, before the record is stored.
  static tickType wireTimestamp(const uint8_t* record) {
    tickType value;
    std::memcpy(&value, record, sizeof(value));
    return value;
  }
  static double lastValue(const T& /*record*/) { return std::numeric_limits<double>::quiet_NaN(); }
  static bool isGap(const T& /*record*/) { return false; }
  template <class Node>
  static bool alignToTimestamp(Node& /*node*/, tickType& /*start*/) {
    return true;
  }
};

/// Running mean over the values that join a grid point: the first record, then
/// mean x (k-1)/k + record x 1/k for the k-th one.
inline double runningMean(double mean, double value, std::size_t k) {
  const double kd = static_cast<double>(k);
  return mean * ((kd - 1.0) / kd) + value * (1.0 / kd);
}

/// Weighted repetition average: the cell's c earlier values weigh c/(c+1).
inline double repetitionAverage(double cell, double value, uint32_t c) {
  const double cd = static_cast<double>(c);
  return value / (cd + 1.0) + cell * (cd / (cd + 1.0));
}

}  // namespace quelmar

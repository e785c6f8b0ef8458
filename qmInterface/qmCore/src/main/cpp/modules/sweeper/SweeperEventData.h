#pragma once
// Reading the records of a polled event for the sweeper: counts checked against the
// bytes the event carries, fields copied out (never read through cast pointers).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace quelmar {

struct QMEvent;

/// Bytes per record of the value types the sweeper reads; 0 for other types.
std::size_t sweepRecordSize(uint32_t valueType);

/// Records of recordSize bytes that the event declares and carries (the smaller count).
uint64_t carriedRecords(const QMEvent& event, std::size_t recordSize);

/// Copies the field at offset of record index; false when the event does not carry it.
bool readRecordField(const QMEvent& event, std::size_t recordSize, uint64_t index, std::size_t offset, void* out,
                     std::size_t size);

template <class T>
bool readField(const QMEvent& event, std::size_t recordSize, uint64_t index, std::size_t offset, T& out) {
  return readRecordField(event, recordSize, index, offset, &out, sizeof(T));
}

/// The leading 64-bit timestamp of the first record; false when the event has none.
bool firstTimestamp(const QMEvent& event, uint64_t& out);

/// The last value of a double or integer event (value types 1, 2, 32, 33) as a double.
bool lastNumericValue(const QMEvent& event, double& out);


}  // namespace quelmar

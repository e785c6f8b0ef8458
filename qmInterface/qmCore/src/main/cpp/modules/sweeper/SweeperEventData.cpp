/*
 * Bounds every read from a polled event's inline data by both the record count the event declares
 * and the bytes it carries, and copies fields out with memcpy. carriedRecords gives that bound,
 * readRecordField checks a field against it before copying, and the timestamp and last-value
 * readers build on these.
 */
#include "SweeperEventData.h"

#include "AppendSupport.h"
#include "EventStatistics.h"
#include "QMEvent.h"
#include "ValueRecords.h"
#include "ValueTypeTable.h"

#include <algorithm>
#include <cctype>
#include <type_traits>

namespace quelmar {

// The sweep reads record by record exactly the kinds it averages.
std::size_t sweepRecordSize(uint32_t valueType) { return accumulatedRecordSize(valueType); }

uint64_t carriedRecords(const QMEvent& event, std::size_t recordSize) {
  // A zero record size, given for types without records, yields no records instead of a division
  // by zero.
  if (recordSize == 0) return 0;
  const std::size_t bytes = std::min<std::size_t>(event.dataSize, kQMEventDataSize);
  // For example, count 10 with 100 bytes of 16-byte records gives 6 records.
  return std::min<uint64_t>(event.count, bytes / recordSize);
}

bool readRecordField(const QMEvent& event, std::size_t recordSize, uint64_t index, std::size_t offset, void* out,
                     std::size_t size) {
  // The field must lie inside one carried record: with 16-byte records, 8 bytes at offset 8 pass,
  // while 8 bytes at offset 12 fail.
  if (offset + size > recordSize || index >= carriedRecords(event, recordSize)) return false;
  std::memcpy(out, event.data + index * recordSize + offset, size);
  return true;
}

bool firstTimestamp(const QMEvent& event, uint64_t& out) {
  if (event.count == 0 || event.dataSize < sizeof(uint64_t)) return false;
  std::memcpy(&out, event.data, sizeof(out));
  return true;
}

bool lastNumericValue(const QMEvent& event, double& out) {
  bool found = false;
  visitValueType(event.valueType, [&](auto record, const ValueTypeRow& row) {
    using Record = typename decltype(record)::type;
    if constexpr (std::is_same_v<Record, CoreDouble> || std::is_same_v<Record, CoreInteger>) {
      const uint64_t n = carriedRecords(event, row.wireSize);
      const std::size_t offset = row.timestamped ? sizeof(tickType) : 0;
      decltype(Record::value) value{};
      if (n > 0 && readField(event, row.wireSize, n - 1, offset, value)) {
        out = static_cast<double>(value);
        found = true;
      }
    }
  });
  return found;
}

}  // namespace quelmar

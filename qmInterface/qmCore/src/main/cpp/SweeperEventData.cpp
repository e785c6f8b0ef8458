/*
 * Reads typed records out of the fixed-size data area of a QMEvent. sweepRecordSize gives the byte
 * width of one record for each value type. carriedRecords bounds the usable record count by both
 * the event's count and the bytes actually present. readRecordField and lastNumericValue copy only
 * from records within that bound. firstTimestamp reads the leading eight bytes, and
 * lowerCaseEventPath turns the bounded path into a lowercase key.
 */
#include "SweeperEventData.h"

#include "QMEvent.h"

#include <algorithm>
#include <cctype>

namespace quelmar {

// Unknown types give 0, which carriedRecords treats as an event carrying no records.
std::size_t sweepRecordSize(uint32_t valueType) {
  switch (valueType) {
    case QM_VALUE_DOUBLE:
    case QM_VALUE_INTEGER: return 8;
    case QM_VALUE_DOUBLE_TS:
    case QM_VALUE_INTEGER_TS:
    case QM_VALUE_COUNTER_SAMPLE: return 16;
    case QM_VALUE_AUXIN_SAMPLE: return 24;
    case QM_VALUE_DEMOD_SAMPLE: return 64;
    case QM_VALUE_IMPEDANCE_SAMPLE: return 80;
    default: return 0;
  }
}

uint64_t carriedRecords(const QMEvent& event, std::size_t recordSize) {
  if (recordSize == 0) return 0;
  // dataSize is capped at the buffer size so an oversized report cannot move reads past data; e.g.
  // dataSize 100 with 16-byte records gives 6 records, even when count says 10.
  const std::size_t bytes = std::min<std::size_t>(event.dataSize, kQMEventDataSize);
  return std::min<uint64_t>(event.count, bytes / recordSize);
}

bool readRecordField(const QMEvent& event, std::size_t recordSize, uint64_t index, std::size_t offset, void* out,
                     std::size_t size) {
  // Both the field's range inside one record and the record index are checked before anything is
  // copied.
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
  const std::size_t size = sweepRecordSize(event.valueType);
  const uint64_t n = carriedRecords(event, size);
  if (n == 0) return false;
  // The 16-byte types keep a timestamp in their first eight bytes, so the value sits at offset 8.
  const std::size_t offset = size == 16 ? 8 : 0;
  switch (event.valueType) {
    case QM_VALUE_DOUBLE:
    case QM_VALUE_DOUBLE_TS: return readField(event, size, n - 1, offset, out);
    case QM_VALUE_INTEGER:
    case QM_VALUE_INTEGER_TS: {
      int64_t value = 0;
      if (!readField(event, size, n - 1, offset, value)) return false;
      out = static_cast<double>(value);
      return true;
    }
    default: return false;
  }
}

std::string lowerCaseEventPath(const QMEvent& event) {
  const std::size_t length = strnlen(event.path, kQMEventPathSize);
  std::string path(event.path, length);
  for (char& c : path) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return path;
}

}  // namespace quelmar

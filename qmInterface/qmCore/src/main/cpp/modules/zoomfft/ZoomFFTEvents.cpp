/*
 * Turns a polled event into demodulator samples or into the last setting value, reading only as
 * many records as both the declared count and the carried bytes allow, and copying each record out
 * with memcpy.
 */
#include "ZoomFFTEvents.h"

#include "AppendSupport.h"
#include "QMEvent.h"
#include "SampleRecords.h"
#include "ValueRecords.h"
#include "ValueTypeTable.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <type_traits>

namespace quelmar {

namespace {

// The smaller of the declared count and the whole records in the capped byte size: a count of 10
// with 200 bytes of 32-byte records gives 6.
uint64_t zoomCarriedRecords(const QMEvent& event, std::size_t recordSize) {
  if (recordSize == 0) return 0;
  const std::size_t bytes = std::min<std::size_t>(event.dataSize, kQMEventDataSize);
  return std::min<uint64_t>(event.count, bytes / recordSize);
}

}  // namespace

std::size_t zoomDemodSamples(const QMEvent& event, std::vector<qmDemodSample>& out) {
  const std::size_t n = static_cast<std::size_t>(zoomCarriedRecords(event, sizeof(qmDemodSample)));
  out.resize(n);
  // The wire record is the record's own layout (pinned in SampleRecords.h).
  if (n > 0) std::memcpy(static_cast<void*>(out.data()), event.data, n * sizeof(qmDemodSample));
  return n;
}

bool zoomLastSettingValue(const QMEvent& event, double& out) {
  bool found = false;
  visitValueType(event.valueType, [&](auto record, const ValueTypeRow& row) {
    using Record = typename decltype(record)::type;
    if constexpr (std::is_same_v<Record, CoreDouble> || std::is_same_v<Record, CoreInteger>) {
      const uint64_t n = zoomCarriedRecords(event, row.wireSize);
      if (n == 0) return;
      // Offset of the last record's value, stepping past its timestamp when the value type is
      // timestamped.
      const std::size_t offset = static_cast<std::size_t>(n - 1) * row.wireSize + (row.timestamped ? sizeof(tickType) : 0);
      decltype(Record::value) value{};
      std::memcpy(&value, event.data + offset, sizeof(value));
      out = static_cast<double>(value);
      found = true;
    }
  });
  return found;
}

}  // namespace quelmar

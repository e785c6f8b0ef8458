/*
 * Reads a byte-array event's single value. Code 7 has just a 32-bit length header; every other
 * code puts an 8-byte timestamp before the length. The payload follows the header and is cut to
 * the bytes the event actually carries.
 */
#include "ByteArrayValue.h"

#include "AppendSupport.h"
#include "QMLog.h"

#include <algorithm>

namespace quelmar {

std::optional<ByteArrayValue> readByteArrayValue(const QMEvent& event) {
  if (event.count == 0) {
    return std::nullopt;  // no value announced: the bytes are not this event's
  }
  const bool timestamped = event.valueType != QM_VALUE_BYTE_ARRAY;
  // The header is 4 bytes (length) for code 7, and 12 bytes (timestamp plus length) otherwise.
  const std::size_t header = timestamped ? 12 : 4;
  const EventBytes bytes = eventBytes(event);
  if (bytes.size < header) {
    QM_LOG(logging::warning) << "Byte-array event for '" << eventPath(event) << "' carries " << bytes.size
                             << " bytes, less than its " << header << "-byte header; ignored.";
    return std::nullopt;
  }
  ByteArrayValue value{timestamped, timestamped ? readField<uint64_t>(bytes.data) : 0, std::string()};
  // The length always occupies the header's last four bytes, which is offset 0 for code 7 and
  // offset 8 otherwise.
  const uint32_t declared = readField<uint32_t>(bytes.data + header - 4);
  // Example: a declared length of 100 with only 50 bytes after a 12-byte header keeps 50 bytes and
  // logs a warning.
  const std::size_t present = std::min<std::size_t>(declared, bytes.size - header);
  if (present < declared) {
    QM_LOG(logging::warning) << "Byte-array event for '" << eventPath(event) << "' declares " << declared
                             << " bytes but carries " << present << "; value cut.";
  }
  value.bytes.assign(reinterpret_cast<const char*>(bytes.data + header), present);
  return value;
}

}  // namespace quelmar

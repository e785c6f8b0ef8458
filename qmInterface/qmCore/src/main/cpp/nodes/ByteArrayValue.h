#pragma once
// Reading the one byte-array value of a code-7 or code-38 event.
#include "NodeTypes.h"
#include "QMEvent.h"

#include <optional>
#include <string>

namespace quelmar {

struct ByteArrayValue {
  bool timestamped;  // false for code 7
  tickType timestamp;
  std::string bytes;
};

/// The event's single value: code 7 in its layout, every other code in the
/// timestamped layout. A length beyond the event's bytes is cut to them with a
/// warning; an event too short for the length field (or with count 0) gives nothing.
std::optional<ByteArrayValue> readByteArrayValue(const QMEvent& event);

}  // namespace quelmar

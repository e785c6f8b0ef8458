#pragma once
// Reading server events into nodes: the bounds of an event's bytes, little-endian
// fields, the common start of every append and the timestamp order warning.
#include "NodeTypes.h"
#include "QMEvent.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace quelmar {

class qmNode;

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "event records are taken byte for byte");

/// The bytes an event carries: never more than its data area, never more than it declares valid.
struct EventBytes {
  const uint8_t* data;
  std::size_t size;
};
EventBytes eventBytes(const QMEvent& event);

/// The event's path (up to its NUL, at most the path field).
std::string eventPath(const QMEvent& event);
/// The event's path in lower case: the key under which modules and the session poll
/// file a path, whatever case the server wrote it in.
std::string lowerCaseEventPath(const QMEvent& event);

/// How many whole records of recordSize bytes, starting offset bytes into the
/// data, may be read: the event's count, cut to what it carries (with a warning).
std::size_t completeRecords(const QMEvent& event, std::size_t recordSize, std::size_t offset = 0);

/// Little-endian field at p (the host is little-endian, the read is unaligned-safe).
template <class V>
V readField(const uint8_t* p) {
  V value;
  std::memcpy(&value, p, sizeof(V));
  return value;
}

/// The common start of every append: origin check, then the node takes the path as name.
void beginAppend(qmNode& node, const QMEvent& event);

/// Logs "Illegal timestamp 0x... < 0x... (last) detected." when newer < last; nothing else.
void checkTimestampOrder(tickType newer, tickType last);

}  // namespace quelmar

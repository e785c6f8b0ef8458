/*
 * Helpers shared by every append of a server event. eventBytes bounds the bytes that may be read,
 * and completeRecords turns the declared record count into the count actually present. beginAppend
 * names the node after the event's path, and checkTimestampOrder warns when a timestamp goes
 * backwards. Paths are read only up to the first NUL inside the fixed path field, so an
 * unterminated path is still bounded.
 */
#include "AppendSupport.h"

#include "PathLevels.h"
#include "QMLog.h"
#include "qmNode.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace quelmar {

EventBytes eventBytes(const QMEvent& event) {
  // A non-null value pointer is used in place of the inline data area. Either way, the size is
  // clamped to kQMEventDataSize.
  const uint8_t* data = event.value != nullptr ? event.value : event.data;
  return EventBytes{data, std::min<std::size_t>(event.dataSize, kQMEventDataSize)};
}

std::string eventPath(const QMEvent& event) { return std::string(event.path, ::strnlen(event.path, kQMEventPathSize)); }

std::string lowerCaseEventPath(const QMEvent& event) { return lowerCasePath(eventPath(event)); }

std::size_t completeRecords(const QMEvent& event, std::size_t recordSize, std::size_t offset) {
  const EventBytes bytes = eventBytes(event);
  // Example: 100 bytes, offset 4 and 24-byte records give (100 - 4) / 24 = 4 whole records. An
  // offset at or beyond the size gives 0 instead of wrapping the unsigned subtraction.
  const std::size_t present = bytes.size > offset ? (bytes.size - offset) / recordSize : 0;
  if (event.count <= present) {
    return event.count;
  }
  QM_LOG(logging::warning) << "Event for '" << eventPath(event) << "' declares " << event.count << " records of "
                           << recordSize << " bytes but carries " << bytes.size << " bytes; taking " << present << ".";
  return present;
}

void beginAppend(qmNode& node, const QMEvent& event) {
  // Every event of a stream passes here: the path is read into a buffer that stays,
  // so appending allocates nothing of its own.
  thread_local std::string path;
  path.assign(event.path, ::strnlen(event.path, kQMEventPathSize));
  node.checkAppendOrigin(path);
  node.setName(path);
}

void checkTimestampOrder(tickType newer, tickType last) {
  // Equal timestamps pass silently; only a strictly older timestamp is reported.
  if (newer >= last) {
    return;
  }
  char text[64];
  // Both ticks are printed as zero-padded 16-digit hex, which fits well within the 64-byte buffer.
  std::snprintf(text, sizeof(text), "0x%016" PRIx64 " < 0x%016" PRIx64, newer, last);
  QM_LOG(logging::warning) << "Illegal timestamp " << text << " (last) detected.";
}

}  // namespace quelmar

// The tree-change node: record description and instantiation.
#include "ValueNodes.h"
#include "qmDataInstantiation.h"

#include <cstring>

namespace quelmar {

namespace {
// An untimestamped record is a 4-byte value plus the 32-byte name, 36 bytes. A timestamped record
// adds an 8-byte timestamp in front, and its last 4 bytes are not read.
constexpr std::size_t kNameFieldSize = 32;
constexpr std::size_t kUntimestampedRecordSize = 36;
constexpr std::size_t kTimestampedRecordSize = 48;

/// The name field's text up to its first zero byte, never past the field.
std::string nameField(const uint8_t* field) {
  // strnlen stops at the first zero byte or at 32 bytes, so a name filling the whole field without
  // a terminator yields 32 characters.
  const char* text = reinterpret_cast<const char*>(field);
  return std::string(text, ::strnlen(text, kNameFieldSize));
}
}  // namespace

template <>
struct RecordTraits<qmTreeChanged> : TimestampedRecordTraits<qmTreeChanged> {
  static void append(qmData<qmTreeChanged>& node, const QMEvent& event) {
    beginAppend(node, event);
    // Any value type other than QM_VALUE_TREE_CHANGE is read as timestamped records.
    if (event.valueType == QM_VALUE_TREE_CHANGE) {
      appendUntimestamped(node, event);
    } else {
      appendTimestamped(node, event);
    }
  }

  /// Code 16: records with timestamp 0; the chunk's last timestamp counts the events.
  static void appendUntimestamped(qmData<qmTreeChanged>& node, const QMEvent& event) {
    auto& chunk = node.lastChunk();
    const std::size_t n = completeRecords(event, kUntimestampedRecordSize);
    const EventBytes bytes = eventBytes(event);
    for (std::size_t i = 0; i < n; ++i) {
      const uint8_t* record = bytes.data + i * kUntimestampedRecordSize;
      chunk.samples.push_back(qmTreeChanged{0, readField<uint32_t>(record), nameField(record + 4)});
    }
    // This runs even when n is 0, so lasttimestamp counts events, not records: three events add 3.
    chunk.lasttimestamp += 1;
    if (n > 0) {
      // The guard keeps the last sample unchanged for an event without whole records.
      node.lastSample() = chunk.samples.back();
    }
  }

  static void appendTimestamped(qmData<qmTreeChanged>& node, const QMEvent& event) {
    const std::size_t n = completeRecords(event, kTimestampedRecordSize);
    if (n == 0) {
      return;
    }
    auto& chunk = node.lastChunk();
    const EventBytes bytes = eventBytes(event);
    for (std::size_t i = 0; i < n; ++i) {
      const uint8_t* record = bytes.data + i * kTimestampedRecordSize;
      chunk.samples.push_back(
          qmTreeChanged{readField<uint64_t>(record), readField<uint32_t>(record + 8), nameField(record + 12)});
    }
    // Only the event's newest record is checked against the chunk's last timestamp; records inside
    // the event are not compared.
    checkTimestampOrder(chunk.samples.back().timestamp, chunk.lasttimestamp);
    chunk.lasttimestamp = chunk.samples.back().timestamp;
    node.lastSample() = chunk.samples.back();
  }
};

template class qmData<qmTreeChanged>;

}  // namespace quelmar

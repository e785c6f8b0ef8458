// The byte-array node (plain bytes, no timestamp of their own) and the timestamped
// string node: record descriptions and instantiations.
#include "ByteArrayValue.h"
#include "ValueNodes.h"
#include "qmDataInstantiation.h"

namespace quelmar {

// Byte-array samples are bare strings without a timestamp: timestamp() always returns 0 and chunk
// building does nothing.
template <>
struct RecordTraits<std::string> {
  static constexpr bool kHasTimestamp = false;
  static constexpr bool kUpdateSampleTimestamp = false;
  static constexpr bool kHeaderTracksChanges = false;
  static constexpr GridRule kGridRule = GridRule::None;
  static constexpr bool kEquisampled = false;
  static tickType timestamp(const std::string& /*record*/) { return 0; }
  static void setTimestamp(std::string& /*record*/, tickType /*value*/) {}
  static double lastValue(const std::string& /*record*/) { return std::numeric_limits<double>::quiet_NaN(); }
  static bool isGap(const std::string& /*record*/) { return false; }
  static bool alignToTimestamp(qmData<std::string>& /*node*/, tickType& /*start*/) { return true; }

  // When no value can be read, beginAppend has still run, but the chunk and the last sample stay
  // unchanged.
  static void append(qmData<std::string>& node, const QMEvent& event) {
    beginAppend(node, event);
    auto& chunk = node.lastChunk();
    std::optional<ByteArrayValue> value = readByteArrayValue(event);
    if (!value) {
      return;
    }
    chunk.samples.push_back(value->bytes);
    // Only timestamped values are order-checked and move lasttimestamp; the timestamp is not
    // stored in the sample.
    if (value->timestamped) {
      checkTimestampOrder(value->timestamp, chunk.lasttimestamp);
      chunk.lasttimestamp = value->timestamp;
    }
    node.lastSample() = chunk.samples.back();
  }
};

template <>
struct RecordTraits<CoreString> : TimestampedRecordTraits<CoreString> {
  static void append(qmData<CoreString>& node, const QMEvent& event) {
    beginAppend(node, event);
    auto& chunk = node.lastChunk();
    std::optional<ByteArrayValue> value = readByteArrayValue(event);
    if (!value) {
      return;
    }
    // The bytes are moved out. The reads after this use only value's timestamp fields.
    chunk.samples.push_back(CoreString{value->timestamp, std::move(value->bytes)});
    if (value->timestamped) {
      checkTimestampOrder(value->timestamp, chunk.lasttimestamp);
      chunk.lasttimestamp = value->timestamp;
    }
    node.lastSample() = chunk.samples.back();
  }
};

template class qmData<std::string>;
template class qmData<CoreString>;

}  // namespace quelmar

// The asynchronous reply node: record description and instantiation.
#include "ValueNodes.h"
#include "qmDataInstantiation.h"

namespace quelmar {

// An async reply takes 24 wire bytes: two 64-bit fields at offsets 0 and 8, then a 16-bit field at
// 16, the 16-bit result code at 18 and a 32-bit field at 20.
template <>
struct RecordTraits<CoreAsyncReply> : TimestampedRecordTraits<CoreAsyncReply> {
  static constexpr std::size_t kWireSize = 24;

  /// The 16-bit result code is widened without sign extension.
  static CoreAsyncReply readRecord(const uint8_t* p) {
    return CoreAsyncReply{readField<uint64_t>(p), readField<uint64_t>(p + 8), readField<uint16_t>(p + 16),
                          static_cast<int32_t>(readField<uint16_t>(p + 18)), readField<uint32_t>(p + 20)};
  }
  // Records go straight into the last chunk without equisampling. An event with no complete record
  // returns before any back() below is reached.
  static void append(qmData<CoreAsyncReply>& node, const QMEvent& event) {
    beginAppend(node, event);
    const std::size_t n = completeRecords(event, kWireSize);
    if (n == 0) {
      return;
    }
    auto& chunk = node.lastChunk();
    detail::storeRecords(chunk.samples, detail::WireRecords<CoreAsyncReply>{eventBytes(event).data, n});
    // Only the newest record of the batch is checked against the chunk's previous last timestamp.
    // Order within the batch is not checked here.
    checkTimestampOrder(chunk.samples.back().timestamp, chunk.lasttimestamp);
    chunk.lasttimestamp = chunk.samples.back().timestamp;
    // The node's last sample mirrors the newest stored record.
    node.lastSample() = chunk.samples.back();
  }
};

template class qmData<CoreAsyncReply>;

}  // namespace quelmar

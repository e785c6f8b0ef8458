// The vector node: record description and instantiation. Vectors arrive as
// transfers of one or more frames, reassembled in the node's last sample.
#include "AppendSupport.h"
#include "QMLog.h"
#include "ValueNodes.h"
#include "qmDataInstantiation.h"

#include <cstring>

namespace quelmar {

namespace {
/// The frame record of an event, or false (logged) when the event is too short for it.
bool readVectorBlock(const QMEvent& event, EventVectorBlock& block, EventBytes& payload) {
  const EventBytes bytes = eventBytes(event);
  if (bytes.size < sizeof(EventVectorBlock)) {
    QM_LOG(logging::error) << "Vector transfer: event for '" << eventPath(event) << "' carries " << bytes.size
                           << " bytes, too few for a block";
    return false;
  }
  std::memcpy(&block, bytes.data, sizeof(EventVectorBlock));
  const std::size_t offset = kEventVectorPayloadOffset;
  payload = EventBytes{bytes.data + offset, bytes.size > offset ? bytes.size - offset : 0};
  return true;
}
}  // namespace

template <>
struct RecordTraits<CoreVectorData> : TimestampedRecordTraits<CoreVectorData> {
  /// One frame per event: the frame's payload starts where a second frame record
  /// would, so further records cannot be told apart from payload bytes.
  static void append(qmData<CoreVectorData>& node, const QMEvent& event) {
    beginAppend(node, event);
    EventVectorBlock block{};
    EventBytes payload{nullptr, 0};
    if (event.count == 0 || !readVectorBlock(event, block, payload)) {
      return;
    }
    if (event.count > 1) {
      QM_LOG(logging::warning) << "Vector transfer: event for '" << eventPath(event) << "' declares " << event.count
                               << " blocks; only the first is read.";
    }
    CoreVectorData& state = node.lastSample();
    reassembleVectorBlock(state, block, payload.data, payload.size);
    if (state.transferComplete == 0) {
      return;
    }
    if (node.empty()) {
      node.grow(1);
    }
    auto& chunk = node.lastChunk();
    CoreVectorData record;
    record.timestamp = state.firstBlockTimestamp;
    record.elementType = state.transferElementType;
    if (state.transferActive != 0) {
      record.vector->swap(state.blockBuffer);
      record.flags = 0;
    } else {
      record.flags = CoreVectorData::kFlagFailed;
    }
    state.transferComplete = 0;
    state.transferActive = 0;
    chunk.samples.push_back(record);
    checkTimestampOrder(record.timestamp, chunk.lasttimestamp);
    chunk.lasttimestamp = record.timestamp;
    state = record;
  }
};

template class qmData<CoreVectorData>;

}  // namespace quelmar

/*
 * Stores a typed vector as shared raw bytes and rebuilds a vector that arrives as numbered blocks,
 * using a CoreVectorData as the transfer state. The typed constructors copy the element bytes and
 * record the element type. Copies share one byte buffer because `vector` is a shared pointer.
 * reassembleVectorBlock sends frame 0 to startTransfer and later frames through continuesTransfer,
 * then takeBlock appends the bytes. Any failure calls endTransfer, which clears transferActive, so
 * later frames are skipped until the next frame 0; the caller reads transferComplete, then
 * transferActive, to tell a finished vector from a failed one.
 */
#include "CoreVectorData.h"

#include "QMEvent.h"
#include "QMLog.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace quelmar {

namespace {
template <class E>
std::shared_ptr<std::vector<uint8_t>> bytesOf(const std::vector<E>& values) {
  // The byte count is element count times element size; three uint16_t values give 6 bytes. The
  // memcpy is skipped for an empty vector, where data() may be null.
  auto bytes = std::make_shared<std::vector<uint8_t>>(values.size() * sizeof(E));
  if (!values.empty()) {
    std::memcpy(bytes->data(), values.data(), bytes->size());
  }
  return bytes;
}
}  // namespace

// The buffer starts empty but not null, so `vector->` can be used on a default-constructed record.
CoreVectorData::CoreVectorData() : vector(std::make_shared<std::vector<uint8_t>>()) {}

// Only the four record fields are taken from other. The byte buffer is shared, not duplicated, and
// the transfer fields are not copied.
CoreVectorData::CoreVectorData(const CoreVectorData& other)
    : timestamp(other.timestamp), flags(other.flags), elementType(other.elementType), vector(other.vector) {}

// Like the copy constructor, this leaves the target's transfer fields as they were and shares
// other's byte buffer.
CoreVectorData& CoreVectorData::operator=(const CoreVectorData& other) {
  timestamp = other.timestamp;
  flags = other.flags;
  elementType = other.elementType;
  vector = other.vector;
  return *this;
}

CoreVectorData::~CoreVectorData() = default;

CoreVectorData::CoreVectorData(const std::vector<uint8_t>& values)
    : elementType(QM_VECTOR_UINT8), vector(bytesOf(values)) {}
CoreVectorData::CoreVectorData(const std::vector<uint16_t>& values)
    : elementType(QM_VECTOR_UINT16), vector(bytesOf(values)) {}
CoreVectorData::CoreVectorData(const std::vector<uint32_t>& values)
    : elementType(QM_VECTOR_UINT32), vector(bytesOf(values)) {}
CoreVectorData::CoreVectorData(const std::vector<uint64_t>& values)
    : elementType(QM_VECTOR_UINT64), vector(bytesOf(values)) {}
CoreVectorData::CoreVectorData(const std::vector<float>& values)
    : elementType(QM_VECTOR_FLOAT), vector(bytesOf(values)) {}
CoreVectorData::CoreVectorData(const std::vector<double>& values)
    : elementType(QM_VECTOR_DOUBLE), vector(bytesOf(values)) {}

namespace {

// transferComplete is left alone. startTransfer sets it before calling this, so a device error
// still reaches the caller as a completed, inactive transfer.
void endTransfer(CoreVectorData& state) {
  state.transferActive = 0;
  state.blockBuffer.clear();
}

/// Appends the block's elements; refuses a block whose bytes the event does not
/// carry or that would pass the announced total, so the buffer only holds what came.
void takeBlock(CoreVectorData& state, const EventVectorBlock& block, const uint8_t* payload, std::size_t payloadSize) {
  // The product is computed in 64 bits, so a large element count cannot wrap. For example, 1000
  // elements of a 4-byte type need 4000 payload bytes.
  const uint64_t bytes =
      uint64_t{block.blockElements} * vectorElementSize(static_cast<int32_t>(state.transferElementType));
  if (bytes > payloadSize) {
    QM_LOG(logging::error) << "Vector transfer: block " << block.frameIndex << " declares " << bytes
                           << " bytes but carries " << payloadSize;
    endTransfer(state);
    return;
  }
  // Subtracting instead of adding keeps the check from overflowing; it relies on elementsReceived
  // never passing totalElements. With a total of 100, 80 received and a block of 30, the block is
  // rejected.
  if (block.blockElements > state.totalElements - state.elementsReceived) {
    QM_LOG(logging::error) << "Vector transfer: block " << block.frameIndex << " exceeds total elements "
                           << state.totalElements;
    endTransfer(state);
    return;
  }
  // Only the declared bytes are copied; any payload bytes past them are ignored.
  state.blockBuffer.insert(state.blockBuffer.end(), payload, payload + bytes);
  state.blocksReceived += 1;
  state.elementsReceived += block.blockElements;
  // Completion needs exact equality. transferActive stays 1 here, which the caller reads as
  // success.
  if (state.elementsReceived == state.totalElements) {
    state.transferComplete = 1;
  }
}

/// The checks of a follow-up block, in order; false (logged) ends the transfer.
bool continuesTransfer(const CoreVectorData& state, const EventVectorBlock& block) {
  // The first failing check is logged and ends the transfer. Frames must arrive in order: after
  // frames 0 and 1 the next must be 2, and a frame 4 would log lost blocks 2 - 3.
  if (block.transferId != state.sequenceNumber) {
    QM_LOG(logging::error) << "Vector transfer: sequence number has changed during transfer: " << state.sequenceNumber
                           << "->" << block.transferId;
  } else if (block.elementType != state.transferElementType) {
    QM_LOG(logging::error) << "Vector transfer: element type has changed during transfer: " << state.transferElementType
                           << "->" << unsigned{block.elementType};
  } else if (block.frameIndex != state.blocksReceived) {
    QM_LOG(logging::error) << "Vector transfer: lost block(s) " << state.blocksReceived << " - "
                           << (block.frameIndex - 1);
  } else if (block.blockOffset != state.elementsReceived) {
    QM_LOG(logging::error) << "Vector transfer: block offset inconsistency " << state.elementsReceived
                           << " != " << block.blockOffset;
  } else if (block.totalElements != state.totalElements) {
    QM_LOG(logging::error) << "Vector transfer: total elements inconsistency " << state.totalElements
                           << " != " << block.totalElements;
  } else {
    return true;
  }
  return false;
}

// Any frame 0 restarts the transfer and discards an unfinished one.
void startTransfer(CoreVectorData& state, const EventVectorBlock& block) {
  state.firstBlockTimestamp = block.timestamp;
  if ((block.flags & kVectorFlagError) != 0) {
    QM_LOG(logging::error) << "Vector transfer: transfer from device failed with flags " << unsigned{block.flags};
    state.transferComplete = 1;
    endTransfer(state);
    return;
  }
  if (block.blockOffset != 0) {
    QM_LOG(logging::error) << "Vector transfer: invalid block offset " << block.blockOffset << " for the first block";
    endTransfer(state);
    return;
  }
  state.transferElementType = block.elementType;
  // A size of zero marks an unknown element type. Rejecting it here also keeps the division below
  // from dividing by zero.
  if (vectorElementSize(block.elementType) == 0) {
    QM_LOG(logging::error) << "Vector transfer: invalid vector element type " << unsigned{block.elementType};
    endTransfer(state);
    return;
  }
  state.sequenceNumber = block.transferId;
  state.totalElements = block.totalElements;
  state.blocksReceived = 0;
  state.elementsReceived = 0;
  state.blockBuffer.clear();
  const uint64_t size = vectorElementSize(block.elementType);
  // Comparing the total against limit / size avoids overflowing total * size, and the reservation
  // never exceeds kVectorReserveLimit.
  const uint64_t announced =
      state.totalElements > kVectorReserveLimit / size ? kVectorReserveLimit : state.totalElements * size;
  state.blockBuffer.reserve(static_cast<std::size_t>(std::min(announced, kVectorReserveLimit)));
  state.transferActive = 1;
}

}  // namespace

// state is the node's last sample, which carries the transfer between events.
void reassembleVectorBlock(CoreVectorData& state, const EventVectorBlock& block, const uint8_t* payload,
                           std::size_t payloadSize) {
  // A non-zero frameIndex marks a follow-up block. It is dropped unless a transfer is still
  // active.
  if (block.frameIndex > 0) {
    if (state.transferActive == 0) {
      QM_LOG(logging::error) << "Vector transfer: skipped block " << block.frameIndex << " due to previous errors";
      return;
    }
    if (!continuesTransfer(state, block)) {
      endTransfer(state);
      return;
    }
  } else {
    startTransfer(state, block);
    if (state.transferActive == 0) {
      return;
    }
  }
  takeBlock(state, block, payload, payloadSize);
}

}  // namespace quelmar

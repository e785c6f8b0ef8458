/*
 * Turns node-value message payloads into QMEvents: every payload starts with a u16 value type, a
 * u32 count and a u16-length path, and what follows is either copied as raw data or, for
 * vector-transfer data, parsed as one vector frame. For a vector frame, event.data begins with an
 * EventVectorBlock record and the frame's payload follows at kEventVectorPayloadOffset, so
 * dataSize counts both. Helpers take the cursor by reference and advance it. Each read is preceded
 * by require, which reports corrupt data instead of reading past end. fillEvent and setEventData
 * decode values for APIDeserializer, and fillPolledEvent reads the same head for polled values.
 */
#include "APIDeserialization.h"

#include "ApiErrorCodes.h"
#include "PayloadEncoding.h"
#include "QMClientException.h"
#include "QMLog.h"

#include <cstring>

namespace quelmar {

namespace {

// Every vector frame, error frames included, is preceded by these 10 bytes: an 8-byte timestamp,
// then a 2-byte frame length.
constexpr std::size_t kVectorPrefixSize = 10;   // u64 timestamp, u16 frame length
constexpr std::size_t kVectorHeaderSize = 32;   // the vector frame header
// These frame lengths mark a failed transfer instead of a frame. Length 4 means a status word
// follows, and length 0 means nothing follows.
constexpr uint16_t kVectorFailedLength = 0;
constexpr uint16_t kVectorErrorLength = 4;

/// Bytes left between cursor and end; reportCorruptedData when fewer than needed.
void require(const uint8_t* cursor, const uint8_t* end, std::size_t needed) {
  // Comparing end < cursor first keeps the subtraction from going negative. Two null pointers give
  // 0 bytes, so any nonzero need is reported as corrupt.
  if (end < cursor || static_cast<std::size_t>(end - cursor) < needed) {
    reportCorruptedData();
  }
}

// The block is only flagged, not filled. With frameLength 4 the u16 status is logged and 4 bytes
// are skipped, so the two bytes after the status are never read. With frameLength 0 nothing is
// consumed.
void fillErrorBlock(const uint8_t*& cursor, const uint8_t* end, uint16_t frameLength, EventVectorBlock& block) {
  block.flags = kVectorFlagError;
  if (frameLength == kVectorErrorLength) {
    require(cursor, end, 4);
    const uint16_t status = readLE<uint16_t>(cursor);
    cursor += 4;
    QM_LOG(logging::error) << "Error on vector read: " << getApiErrorMessage(vectorStatusToErrorCode(status));
  } else {
    QM_LOG(logging::error) << "Found a vector transfer error by payload length 0, which will trigger a flag 0x02.";
  }
}

/// Reads the header of a vector frame of frameLength bytes, copies its payload
/// behind the block record and fills the block; returns the payload size.
std::size_t fillFrameBlock(const uint8_t*& cursor, const uint8_t* end, uint16_t frameLength, EventVectorBlock& block,
                           QMEvent& event) {
  // The header fields sit at fixed offsets: count at 0, index at 4, element type at 8, overall
  // length at 12, error word at 16, offset in 4-byte words at 20, and extra header words at 28.
  // Bytes 24 to 27 and 30 to 31 are not read.
  require(cursor, end, kVectorHeaderSize);
  const uint32_t frameCount = readLE<uint32_t>(cursor);
  const uint32_t frameIndex = readLE<uint32_t>(cursor + 4);
  const int32_t elementType = readLE<int32_t>(cursor + 8);
  const uint32_t overallLength = readLE<uint32_t>(cursor + 12);
  const uint32_t errorWord = readLE<uint32_t>(cursor + 16);
  const uint32_t offsetWords = readLE<uint32_t>(cursor + 20);
  const uint16_t extraWords = readLE<uint16_t>(cursor + 28);
  // For example, extraWords 2 gives 40 header bytes, so a frameLength of 100 leaves a 60-byte
  // payload.
  const std::size_t headerBytes = kVectorHeaderSize + 4u * extraWords;
  // A frame length below its own header is as corrupt as a payload beyond the message.
  if (frameLength < headerBytes) {
    reportCorruptedData();
  }
  const std::size_t payloadSize = frameLength - headerBytes;
  // This runs before the size limit, so a truncated message is reported as corrupt rather than as
  // too long.
  require(cursor, end, headerBytes + payloadSize);
  if (payloadSize > kEventVectorMaxPayload) {
    QM_LOG(logging::error) << "Vector frame larger than max event size";
    QM_THROW(QMAPILengthException());
  }
  cursor += headerBytes;
  // The payload goes behind the block record, which fillEventVectorData copies to the start of
  // event.data afterwards.
  if (payloadSize > 0) std::memcpy(event.data + kEventVectorPayloadOffset, cursor, payloadSize);
  cursor += payloadSize;
  const uint32_t elementSize = vectorElementSize(elementType);
  // An element type with no known size would divide by zero below. It is refused with the length
  // exception, after the payload has already been copied.
  if (elementSize == 0) {
    QM_THROW(QMAPILengthException());
  }
  // The offset is widened to 64 bits so that multiplying a word offset near 2^32 by 4 cannot
  // overflow.
  const uint64_t offsetBytes = uint64_t{offsetWords} * 4u;
  block.frameIndex = frameIndex;
  block.totalElements = overallLength / elementSize;
  block.blockOffset = offsetBytes / elementSize;
  // The last frame may be padded past the vector's end; a frame that starts beyond
  // the end carries nothing.
  if (payloadSize + offsetBytes <= overallLength) {
    // Example for the middle branch: overallLength 100, offsetBytes 80 and a 40-byte payload of
    // 4-byte elements give 120 > 100, so blockElements is (100 - 80) / 4 = 5, not 10. When the
    // offset lies past the end, neither branch runs and blockElements keeps the 0 of the
    // value-initialised block.
    block.blockElements = static_cast<uint32_t>(payloadSize / elementSize);
  } else if (offsetBytes <= overallLength) {
    block.blockElements = static_cast<uint32_t>((overallLength - offsetBytes) / elementSize);
  }
  // The index is widened so that frameIndex 0xFFFFFFFF plus one cannot wrap to 0 and match a
  // frameCount of 0.
  if (uint64_t{frameCount} == uint64_t{frameIndex} + 1) block.flags |= kVectorFlagLastFrame;
  if (errorWord != 0) block.flags |= kVectorFlagError;
  // Only the low byte of the element type is stored.
  block.elementType = static_cast<uint8_t>(elementType);
  return payloadSize;
}

}  // namespace

int32_t vectorStatusToErrorCode(uint16_t status) noexcept {
  // Statuses 0 to 32 map to 0x9000 + status, so 5 gives 0x9005. 0xFFFE and 0xFFFF become -2 and -1
  // as int16_t, giving 0x9102 and 0x9101. Every other status gives 0x800F.
  if (status < 33) return 0x9000 + status;
  if (status == 0xFFFE || status == 0xFFFF) return 0x9100 - static_cast<int16_t>(status);
  return 0x800F;
}

void checkIsValue(const SessionRawSeqRD_t& message) {
  if (!message.is(MessageCode::NodeValue)) {
    QM_THROW(QMException("The message sequence contents do not represent a node value."));
  }
}

int readStatusCode(const SessionRawSeqRD_t& message) {
  // A null payload or one shorter than 2 bytes is corrupt. The status is the payload's first u16.
  if (message.size < 2 || message.payload == nullptr) {
    reportCorruptedData();
  }
  return readLE<uint16_t>(message.payload);
}

uint16_t readUInt16(const uint8_t*& cursor, const uint8_t* end) {
  require(cursor, end, 2);
  const uint16_t value = readLE<uint16_t>(cursor);
  cursor += 2;
  return value;
}

uint32_t readUInt32(const uint8_t*& cursor, const uint8_t* end) {
  require(cursor, end, 4);
  const uint32_t value = readLE<uint32_t>(cursor);
  cursor += 4;
  return value;
}

// The length is a u16, so a string holds at most 65535 bytes, and require runs before any byte is
// copied.
std::string readLengthPrefixedString(const uint8_t*& cursor, const uint8_t* end) {
  const uint16_t length = readUInt16(cursor, end);
  require(cursor, end, length);
  std::string text(reinterpret_cast<const char*>(cursor), length);
  cursor += length;
  return text;
}

void APIDeserializer::fillEvent(const SessionRawSeqRD_t& message, QMEvent& event) {
  checkIsValue(message);
  const uint8_t* cursor = message.payload;
  // A null payload gives a null end, so the first read's require reports corrupt data instead of
  // dereferencing the pointer.
  const uint8_t* end = message.payload == nullptr ? nullptr : message.payload + message.size;
  event.valueType = readUInt16(cursor, end);
  event.count = readUInt32(cursor, end);
  const uint16_t pathLength = readUInt16(cursor, end);
  // Refused before looking for the path bytes: the field cannot hold it anyway.
  if (pathLength >= kQMEventPathSize) {
    QM_THROW(QMException("The node path contained in the message sequence is too large."));
  }
  require(cursor, end, pathLength);
  std::memcpy(event.path, cursor, pathLength);
  // pathLength was checked to be below kQMEventPathSize, so the terminator always fits in the path
  // field.
  event.path[pathLength] = '\0';
  cursor += pathLength;
  // A vector-transfer frame is one block whatever count the message declares.
  if (event.valueType == QM_VALUE_VECTOR_DATA) event.count = 1;
  setEventData(cursor, end, event);
}

void fillPolledEvent(const SessionRawSeqRD_t& message, QMEvent& event) {
  const uint8_t* cursor = message.payload;
  const uint8_t* end = message.payload == nullptr ? nullptr : message.payload + message.size;
  // The 8-byte head is checked once and then read at fixed offsets. A path that is too long throws
  // QMAPILengthException here, where fillEvent throws QMException.
  require(cursor, end, 8);
  const uint16_t valueType = readLE<uint16_t>(cursor);
  const uint32_t count = readLE<uint32_t>(cursor + 2);
  const uint16_t pathLength = readLE<uint16_t>(cursor + 6);
  cursor += 8;
  if (pathLength >= kQMEventPathSize) {
    QM_THROW(QMAPILengthException());
  }
  require(cursor, end, pathLength);
  event.valueType = valueType;
  // As in fillEvent, vector-transfer data counts as one block.
  event.count = valueType == QM_VALUE_VECTOR_DATA ? 1 : count;
  std::memcpy(event.path, cursor, pathLength);
  event.path[pathLength] = '\0';
  cursor += pathLength;
  // event.value points at the event's own data buffer on both branches.
  event.value = event.data;
  if (valueType == QM_VALUE_VECTOR_DATA) {
    fillEventVectorData(cursor, end, event);
    return;
  }
  // Everything after the path is the value, and an empty remainder gives dataSize 0.
  const std::size_t n = static_cast<std::size_t>(end - cursor);
  if (n > kQMEventDataSize) {
    QM_THROW(QMAPILengthException());
  }
  if (n > 0) std::memcpy(event.data, cursor, n);
  event.dataSize = static_cast<uint32_t>(n);
}

void setEventData(const uint8_t*& cursor, const uint8_t* end, QMEvent& event) {
  // This guards the subtraction below when a caller passes a cursor that is already past end.
  if (end < cursor) {
    reportCorruptedData();
  }
  event.value = event.data;
  if (event.valueType == QM_VALUE_VECTOR_DATA) {
    fillEventVectorData(cursor, end, event);
    return;
  }
  const std::size_t n = static_cast<std::size_t>(end - cursor);
  if (n > kQMEventDataSize) {
    QM_LOG(logging::error) << "Node data larger than max event size";
    QM_THROW(QMAPILengthException());
  }
  if (n > 0) std::memcpy(event.data, cursor, n);
  event.dataSize = static_cast<uint32_t>(n);
  // The whole remainder is consumed, so the caller's cursor ends at end.
  cursor = end;
}

void fillEventVectorData(const uint8_t*& cursor, const uint8_t* end, QMEvent& event) {
  // block is value-initialised, so flags, blockElements and any field neither branch sets read as
  // 0.
  require(cursor, end, kVectorPrefixSize);
  EventVectorBlock block{};
  block.timestamp = readLE<uint64_t>(cursor);
  const uint16_t frameLength = readLE<uint16_t>(cursor + 8);
  cursor += kVectorPrefixSize;
  std::size_t payloadSize = 0;
  // Frame lengths 1 to 3 and 5 and above go to fillFrameBlock, where any length below 32 is
  // corrupt.
  if (frameLength == kVectorFailedLength || frameLength == kVectorErrorLength) {
    fillErrorBlock(cursor, end, frameLength, block);
  } else {
    payloadSize = fillFrameBlock(cursor, end, frameLength, block, event);
  }
  // The record is written to the start of event.data once the frame is parsed. On the error path
  // payloadSize stays 0, so dataSize is just kEventVectorPayloadOffset.
  std::memcpy(event.data, &block, sizeof(block));
  event.dataSize = static_cast<uint32_t>(kEventVectorPayloadOffset + payloadSize);
}

}  // namespace quelmar

#pragma once
// Turns node-value messages of the session into QMEvent records, and reads the
// small fields of reply payloads. Every reader checks the bytes left against the end
// of the payload and calls reportCorruptedData when too few remain.
#include "QMEvent.h"
#include "SessionRawSeqRD.h"

#include <cstdint>
#include <string>

namespace quelmar {

class APIDeserializer {
 public:
  /// Fills event from one node-value message (MessageCode::NodeValue): value type,
  /// count, path and value bytes. A vector-transfer frame (value type 67) becomes one
  /// EventVectorBlock with count 1. Throws QMException for another message type or a path of 256 bytes
  /// or more, QMAPILengthException for value bytes beyond the event, and the corrupted
  /// data error for a payload too short for its fields. A throw leaves event partly
  /// filled; the caller discards it.
  static void fillEvent(const SessionRawSeqRD_t& message, QMEvent& event);
};

/// Points event.value at event.data and fills data and dataSize from [cursor, end);
/// event.valueType must be set. Value type 67 goes to fillEventVectorData.
void setEventData(const uint8_t*& cursor, const uint8_t* end, QMEvent& event);

/// Converts one vector-transfer frame in [cursor, end) into an EventVectorBlock at the
/// start of event.data, its payload kEventVectorPayloadOffset bytes further; event.value
/// must point at event.data. A failed transfer (frame length 0) or an error reply
/// (frame length 4) is logged and delivered with flags kVectorFlagError. count is
/// left as the caller set it.
void fillEventVectorData(const uint8_t*& cursor, const uint8_t* end, QMEvent& event);

/// The poll path's reading of a streamed node-value message: the 8-byte head must be
/// there (else the corrupted data error), a path of 256 bytes or more and value bytes
/// beyond the event throw QMAPILengthException (without a log line); a vector frame
/// gets count 1. Scope frames (value type 35) are not for this function.
void fillPolledEvent(const SessionRawSeqRD_t& message, QMEvent& event);

/// Throws QMException unless the message is a node value (MessageCode::NodeValue).
void checkIsValue(const SessionRawSeqRD_t& message);

/// The uint16 status code at the start of an error reply's payload.
int readStatusCode(const SessionRawSeqRD_t& message);
uint16_t readUInt16(const uint8_t*& cursor, const uint8_t* end);
uint32_t readUInt32(const uint8_t*& cursor, const uint8_t* end);
/// A uint16 length, then that many bytes.
std::string readLengthPrefixedString(const uint8_t*& cursor, const uint8_t* end);

/// The API error code of a vector transfer's error status: 0x9000 + s below 33,
/// 0x9102 for 0xFFFE, 0x9101 for 0xFFFF, 0x800F otherwise.
int32_t vectorStatusToErrorCode(uint16_t status) noexcept;

}  // namespace quelmar

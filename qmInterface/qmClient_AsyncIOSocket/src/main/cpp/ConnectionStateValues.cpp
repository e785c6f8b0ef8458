// Node value requests: listing, gets of each kind, sets in every mode, devices.
#include "ConnectionStateImpl.h"

#include "APIDeserialization.h"
#include "PayloadEncoding.h"
#include "QMClientException.h"
#include "TextHelpers.h"

#include <cstring>

namespace quelmar {

namespace {

/// Advances cursor by n bytes that must lie before end.
void skip(const uint8_t*& cursor, const uint8_t* end, std::size_t n) {
  // Testing end < cursor first, then comparing the remaining distance, avoids forming cursor + n
  // beyond the buffer.
  if (end < cursor || static_cast<std::size_t>(end - cursor) < n) reportCorruptedData();
  cursor += n;
}

// Time-stamped types carry 8 extra bytes after the path.
bool hasTimestamp(uint16_t valueType) {
  return valueType == QM_VALUE_DOUBLE_TS || valueType == QM_VALUE_INTEGER_TS ||
         valueType == QM_VALUE_COMPLEX_TS || valueType == QM_VALUE_BYTE_ARRAY_TS;
}

/// The payload of a value message, positioned after value type and count.
struct ValueReader {
  // The cursor starts at the payload start; callers read the 16-bit type and 32-bit count before
  // skipPath.
  explicit ValueReader(const SessionRawSeqRD_t& message)
      : cursor(message.payload), end(message.payload + message.size) {}
  /// Skips the path (and the time stamp of the time-stamped types).
  void skipPath(uint16_t valueType) {
    // The path is a 16-bit length followed by that many bytes.
    skip(cursor, end, readUInt16(cursor, end));
    if (hasTimestamp(valueType)) skip(cursor, end, 8);
  }
  template <class T>
  T read() {
    // Every read is bounds-checked by skip before decoding, so a short message throws corrupted
    // data instead of reading past its end.
    const uint8_t* at = cursor;
    skip(cursor, end, sizeof(T));
    return readLE<T>(at);
  }
  const uint8_t* cursor;
  const uint8_t* end;
};

}  // namespace

// A null path is a length error, and a comma is refused with code 0x801C. The reply drops its
// final byte: a size of 6 gives 5 characters, and a size of 0 gives an empty string.
std::string ConnectionStateImpl::listText(const char* path, uint32_t flags) {
  if (path == nullptr) {
    QM_THROW(QMAPILengthException());
  }
  if (containsComma(path)) {
    QM_THROW(QMAPIException("Multiple path expressions are not allowed in listNodes().", 0x801C));
  }
  checkConnected();
  m_request.clear();
  appendStringToMessage(path);
  appendLE<uint32_t>(m_request, flags);
  const SessionRawSeqRD_t& reply = roundTrip(MessageCode::ListNodes, MessageCode::ListText);
  // The text is followed by one terminating byte.
  return reply.size == 0 ? std::string() : std::string(reinterpret_cast<const char*>(reply.payload), reply.size - 1);
}

std::vector<std::string> ConnectionStateImpl::listNodes(const std::string& path, uint32_t flags) {
  return splitTrimmedList(listText(path.c_str(), flags));
}

// The buffer must hold the text plus a terminator: 10 characters fit in a size of 11 but not 10. A
// trailing line feed is overwritten, so "a\nb\n" becomes "a\nb".
void ConnectionStateImpl::listNodesLegacy(const char* path, char* buffer, uint32_t bufferSize, uint32_t flags) {
  if (buffer == nullptr) {
    QM_THROW(QMAPINullPointerException());
  }
  const std::string text = listText(path, flags);
  if (bufferSize < text.size() + 1) {
    QM_THROW(QMAPILengthException());
  }
  std::memcpy(buffer, text.data(), text.size());
  const bool endsInLineFeed = !text.empty() && text.back() == '\n';
  buffer[endsInLineFeed ? text.size() - 1 : text.size()] = '\0';
}

// The text ends at the first NUL, or covers the whole payload if there is none: a size of 8 with a
// NUL at offset 5 gives 5 characters.
std::string ConnectionStateImpl::listNodesJSON(const std::string& path, uint32_t flags) {
  checkConnected();
  m_request.clear();
  appendText(m_request, path);
  appendLE<uint32_t>(m_request, flags);
  const SessionRawSeqRD_t& reply = roundTrip(MessageCode::ListNodesJson, MessageCode::JsonText);
  const char* text = reinterpret_cast<const char*>(reply.payload);
  const void* nul = reply.size == 0 ? nullptr : std::memchr(text, '\0', reply.size);
  const std::size_t length = nul != nullptr ? static_cast<const char*>(nul) - text : reply.size;
  return reply.size == 0 ? std::string() : std::string(text, length);
}

void ConnectionStateImpl::update() {
  checkConnected();
  m_request.clear();
  roundTrip(MessageCode::Update, MessageCode::Updated);
}

// Null parameters are sent as an empty string; serial and interface are passed as given.
void ConnectionStateImpl::connectDevice(const char* serial, const char* interface, const char* parameters) {
  checkConnected();
  m_request.clear();
  appendStringToMessage(serial);
  appendStringToMessage(interface);
  appendStringToMessage(parameters != nullptr ? parameters : "");
  roundTrip(MessageCode::ConnectDevice, MessageCode::DeviceConnected, kDeviceTimeout);
}

void ConnectionStateImpl::disconnectDevice(const char* serial) {
  checkConnected();
  m_request.clear();
  appendStringToMessage(serial);
  roundTrip(MessageCode::DisconnectDevice, MessageCode::DeviceDisconnected, kDeviceTimeout);
}

// The MatchCount and NodeValue replies both arrive under the same reference, and the count must be
// exactly 1. The returned value needs at least 6 bytes, the 2-byte type plus the 4-byte count.
const SessionRawSeqRD_t& ConnectionStateImpl::getValueMessage(const char* path) {
  checkConnected();
  m_request.clear();
  appendStringToMessage(path);
  const uint16_t ref = nextRef();
  send(MessageCode::GetValue, ref);
  {
    const SessionRawSeqRD_t& count = waitForType(ref, MessageCode::MatchCount);
    if (count.size < 4) reportCorruptedData();
    if (readLE<uint32_t>(count.payload) != 1) {
      QM_THROW(QMAPINotFoundException(path));
    }
  }
  const SessionRawSeqRD_t& value = waitForType(ref, MessageCode::NodeValue);
  if (value.size <= 5) reportCorruptedData();
  return value;
}

void ConnectionStateImpl::getDoubleIntegerData(const char* path, double* d, int64_t* i) {
  ValueReader reader(getValueMessage(path));
  const uint16_t valueType = reader.read<uint16_t>();
  // Plain and time-stamped doubles and integers are accepted; skipPath skips the time stamp where
  // there is one.
  const bool isDouble = valueType == QM_VALUE_DOUBLE || valueType == QM_VALUE_DOUBLE_TS;
  if (!isDouble && valueType != QM_VALUE_INTEGER && valueType != QM_VALUE_INTEGER_TS) {
    QM_THROW(QMException("Illegal data type during processing of get command data."));
  }
  if (reader.read<uint32_t>() != 1) {
    QM_THROW(QMException("A get command should only return a single value."));
  }
  reader.skipPath(valueType);
  if (isDouble) {
    const double value = reader.read<double>();
    if (d != nullptr) *d = value;
    // The double is converted to an integer with doubleToInt64.
    if (i != nullptr) *i = doubleToInt64(value);
  } else {
    const int64_t value = reader.read<int64_t>();
    if (d != nullptr) *d = static_cast<double>(value);
    if (i != nullptr) *i = value;
  }
}

void ConnectionStateImpl::getDoubleData(const char* path, double& value) { getDoubleIntegerData(path, &value, nullptr); }

void ConnectionStateImpl::getIntegerData(const char* path, int64_t& value) {
  getDoubleIntegerData(path, nullptr, &value);
}

void ConnectionStateImpl::getComplexData(const char* path, std::complex<double>& value) {
  ValueReader reader(getValueMessage(path));
  if (reader.read<uint16_t>() != QM_VALUE_COMPLEX_TS) {
    QM_THROW(QMException("Illegal data type during processing of complex get command data. Complex data is only "
                         "supported for complex node types."));
  }
  if (reader.read<uint32_t>() != 1) {
    QM_THROW(QMException("A get command should only return a single value."));
  }
  reader.skipPath(QM_VALUE_COMPLEX_TS);
  // Reading the real part in its own statement fixes the order; the order in which constructor
  // arguments are evaluated is unspecified.
  const double real = reader.read<double>();
  value = std::complex<double>(real, reader.read<double>());
}

// The length is written before the size check, so the caller learns the needed size even when the
// call throws. A null buffer with a size of 0 passes the null check and then fails the length
// check.
void ConnectionStateImpl::getBinaryData(const char* path, uint8_t* buffer, uint32_t* length, uint32_t bufferSize) {
  if (length == nullptr || (buffer == nullptr && bufferSize > 0)) {
    QM_THROW(QMAPINullPointerException());
  }
  ValueReader reader(getValueMessage(path));
  const uint16_t valueType = reader.read<uint16_t>();
  if (valueType != QM_VALUE_BYTE_ARRAY && valueType != QM_VALUE_BYTE_ARRAY_TS) {
    QM_THROW(QMException("Illegal data type of reply of binary get command."));
  }
  if (reader.read<uint32_t>() != 1) {
    QM_THROW(QMException("The binary get command should only return a single value."));
  }
  reader.skipPath(valueType);
  const uint32_t n = reader.read<uint32_t>();
  const uint8_t* bytes = reader.cursor;
  skip(reader.cursor, reader.end, n);
  *length = n;
  // Two bytes of the buffer stay unused, as callers expect room for a terminator.
  if (bufferSize == 0 || n >= bufferSize - 1) {
    QM_THROW(QMAPILengthException());
  }
  if (n > 0) std::memcpy(buffer, bytes, n);
}

// A wrong value type or a count other than 1 is reported as not found. Exactly size bytes after
// the path are copied, and fewer bytes throw corrupted data.
void ConnectionStateImpl::getSample(const char* path, void* buffer, std::size_t size, uint16_t valueType) {
  if (buffer == nullptr && size > 0) {
    QM_THROW(QMAPINullPointerException());
  }
  ValueReader reader(getValueMessage(path));
  if (reader.read<uint16_t>() != valueType || reader.read<uint32_t>() != 1) {
    QM_THROW(QMAPINotFoundException(path));
  }
  // The sample record holds its own time stamp: nothing but the path is skipped.
  skip(reader.cursor, reader.end, readUInt16(reader.cursor, reader.end));
  const uint8_t* record = reader.cursor;
  skip(reader.cursor, reader.end, size);
  if (size > 0) std::memcpy(buffer, record, size);
}

// Returns whether the caller must wait for a reply; SET_WAIT_DEVICE picks the device code. A
// transaction on a non-legacy server is queued without a flush and never waited on. On a legacy
// server, transaction mode is flushed and waited on like a plain set. SET_NO_WAIT is flushed but
// not waited on.
bool ConnectionStateImpl::sendSet(MessageCode code, MessageCode deviceCode, SetValueMode_enum mode, uint16_t& ref) {
  ref = nextRef();
  const MessageCode type = mode == SET_WAIT_DEVICE ? deviceCode : code;
  if (mode == SET_TRANSACTION && !m_legacyServer) {
    send(type, ref, false);
    checkAsyncErrors();
    return false;
  }
  send(type, ref, true);
  return mode != SET_NO_WAIT;
}

void ConnectionStateImpl::setDoubleData(const char* path, double& value, SetValueMode_enum mode) {
  checkConnected();
  m_request.clear();
  appendStringToMessage(path);
  appendLE<double>(m_request, value);
  uint16_t ref = 0;
  // applied is filled only in SET_WAIT_DEVICE mode; otherwise the caller's value stays unchanged.
  if (!sendSet(MessageCode::SetDouble, MessageCode::SetDoubleDevice, mode, ref)) return;
  AppliedValue applied;
  processSetNumericReply(ref, path, mode == SET_WAIT_DEVICE ? &applied : nullptr);
  // A complex applied type matches neither branch, so the value stays unchanged.
  if (applied.present && applied.valueType == QM_VALUE_DOUBLE) value = applied.real;
  if (applied.present && applied.valueType == QM_VALUE_INTEGER) value = static_cast<double>(applied.integer);
}

void ConnectionStateImpl::setIntegerData(const char* path, int64_t& value, SetValueMode_enum mode) {
  checkConnected();
  m_request.clear();
  appendStringToMessage(path);
  appendLE<int64_t>(m_request, value);
  uint16_t ref = 0;
  if (!sendSet(MessageCode::SetInteger, MessageCode::SetIntegerDevice, mode, ref)) return;
  AppliedValue applied;
  processSetNumericReply(ref, path, mode == SET_WAIT_DEVICE ? &applied : nullptr);
  if (applied.present && applied.valueType == QM_VALUE_INTEGER) value = applied.integer;
  if (applied.present && applied.valueType == QM_VALUE_DOUBLE) value = doubleToInt64(applied.real);
}

void ConnectionStateImpl::setComplexData(const char* path, SetValueMode_enum mode, double real, double imaginary) {
  checkConnected();
  m_request.clear();
  appendStringToMessage(path);
  appendLE<double>(m_request, real);
  appendLE<double>(m_request, imaginary);
  uint16_t ref = 0;
  if (!sendSet(MessageCode::SetComplex, MessageCode::SetComplexDevice, mode, ref)) return;
  // The reply is checked for errors, but nothing is written back.
  processSetNumericReply(ref, path, nullptr);
}

void ConnectionStateImpl::setBinaryData(const char* path, uint8_t* data, uint32_t* length, uint32_t bufferSize,
                                        SetValueMode_enum mode) {
  // A null data pointer is accepted only when the length is 0.
  if (length == nullptr || (data == nullptr && *length > 0)) {
    QM_THROW(QMAPINullPointerException());
  }
  // The caller's buffer holds bufferSize bytes: never read beyond it.
  if (*length > bufferSize) {
    QM_THROW(QMAPILengthException());
  }
  checkConnected();
  m_request.clear();
  appendStringToMessage(path);
  appendLE<uint32_t>(m_request, *length);
  if (*length > 0) m_request.insert(m_request.end(), data, data + *length);
  uint16_t ref = 0;
  if (!sendSet(MessageCode::SetBytes, MessageCode::SetBytesDevice, mode, ref)) return;
  // Each node's reply must be an integer equal to the byte count that was sent.
  processSetBinaryReply(ref, path, *length);
}

// SetCount comes first, and a count of 0 means not found. One NodeValue follows for each matched
// node, all under ref. With applied, each reply overwrites it, so the last node's value wins.
void ConnectionStateImpl::processSetNumericReply(uint16_t ref, const char* path, AppliedValue* applied) {
  uint32_t nodes = 0;
  {
    const SessionRawSeqRD_t& reply = pollAndWaitForMsgRef(ref, kReplyTimeout);
    if (!reply.is(MessageCode::SetCount)) reportCommandError(reply);
    if (reply.size <= 3) reportCorruptedData();
    nodes = readLE<uint32_t>(reply.payload);
  }
  if (nodes == 0) {
    QM_THROW(QMAPINotFoundException(path));
  }
  for (uint32_t n = 0; n < nodes; ++n) {
    const SessionRawSeqRD_t& message = waitForType(ref, MessageCode::NodeValue);
    // The 2-byte type is checked first, then the 4-byte count, hence the two size tests.
    if (message.size <= 1) reportCorruptedData();
    ValueReader reader(message);
    const uint16_t valueType = reader.read<uint16_t>();
    if (valueType != QM_VALUE_DOUBLE && valueType != QM_VALUE_INTEGER && valueType != QM_VALUE_COMPLEX_TS) {
      QM_THROW(QMException("Illegal data type in numeric reply during processing of set command."));
    }
    if (message.size <= 5) reportCorruptedData();
    if (reader.read<uint32_t>() != 1) {
      QM_THROW(QMException("A set command should only return a single value as reply."));
    }
    // Without applied, only the type and count of each reply are checked; the rest is not parsed.
    if (applied == nullptr) continue;
    reader.skipPath(valueType);
    applied->valueType = valueType;
    if (valueType == QM_VALUE_INTEGER) {
      applied->integer = reader.read<int64_t>();
    } else {
      applied->real = reader.read<double>();
      if (valueType == QM_VALUE_COMPLEX_TS) applied->imaginary = reader.read<double>();
    }
    applied->present = true;
  }
}

void ConnectionStateImpl::processSetBinaryReply(uint16_t ref, const char* path, uint32_t length) {
  uint32_t nodes = 0;
  {
    const SessionRawSeqRD_t& reply = waitForType(ref, MessageCode::SetCount);
    if (reply.size <= 3) reportCorruptedData();
    nodes = readLE<uint32_t>(reply.payload);
  }
  if (nodes == 0) {
    QM_THROW(QMAPINotFoundException(path));
  }
  for (uint32_t n = 0; n < nodes; ++n) {
    const SessionRawSeqRD_t& message = waitForType(ref, MessageCode::NodeValue);
    if (message.size <= 5) reportCorruptedData();
    ValueReader reader(message);
    if (reader.read<uint16_t>() != QM_VALUE_INTEGER) {
      QM_THROW(QMException("Illegal data type of reply of the binary set command."));
    }
    if (reader.read<uint32_t>() != 1) {
      QM_THROW(QMException("The binary set command should only return a single value."));
    }
    reader.skipPath(QM_VALUE_INTEGER);
    // A count that differs from the length sent is treated as an internal error.
    if (reader.read<int64_t>() != static_cast<int64_t>(length)) {
      QM_THROW(QMAPIInternalException());
    }
  }
}

}  // namespace quelmar

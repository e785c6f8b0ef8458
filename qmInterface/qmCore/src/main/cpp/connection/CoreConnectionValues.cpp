// Node reads and writes of the server connection: each logs its command, then calls
// the session.
#include "CoreConnection.h"

#include "ConnectionState.h"
#include "PayloadEncoding.h"
#include "QMClientException.h"
#include "QMEvent.h"
#include "SampleRecords.h"

#include <cstring>
#include <limits>

namespace quelmar {

namespace {

using Mode = ConnectionState::SetValueMode_enum;

}  // namespace

double CoreConnection::getDouble(const std::string& path) {
  m_log.logPath(LOG_GET_DOUBLE, path);
  double value = 0;
  m_state->getDoubleData(path.c_str(), value);
  return value;
}

int64_t CoreConnection::getInt(const std::string& path) {
  m_log.logPath(LOG_GET_INT, path);
  int64_t value = 0;
  m_state->getIntegerData(path.c_str(), value);
  return value;
}

std::complex<double> CoreConnection::getComplex(const std::string& path) {
  m_log.logPath(LOG_GET_COMPLEX, path);
  std::complex<double> value(0, 0);
  m_state->getComplexData(path.c_str(), value);
  return value;
}

// The session writes into the connection's shared fixed buffer. At most the buffer's size is
// copied out, even if `length` reports more.
void CoreConnection::getByteImpl(const std::string& path, std::vector<uint8_t>& out) {
  uint32_t length = 0;
  m_state->getBinaryData(path.c_str(), m_byteBuffer->data(), &length, static_cast<uint32_t>(kCoreByteBufferSize));
  out.assign(m_byteBuffer->begin(), m_byteBuffer->begin() + std::min<std::size_t>(length, kCoreByteBufferSize));
}

void CoreConnection::getByte(const std::string& path, std::vector<uint8_t>& out) {
  m_log.logPath(LOG_GET_BYTE, path);
  getByteImpl(path, out);
}

void CoreConnection::getString(const std::string& path, std::string& out) {
  m_log.logPath(LOG_GET_STRING, path);
  std::vector<uint8_t> bytes;
  getByteImpl(path, bytes);
  // The added zero ends the text, so a value holding a zero byte is cut at its first one.
  bytes.push_back(0);
  out.assign(reinterpret_cast<const char*>(bytes.data()));
}

qmDemodSample CoreConnection::getSample(const std::string& path) {
  m_log.logPath(LOG_GET_DEMOD, path);
  qmDemodSample sample;
  m_state->getSample(path.c_str(), &sample, sizeof(sample), QM_VALUE_DEMOD_SAMPLE);
  return sample;
}

qmDioSample CoreConnection::getDIO(const std::string& path) {
  m_log.logPath(LOG_GET_DIO, path);
  // The 16-byte record is decoded little-endian: bytes 0 to 7 hold the timestamp and bytes 8 to 11
  // the bits. The remaining bytes are not read.
  uint8_t record[16] = {};
  m_state->getSample(path.c_str(), record, sizeof(record), QM_VALUE_DIO_SAMPLE);
  qmDioSample sample;
  sample.timestamp = readLE<uint64_t>(record);
  sample.bits = readLE<uint32_t>(record + 8);
  return sample;
}

qmAuxInSample CoreConnection::getAuxInSample(const std::string& path) {
  m_log.logPath(LOG_GET_AUXIN, path);
  qmAuxInSample sample;
  m_state->getSample(path.c_str(), &sample, sizeof(sample), QM_VALUE_AUXIN_SAMPLE);
  return sample;
}

std::vector<std::string> CoreConnection::listNodes(const std::string& path, uint32_t flags) {
  m_log.logPathFlags(LOG_LISTNODES, path, flags);
  return m_state->listNodes(path, flags);
}

std::string CoreConnection::listNodesJSON(const std::string& path, uint32_t flags) {
  m_log.logPathFlags(LOG_LISTNODES, path, flags);
  return m_state->listNodesJSON(path, flags);
}

// Plain sets use `SET_WAIT`, async sets `SET_NO_WAIT`, sync sets `SET_WAIT_DEVICE` and
// transactional sets `SET_TRANSACTION`.
void CoreConnection::setDouble(const std::string& path, double value) {
  m_log.logSetDouble(LOG_SET_DOUBLE, path, value);
  m_state->setDoubleData(path.c_str(), value, ConnectionState::SET_WAIT);
}

void CoreConnection::setInt(const std::string& path, int64_t value) {
  m_log.logSetInt(LOG_SET_INT, path, value);
  m_state->setIntegerData(path.c_str(), value, ConnectionState::SET_WAIT);
}

void CoreConnection::setComplex(const std::string& path, double real, double imaginary) {
  m_log.logSetComplex(LOG_SET_COMPLEX, path, real, imaginary);
  m_state->setComplexData(path.c_str(), ConnectionState::SET_WAIT, real, imaginary);
}

void CoreConnection::setString(const std::string& path, const std::string& value) {
  m_log.logSetString(LOG_SET_STRING, path, value);
  setByteImpl(path, std::vector<uint8_t>(value.begin(), value.end()), ConnectionState::SET_WAIT);
}

void CoreConnection::setByte(const std::string& path, const std::vector<uint8_t>& value) {
  m_log.logSetBytes(LOG_SET_BYTE, path, value);
  setByteImpl(path, value, ConnectionState::SET_WAIT);
}

void CoreConnection::setVector(const std::string& path, const void* data, int32_t elementType, std::size_t count) {
  m_log.logSetVector(LOG_SET_VECTOR, path, elementType, count);
  m_state->setVector(path, data, static_cast<QMVectorElementType_enum>(elementType), count, ConnectionState::SET_WAIT);
}

void CoreConnection::asyncSetDouble(const std::string& path, double value) {
  m_log.logSetDouble(LOG_SET_DOUBLE, path, value);
  m_state->setDoubleData(path.c_str(), value, ConnectionState::SET_NO_WAIT);
}

void CoreConnection::asyncSetInt(const std::string& path, int64_t value) {
  m_log.logSetInt(LOG_SET_INT, path, value);
  m_state->setIntegerData(path.c_str(), value, ConnectionState::SET_NO_WAIT);
}

void CoreConnection::asyncSetString(const std::string& path, const std::string& value) {
  m_log.logSetString(LOG_SET_STRING, path, value);
  setByteImpl(path, std::vector<uint8_t>(value.begin(), value.end()), ConnectionState::SET_NO_WAIT);
}

// The value returned is the one passed in, not a value read back.
double CoreConnection::syncSetDouble(const std::string& path, double value) {
  m_log.logSetDouble(LOG_SYNC_SET_DOUBLE, path, value);
  m_state->setDoubleData(path.c_str(), value, ConnectionState::SET_WAIT_DEVICE);
  return value;
}

int64_t CoreConnection::syncSetInt(const std::string& path, int64_t value) {
  m_log.logSetInt(LOG_SYNC_SET_INT, path, value);
  m_state->setIntegerData(path.c_str(), value, ConnectionState::SET_WAIT_DEVICE);
  return value;
}

// `value` is replaced by the bytes that came back from the device-side write.
void CoreConnection::syncSetString(const std::string& path, std::string& value) {
  // Logged as a plain string set, like the other string sets.
  m_log.logSetString(LOG_SET_STRING, path, value);
  std::vector<uint8_t> bytes(value.begin(), value.end());
  syncSetByteImpl(path, bytes);
  value.assign(bytes.begin(), bytes.end());
}

// Takes `bytes` by value, so callers may pass temporaries. A size above the 32-bit range throws
// before sending. An empty value is sent as a null pointer with length 0, and the capacity passed
// equals the length.
void CoreConnection::setByteImpl(const std::string& path, std::vector<uint8_t> bytes, int32_t mode) {
  if (bytes.size() > std::numeric_limits<uint32_t>::max()) {
    throwApiLengthException(QMAPILengthException(), BOOST_CURRENT_FUNCTION, __FILE__, __LINE__);
  }
  // The session reads exactly the bytes handed over and writes nothing back here.
  uint32_t length = static_cast<uint32_t>(bytes.size());
  m_state->setBinaryData(path.c_str(), bytes.empty() ? nullptr : bytes.data(), &length, length,
                         static_cast<Mode>(mode));
}

// Sends through the shared buffer with its full capacity, so the reply may be longer than what was
// sent. The reply is copied back clamped to the buffer size.
void CoreConnection::syncSetByteImpl(const std::string& path, std::vector<uint8_t>& bytes) {
  // Checked before sending: the reply comes back through the fixed buffer.
  if (bytes.size() > std::numeric_limits<uint32_t>::max() || bytes.size() > kCoreByteBufferSize) {
    throwApiLengthException(QMAPILengthException(), BOOST_CURRENT_FUNCTION, __FILE__, __LINE__);
  }
  if (!bytes.empty()) std::memcpy(m_byteBuffer->data(), bytes.data(), bytes.size());
  uint32_t length = static_cast<uint32_t>(bytes.size());
  m_state->setBinaryData(path.c_str(), m_byteBuffer->data(), &length, static_cast<uint32_t>(kCoreByteBufferSize),
                         ConnectionState::SET_WAIT_DEVICE);
  bytes.assign(m_byteBuffer->begin(), m_byteBuffer->begin() + std::min<std::size_t>(length, kCoreByteBufferSize));
}

// Without transaction support, neither begin nor end is logged or sent. The transactional sets
// then fall back to plain logged sets.
void CoreConnection::beginTransaction() {
  if (!m_state->supportsTransactions()) return;
  m_log.logTransactionBegin(LOG_TRANSACTION_BEGIN);
  m_state->beginTransaction();
}

void CoreConnection::endTransaction() {
  if (!m_state->supportsTransactions()) return;
  m_log.logPlain(LOG_TRANSACTION_END);
  m_state->endTransaction();
}

void CoreConnection::transactionalSetDouble(const std::string& path, double value) {
  if (!m_state->supportsTransactions()) return setDouble(path, value);
  m_log.logTransactionDouble(LOG_TRANSACTION_SET, path, value);
  m_state->setDoubleData(path.c_str(), value, ConnectionState::SET_TRANSACTION);
}

void CoreConnection::transactionalSetComplex(const std::string& path, double real, double imaginary) {
  if (!m_state->supportsTransactions()) return setComplex(path, real, imaginary);
  m_log.logTransactionComplex(LOG_TRANSACTION_SET, path, real, imaginary);
  m_state->setComplexData(path.c_str(), ConnectionState::SET_TRANSACTION, real, imaginary);
}

void CoreConnection::transactionalSetInt(const std::string& path, int64_t value) {
  if (!m_state->supportsTransactions()) return setInt(path, value);
  m_log.logTransactionInt(LOG_TRANSACTION_SET, path, value);
  m_state->setIntegerData(path.c_str(), value, ConnectionState::SET_TRANSACTION);
}

// Logged with the byte-set format but under the transaction code.
void CoreConnection::transactionalSetByte(const std::string& path, const std::vector<uint8_t>& value) {
  if (!m_state->supportsTransactions()) return setByte(path, value);
  m_log.logSetBytes(LOG_TRANSACTION_SET, path, value);
  setByteImpl(path, value, ConnectionState::SET_TRANSACTION);
}

void CoreConnection::transactionalSetVector(const std::string& path, const void* data, int32_t elementType,
                                            std::size_t count) {
  if (!m_state->supportsTransactions()) return setVector(path, data, elementType, count);
  m_log.logTransactionVector(LOG_TRANSACTION_SET, path, elementType, count);
  m_state->setVector(path, data, static_cast<QMVectorElementType_enum>(elementType), count,
                     ConnectionState::SET_TRANSACTION);
}

void CoreConnection::subscribe(const std::string& path) {
  m_log.logPath(LOG_SUBSCRIBE, path);
  m_state->subscribe(path.c_str(), true);
}

void CoreConnection::unsubscribe(const std::string& path) {
  m_log.logPath(LOG_UNSUBSCRIBE, path);
  m_state->subscribe(path.c_str(), false);
}

void CoreConnection::getAsEvent(const std::string& path) {
  m_log.logPath(LOG_GET_AS_EVENT, path);
  m_state->getValueAsPollData(path.c_str());
}

void CoreConnection::asyncGetAsEvent(const std::string& path) {
  // The tag advances even when the send fails. Only successful sends are tracked, and these expire
  // at the end of `poll`.
  const uint32_t tag = advanceTag(m_asyncTag);
  m_log.logPath(LOG_GET_AS_EVENT, path);
  if (m_state->getValueAsPollDataAsync(path.c_str(), tag)) {
    m_asyncRequests.add(*m_timeTracker, kAsyncGetAsEventCommand, path, tag);
  }
}

// No logging and no node: the caller's record is filled directly, using the same interrupt slicing
// as `waitForEvent`.
void CoreConnection::pollRawEvent(QMEvent& event, uint32_t timeoutMs) {
  waitForEvent(event, std::chrono::milliseconds(timeoutMs));
}

}  // namespace quelmar

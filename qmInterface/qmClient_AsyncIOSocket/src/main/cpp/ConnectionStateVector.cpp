// The chunked vector upload.
#include "ConnectionStateImpl.h"

#include "APIDeserialization.h"
#include "PayloadEncoding.h"
#include "QMClientException.h"
#include "QMLog.h"

#include <algorithm>

namespace quelmar {

namespace {

constexpr std::size_t kChunkBytes = 1024;

}  // namespace

uint64_t ConnectionStateImpl::takeVectorAcks(uint16_t ref, uint64_t sent, uint64_t& acknowledged, bool strict,
                                             int32_t& status) {
  m_replyCursor.update(m_messages);
  if (m_pollIdleTimeout.expired()) dropPendingData(true);
  uint64_t taken = 0;
  for (; m_replyCursor.index < m_messages.size() && acknowledged < sent; ++m_replyCursor.index) {
    SessionRawSeqRD_t& message = m_messages[m_replyCursor.index];
    if (message.isConsumed() || message.ref != ref) continue;
    message.setConsumed();
    // Counted before a strict check throws: the answer has come, whatever it says.
    ++taken;
    ++acknowledged;
    if (message.is(MessageCode::VectorAck)) continue;
    if (strict) reportCommandError(message);
    status = message.is(MessageCode::Error) ? readStatusCode(message) : 0x800E;
  }
  return taken;
}

void ConnectionStateImpl::queueVectorChunk(const VectorUpload& upload, uint16_t ref, uint64_t offset, uint64_t n,
                                           bool last) {
  const uint64_t fromData = (last && upload.addNul) ? n - 1 : n;
  const uint8_t* first = upload.bytes + offset * upload.elementSize;
  m_request.clear();
  appendText(m_request, *upload.path);
  appendLE<uint64_t>(m_request, upload.total);
  appendLE<uint64_t>(m_request, offset);
  appendLE<uint32_t>(m_request, static_cast<uint32_t>(n));
  appendLE<uint8_t>(m_request, static_cast<uint8_t>(upload.elementType));
  m_request.insert(m_request.end(), first, first + fromData * upload.elementSize);
  if (fromData < n) m_request.push_back(0);
  send(MessageCode::VectorChunk, ref, false);
}

void ConnectionStateImpl::waitForVectorAcks(uint16_t ref, uint64_t sent, uint64_t& acknowledged,
                                            CancelCallback* cancel) {
  flush();
  m_timeTracker->updateTime();
  // Counted from the last acknowledgement, not from the start of the upload.
  SecondsTimeout timeout(*m_timeTracker, kAckTimeout, 0);
  while (acknowledged < sent) {
    readSession();
    int32_t status = 0;
    if (takeVectorAcks(ref, sent, acknowledged, false, status) > 0) {
      m_timeTracker->updateTime();
      timeout.restart();
    }
    if (status != 0) {
      QM_THROW(QMAPIServerException(status));
    }
    if (timeout.expiredThrottled()) {
      QM_THROW(QMAPITimeoutException());
    }
    if (cancel != nullptr && cancel->isCancelled()) {
      drainVectorAcks(ref, sent, acknowledged);
      return;
    }
    checkInterrupt();
    awaitReadable();
  }
}

void ConnectionStateImpl::drainVectorAcks(uint16_t ref, uint64_t sent, uint64_t acknowledged) noexcept {
  // Runs while another error is on its way out, which must not be replaced: whatever
  // goes wrong here is only logged.
  try {
    flush();
    m_timeTracker->updateTime();
    SecondsTimeout timeout(*m_timeTracker, kAckTimeout, 0);
    while (acknowledged < sent) {
      readSession();
      // Error replies count as answers too; the upload they belong to has ended.
      int32_t ignored = 0;
      if (takeVectorAcks(ref, sent, acknowledged, false, ignored) > 0) {
        m_timeTracker->updateTime();
        timeout.restart();
        continue;
      }
      if (timeout.expiredThrottled()) {
        QM_LOG(logging::warning) << "Gave up waiting for " << (sent - acknowledged)
                                 << " acknowledgements of an ended vector upload.";
        return;
      }
      awaitReadable();
    }
  } catch (const std::exception& e) {
    QM_LOG(logging::debug) << "Vector upload ended; its acknowledgements could not be collected: " << e.what();
  }
}

void ConnectionStateImpl::setVector(const std::string& path, const void* data, QMVectorElementType_enum elementType,
                                    std::size_t elementCount, SetValueMode_enum mode) {
  checkConnected();
  VectorUpload upload{&path, static_cast<const uint8_t*>(data), elementType, vectorElementSize(elementType), false, 0};
  if (upload.elementSize == 0) {
    QM_THROW(QMAPILengthException());
  }
  if (data == nullptr && elementCount > 0) {
    QM_THROW(QMAPINullPointerException());
  }
  // A text travels with its terminator.
  upload.addNul = elementType == QM_VECTOR_ASCIIZ && (elementCount == 0 || upload.bytes[elementCount - 1] != 0);
  upload.total = elementCount + (upload.addNul ? 1 : 0);
  const uint64_t capacity = kChunkBytes / upload.elementSize;
  const auto cancel = m_cancelCallback.lock();
  const auto progress = m_progressCallback.lock();
  const uint16_t ref = nextRef();
  uint64_t sent = 0;
  uint64_t acknowledged = 0;
  uint64_t remaining = upload.total;
  const auto done = [&] { return static_cast<double>(upload.total - remaining) / static_cast<double>(upload.total); };
  try {
    while (remaining > 0) {
      if (cancel && cancel->isCancelled()) break;
      // Never block in the writer: with both buffers on the wire, wait a little.
      if (sessionWouldBlock()) {
        checkInterrupt();
        awaitWritable();
      } else {
        const uint64_t n = std::min(capacity, remaining);
        queueVectorChunk(upload, ref, upload.total - remaining, n, n == remaining);
        if (progress) progress->onProgress(done());
        ++sent;
        remaining -= n;
      }
      if (m_asyncCheckTimeout.expiredThrottled()) {
        m_asyncCheckTimeout.restart();
        readSession();
        raisePendingErrors(0);
        int32_t unused = 0;
        takeVectorAcks(ref, sent, acknowledged, true, unused);
      }
    }
    // An empty upload is complete.
    if (progress) progress->onProgress(upload.total == 0 ? 1.0 : done());
    if (mode == SET_TRANSACTION && !m_legacyServer) return;
    waitForVectorAcks(ref, sent, acknowledged, cancel.get());
  } catch (const QMAPITimeoutException&) {
    // The server stopped answering: waiting for it again would only double the wait.
    throw;
  } catch (...) {
    // A cancel callback that throws, an error reply or a failing progress callback ends
    // the upload early, while the server still answers every block already sent. Those
    // answers are collected here, so that none of them (an error reply above all) is
    // taken for the reply to a later request on this session.
    // Blocks of a transaction wait for its end and are not flushed here.
    const bool transaction = mode == SET_TRANSACTION && !m_legacyServer;
    if (m_session && !transaction) drainVectorAcks(ref, sent, acknowledged);
    throw;
  }
}

}  // namespace quelmar

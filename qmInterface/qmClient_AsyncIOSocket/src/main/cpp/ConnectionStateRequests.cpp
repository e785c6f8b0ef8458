// What every request shares: payload building, references, waiting for the reply by
// reference, error replies of other requests, and dropping data nobody polls.
#include "ConnectionStateImpl.h"

#include "APIDeserialization.h"
#include "PayloadEncoding.h"
#include "QMClientException.h"
#include "QMIOExceptions.h"
#include "QMLog.h"

#include <boost/system/system_error.hpp>

#include <algorithm>

namespace quelmar {

void reportUnexpectedReply() { QM_THROW(QMAPICommandException()); }

void reportCommandError(const SessionRawSeqRD_t& message) {
  if (message.is(MessageCode::Error)) {
    QM_THROW(QMAPIServerException(readStatusCode(message)));
  }
  reportUnexpectedReply();
}

template <class Step>
void ConnectionStateImpl::guardIO(Step&& step) {
  // A broken link leaves the session unusable: close it so that isConnected() tells
  // the truth, and let the caller see the original error, told in the words of someone
  // who did not write the socket code: which connection is gone and what to do.
  try {
    step();
  } catch (QMIOException& e) {
    closeSession();
    m_lostConnection = e.what();
    e.append(" " + lostConnectionText(""));
    throw;
  } catch (const boost::system::system_error& e) {
    closeSession();
    m_lostConnection = e.what();
    throw;
  }
}

std::string ConnectionStateImpl::lostConnectionText(const std::string& cause) const {
  return "Data server connection to " + m_peer + " lost" + (cause.empty() ? "" : " (" + cause + ")") +
         ". Once the server runs again, connect() reconnects the session; a module is made anew.";
}

void ConnectionStateImpl::checkConnected() const {
  if (!m_session) {
    QMAPIConnectionException invalid;
    // Said at once on every call after a broken link, rather than a bare "invalid".
    if (!m_lostConnection.empty()) invalid.append(" " + lostConnectionText(m_lostConnection));
    QM_THROW(invalid);
  }
}

void ConnectionStateImpl::checkInterrupt() {
  if (m_interruptCheck != nullptr) m_interruptCheck();
}

void ConnectionStateImpl::appendStringToMessage(const char* text) { appendText(m_request, text); }

uint16_t ConnectionStateImpl::nextRef() {
  ++m_lastRef;
  // Reference 0 belongs to streamed data and requests that expect no reply.
  if (m_lastRef == 0) m_lastRef = 1;
  return m_lastRef;
}

void ConnectionStateImpl::send(MessageCode type, uint16_t ref, bool flushNow) {
  guardIO([&] {
    m_session->transfer(wireCode(type), ref, m_request);
    if (flushNow) m_session->flush();
  });
}

void ConnectionStateImpl::flush() {
  guardIO([&] { m_session->flush(); });
}

bool ConnectionStateImpl::sessionWouldBlock() {
  bool busy = false;
  guardIO([&] { busy = m_session->wouldBlock(); });
  return busy;
}

void ConnectionStateImpl::readSession() {
  guardIO([&] { m_session->read(m_messages); });
}

bool ConnectionStateImpl::readSessionAdded() {
  const bool wasEmpty = m_messages.empty();
  const uint64_t lastSequence = wasEmpty ? 0 : m_messages.back().sequence;
  readSession();
  return !m_messages.empty() && (wasEmpty || m_messages.back().sequence != lastSequence);
}

void ConnectionStateImpl::awaitReadable() {
  guardIO([&] { m_session->waitReadable(kRoundWait); });
}

void ConnectionStateImpl::awaitWritable() {
  guardIO([&] { m_session->waitWritable(kRoundWait); });
}

const SessionRawSeqRD_t& ConnectionStateImpl::roundTrip(MessageCode type, MessageCode replyType,
                                                         std::chrono::milliseconds timeout) {
  const uint16_t ref = nextRef();
  send(type, ref);
  return waitForType(ref, replyType, timeout);
}

const SessionRawSeqRD_t& ConnectionStateImpl::waitForType(uint16_t ref, MessageCode replyType,
                                                          std::chrono::milliseconds timeout) {
  const SessionRawSeqRD_t& reply = pollAndWaitForMsgRef(ref, timeout);
  if (!reply.is(replyType)) reportCommandError(reply);
  return reply;
}

const SessionRawSeqRD_t& ConnectionStateImpl::pollAndWaitForMsgRef(uint16_t ref, std::chrono::milliseconds timeout) {
  SecondsTimeout deadline;
  for (bool firstRound = true;; firstRound = false) {
    raisePendingErrors(ref);
    m_replyCursor.update(m_messages);
    if (m_pollIdleTimeout.expired()) dropPendingData(true);
    while (m_replyCursor.index < m_messages.size()) {
      SessionRawSeqRD_t& message = m_messages[m_replyCursor.index++];
      if (!message.isConsumed() && message.ref == ref) {
        message.setConsumed();
        return message;
      }
    }
    const bool added = readSessionAdded();
    m_timeTracker->updateTime();
    // The deadline counts from the end of the first round, so even a zero time-out
    // gets a second look at what the first read brought.
    if (firstRound) {
      deadline = SecondsTimeout(*m_timeTracker, timeout, 0);
    } else if (deadline.expired()) {
      QM_THROW(QMAPITimeoutException());
    }
    // Waiting for the data rather than sleeping takes a reply as soon as it arrives.
    if (!added) {
      checkInterrupt();
      awaitReadable();
    }
  }
}

void ConnectionStateImpl::raisePendingErrors(uint16_t ref) {
  m_errorCursor.update(m_messages);
  const SessionRawSeqRD_t* first = nullptr;
  for (; m_errorCursor.index < m_messages.size(); ++m_errorCursor.index) {
    SessionRawSeqRD_t& message = m_messages[m_errorCursor.index];
    if (message.isConsumed() || !message.is(MessageCode::Error) || message.ref == 0 || message.ref == ref) continue;
    message.setConsumed();
    if (first == nullptr) {
      first = &message;
    } else {
      QM_LOG(logging::warning) << "Dropped the error reply to request " << message.ref
                               << " behind an earlier one.";
    }
  }
  if (first != nullptr) reportCommandError(*first);
}

void ConnectionStateImpl::dropPendingData(bool warn) {
  m_pollCursor.update(m_messages);
  const std::size_t limit = std::min<std::size_t>(m_replyCursor.index, m_messages.size());
  bool dropped = false;
  bool droppedStream = false;
  for (; m_pollCursor.index < limit; ++m_pollCursor.index) {
    SessionRawSeqRD_t& message = m_messages[m_pollCursor.index];
    if (message.isConsumed()) continue;
    message.setConsumed();
    dropped = true;
    droppedStream = droppedStream || message.ref == 0;
  }
  if (dropped) m_pollIdleTimeout.restart();
  if (droppedStream && warn) {
    QM_LOG(logging::warning) << "No poll within 10 sec. Dropped pending data to avoid memory overflow.";
  }
}

void ConnectionStateImpl::checkAsyncErrors() {
  if (!m_asyncCheckTimeout.expiredThrottled()) return;
  m_asyncCheckTimeout.restart();
  readSession();
  raisePendingErrors(0);
}

}  // namespace quelmar

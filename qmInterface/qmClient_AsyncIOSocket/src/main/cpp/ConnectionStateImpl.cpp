/*
 * Builds, tears down and resets the connection state. The constructor ties both timeouts to one
 * time tracker. disconnect, closeSession and clearMessages release progressively less, and each
 * drops references into the message queue before the queue itself.
 */
#include "ConnectionStateImpl.h"

#include "QMLog.h"

namespace quelmar {

namespace {
constexpr std::chrono::seconds kPollIdleTimeout{10};
constexpr std::chrono::milliseconds kAsyncCheckInterval{500};
constexpr uint64_t kAsyncCheckThrottle = 50;
}  // namespace

std::unique_ptr<ConnectionState> createConnectionState() { return std::make_unique<ConnectionStateImpl>(); }

// m_timeTracker is declared before both timeouts in the class, so it already exists when they take
// *m_timeTracker.
ConnectionStateImpl::ConnectionStateImpl()
    : m_timeTracker(TimeTracker::create()),
      m_pollIdleTimeout(*m_timeTracker, kPollIdleTimeout, 0),
      m_asyncCheckTimeout(*m_timeTracker, kAsyncCheckInterval, kAsyncCheckThrottle) {}

// Exceptions derived from std::exception are logged rather than let out of the destructor.
ConnectionStateImpl::~ConnectionStateImpl() {
  try {
    disconnect();
  } catch (const std::exception& e) {
    QM_LOG(logging::error) << "Closing the data-server session failed: " << e.what();
  }
}

// Beyond what closeSession does, this also forgets the lost-connection cause and any half-built
// request.
void ConnectionStateImpl::disconnect() {
  closeSession();
  m_lostConnection.clear();
  m_request.clear();
  clearMessages();
}

void ConnectionStateImpl::closeSession() {
  // The messages point into the session's buffers: they must go with it.
  clearMessages();
  m_session.reset();
  // These are the defaults of a fresh object, so a closed session also reports no server
  // capabilities.
  m_apiLevel = QM_API_V1;
  m_legacyServer = false;
  m_transactionsSupported = false;
  m_highLevelGetSupported = false;
}

void ConnectionStateImpl::clearMessages() {
  // The trackers hold cursors into the queue and messages of it.
  m_scopeTrackers.clear();
  m_repeatedScopeValid = false;
  m_messages.clear();
  m_errorCursor.reset();
  m_replyCursor.reset();
  m_pollCursor.reset();
}

void ConnectionStateImpl::setCancelCallback(std::weak_ptr<CancelCallback> callback) {
  m_cancelCallback = std::move(callback);
}

void ConnectionStateImpl::setProgressCallback(std::weak_ptr<ProgressCallback> callback) {
  m_progressCallback = std::move(callback);
}

void ConnectionStateImpl::setInterruptCheck(InterruptCheck check) { m_interruptCheck = check; }

bool ConnectionStateImpl::isConnected() { return m_session != nullptr; }
void ConnectionStateImpl::getApiLevel(QMAPIVersion_enum& level) { level = m_apiLevel; }
bool ConnectionStateImpl::isLegacyServer() { return m_legacyServer; }
bool ConnectionStateImpl::supportsTransactions() { return m_transactionsSupported; }
bool ConnectionStateImpl::supportsHighLevelGet() { return m_highLevelGetSupported; }

}  // namespace quelmar

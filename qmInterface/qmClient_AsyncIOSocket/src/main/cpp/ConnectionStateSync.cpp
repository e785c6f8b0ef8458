// Sync, transactions and the echo through device nodes that stands in for both on a
// server of the old kind.
#include "ConnectionStateImpl.h"

#include "PayloadEncoding.h"
#include "QMClientException.h"
#include "TextHelpers.h"

#include <algorithm>
#include <mutex>
#include <random>
#include <thread>

namespace quelmar {

namespace {

constexpr std::chrono::milliseconds kSyncTimeout{20000};
constexpr std::chrono::milliseconds kTransactionTimeout{60000};
// This is the total wait for every device to echo, not a wait per device.
constexpr std::chrono::seconds kEchoTimeout{15};
// Each poll waits only briefly, so the time-out and interrupt checks between polls run often.
constexpr std::chrono::milliseconds kEchoPollTimeout{2};
constexpr std::chrono::milliseconds kEchoSettle{40};

/// One process-wide generator, seeded once; any thread may draw.
uint32_t drawEchoNumber() {
  static std::mutex mutex;
  // The function-local statics are initialised once, in a thread-safe way under C++11; the mutex
  // then serialises the draws.
  static std::mt19937_64 generator(
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::lock_guard<std::mutex> lock(mutex);
  return std::uniform_int_distribution<uint32_t>()(generator);
}

std::string echoReadPath(const std::string& device) { return "/" + device + "/status/echoread"; }

}  // namespace

// A legacy server is synced by echoing through every device; other servers answer a Sync request.
void ConnectionStateImpl::sync() {
  checkConnected();
  if (m_legacyServer) {
    echoAllDevices();
  } else {
    syncServer();
  }
}

// On a non-legacy server the serial is not used: the whole server is synced.
void ConnectionStateImpl::echoDevice(const char* serial) {
  checkConnected();
  if (m_legacyServer) {
    echoOneDevice(serial);
  } else {
    syncServer();
  }
}

// Byte 0 opens the transaction. The request goes out under reference 0 without a flush, just as
// sets in transaction mode do in sendSet. checkAsyncErrors then raises any error replies to
// earlier requests, at most once per throttle period.
void ConnectionStateImpl::beginTransaction() {
  if (m_legacyServer) return;
  checkConnected();
  m_request.clear();
  appendLE<uint8_t>(m_request, 0);
  send(MessageCode::Transaction, 0, false);
  checkAsyncErrors();
}

// Byte 1 closes the transaction and waits up to 60 s for TransactionClosed. On a legacy server,
// the echo through all devices takes its place.
void ConnectionStateImpl::endTransaction() {
  if (m_legacyServer) {
    echoAllDevices();
    return;
  }
  checkConnected();
  m_request.clear();
  appendLE<uint8_t>(m_request, 1);
  roundTrip(MessageCode::Transaction, MessageCode::TransactionClosed, kTransactionTimeout);
}

void ConnectionStateImpl::syncServer() {
  m_request.clear();
  roundTrip(MessageCode::Sync, MessageCode::Synced, kSyncTimeout);
  // Everything that arrived before the server's answer predates the sync.
  m_pollCursor.update(m_messages);
  const std::size_t limit = std::min<std::size_t>(m_replyCursor.index, m_messages.size());
  bool dropped = false;
  for (; m_pollCursor.index < limit; ++m_pollCursor.index) {
    SessionRawSeqRD_t& message = m_messages[m_pollCursor.index];
    if (message.isConsumed()) continue;
    message.setConsumed();
    dropped = true;
  }
  // The idle timer restarts whenever data was dropped, just as it does in dropPendingData.
  if (dropped) m_pollIdleTimeout.restart();
}

void ConnectionStateImpl::echoAllDevices() {
  std::vector<std::string> devices;
  // Top-level names starting with DEV, compared case-sensitively, count as devices and are
  // lowercased for their paths.
  for (const std::string& name : listNodes("", 0)) {
    if (name.compare(0, 3, "DEV") == 0) devices.push_back(asciiLowerCase(name));
  }
  echoDevices(devices);
}

void ConnectionStateImpl::echoOneDevice(const char* serial) {
  if (serial == nullptr) {
    QM_THROW(QMAPINullPointerException());
  }
  echoDevices({asciiLowerCase(serial)});
}

// One random key serves all devices. Each echoread node is subscribed and the key is written to
// echowrite without waiting. Poll then runs until every echoread node has reported the key, after
// which the nodes are unsubscribed. An empty device list passes at once, because all_of over no
// entries is true.
void ConnectionStateImpl::echoDevices(const std::vector<std::string>& devices) {
  const uint32_t key = drawEchoNumber();
  for (const std::string& device : devices) {
    subscribe(echoReadPath(device).c_str(), true);
    int64_t value = key;
    setIntegerData(("/" + device + "/status/echowrite").c_str(), value, SET_NO_WAIT);
  }
  waitResponsePX2(devices, key);
  for (const std::string& device : devices) subscribe(echoReadPath(device).c_str(), false);
  std::this_thread::sleep_for(kEchoSettle);
}

// Uses poll, so other streamed values that arrive during the wait are consumed and discarded here.
void ConnectionStateImpl::waitResponsePX2(const std::vector<std::string>& devices, uint32_t key) {
  auto event = std::make_unique<QMEvent>();
  m_timeTracker->updateTime();
  SecondsTimeout timeout(*m_timeTracker, kEchoTimeout, 0);
  std::vector<bool> answered(devices.size(), false);
  for (;;) {
    poll(event.get(), kEchoPollTimeout);
    // Only the integer values actually present count, whatever the count claims.
    const uint64_t values = std::min<uint64_t>(event->count, event->dataSize / 8);
    if (event->valueType == QM_VALUE_INTEGER && values > 0) {
      bool found = false;
      for (uint64_t n = 0; n < values && !found; ++n) {
        found = readLE<int64_t>(event->data + 8 * n) == static_cast<int64_t>(key);
      }
      const std::string path = asciiLowerCase(event->path);
      // The inner loop runs only when the key was found, and it marks at most the first unanswered
      // device whose echoread path matches.
      for (std::size_t j = 0; found && j < devices.size(); ++j) {
        if (!answered[j] && echoReadPath(devices[j]) == path) {
          answered[j] = true;
          break;
        }
      }
    }
    if (std::all_of(answered.begin(), answered.end(), [](bool a) { return a; })) return;
    if (timeout.expiredThrottled()) {
      QM_THROW(QMAPITimeoutException());
    }
    checkInterrupt();
  }
}

}  // namespace quelmar

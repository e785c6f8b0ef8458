/*
 * Runs the connection's lifecycle, device and logging commands. Each command is first written to
 * the command log, then forwarded to the ConnectionState built at construction. connect turns the
 * session's connection failures into QMAPIException texts that name the host and port, and
 * m_connected records whether a disconnect is owed. logOn and logOff open and close the file that
 * the log writes into through the stream it holds from construction.
 */
#include "CoreConnection.h"

#include "CommandLogFile.h"
#include "ConnectionState.h"
#include "CreateEmptyNode.h"
#include "FileOpen.h"
#include "EventNodeFactory.h"
#include "QMClientException.h"
#include "QMEvent.h"
#include "QMLog.h"

#include <cstdio>
#include <mutex>

namespace quelmar {

namespace {

void appendEventToNode(qmNode& node, const QMEvent& event) { node.appendData(event); }

/// The session's high-level get makes its nodes through the node library.
void installEventNodeFactory() {
  // call_once installs the factory only once per process. Later connections leave it as it is, and
  // if the installation throws, the next constructor tries again.
  static std::once_flag once;
  std::call_once(once, [] { setEventNodeFactory(EventNodeFactory{&createEmptyNode, &appendEventToNode}); });
}

}  // namespace

std::shared_ptr<QMEvent> makeEmptyEvent() {
  auto event = std::make_shared<QMEvent>();
  event->valueType = 0;
  event->count = 0;
  event->path[0] = '\0';
  // value points at the event's own data storage, with no bytes used yet.
  event->value = event->data;
  event->dataSize = 0;
  return event;
}

// m_log binds to *m_logFile and m_lastEntry, which are both declared earlier and so are built
// first.
CoreConnection::CoreConnection(const std::string& host, uint16_t port, QMAPIVersion_enum apiLevel)
    : m_state(createConnectionState()),
      m_host(host),
      m_port(port),
      m_apiLevel(apiLevel),
      m_byteBuffer(std::make_unique<std::array<uint8_t, kCoreByteBufferSize>>()),
      m_logFile(std::make_unique<CommandLogFile>()),
      m_log(*m_logFile, m_lastEntry),
      m_eventBuffer(makeEmptyEvent()),
      m_timeTracker(TimeTracker::create()) {
  installEventNodeFactory();
}

CoreConnection::~CoreConnection() {
  // Exceptions from the close are logged as warnings and never leave the destructor.
  if (m_connected) {
    try {
      m_state->disconnect();
    } catch (const std::exception& e) {
      QM_LOG(logging::warning) << "Closing the data server connection failed: " << e.what();
    } catch (...) {
      QM_LOG(logging::warning) << "Closing the data server connection failed.";
    }
    m_connected = false;
  }
}

void CoreConnection::connect() {
  // Set before the attempt, so after a failed connect the flag is still true, and disconnect or
  // the destructor will still call the session's disconnect.
  m_connected = true;
  // An already open session is kept, and its device timestamps stay as they are.
  if (m_state->isConnected()) return;
  m_deviceTimestamps.clear();
  const std::string where = "host '" + m_host + "' and port " + std::to_string(m_port) + ".";
  const std::string notServer = "Could not connect to a Quelmar data server on " + where +
                                " Make sure that the server is running, host / port names are correct" +
                                ", API / DataServer versions match.";
  try {
    m_state->connect(m_host.c_str(), m_port, m_apiLevel);
  } catch (const QMAPILevelException&) {
    throwApiException(QMAPIException("Unsupported API level for specified server on " + where +
                                     " Make sure that the selected API level " + std::to_string(m_apiLevel) +
                                     " is supported."),
                      BOOST_CURRENT_FUNCTION, __FILE__, __LINE__);
  } catch (const QMAPIConnectionException&) {
    throwApiException(QMAPIException(notServer), BOOST_CURRENT_FUNCTION, __FILE__, __LINE__);
  } catch (const std::exception& e) {
    throwApiException(QMAPIException(notServer + " " + e.what()), BOOST_CURRENT_FUNCTION, __FILE__, __LINE__);
  }
}

void CoreConnection::disconnect() {
  if (!m_connected) return;
  m_state->disconnect();
  m_connected = false;
}

int32_t CoreConnection::getConnectionAPILevel() {
  // V1 is what is returned if getApiLevel leaves the level unwritten.
  QMAPIVersion_enum level = QM_API_V1;
  m_state->getApiLevel(level);
  return level;
}

void CoreConnection::setCancelCallback(std::weak_ptr<CancelCallback> callback) {
  m_state->setCancelCallback(std::move(callback));
}

void CoreConnection::setProgressCallback(std::weak_ptr<ProgressCallback> callback) {
  m_state->setProgressCallback(std::move(callback));
}

void CoreConnection::setInterruptCheck(InterruptCheck check) {
  // Kept for interruptCheck() and also handed to the session for its own waits.
  m_interruptCheck = check;
  m_state->setInterruptCheck(check);
}

void CoreConnection::update() {
  // Without an open session, update, connectDevice and disconnectDevice return without logging.
  // sync and echoDevice log and forward without this check.
  if (!m_state->isConnected()) return;
  m_log.logPlain(LOG_UPDATE);
  m_state->update();
}

void CoreConnection::connectDevice(const std::string& serial, const std::string& interface,
                                   const std::string& parameters) {
  if (!m_state->isConnected()) return;
  m_log.logPlain(LOG_CONNECT_DEVICE);
  m_state->connectDevice(serial.c_str(), interface.c_str(), parameters.c_str());
}

void CoreConnection::disconnectDevice(const std::string& serial) {
  if (!m_state->isConnected()) return;
  m_log.logPlain(LOG_DISCONNECT_DEVICE);
  m_state->disconnectDevice(serial.c_str());
}

void CoreConnection::sync() {
  m_log.logPlain(LOG_SYNC);
  m_state->sync();
}

void CoreConnection::echoDevice(const std::string& device) {
  m_log.logPath(LOG_ECHO_DEVICE, device);
  m_state->echoDevice(device.c_str());
}

void CoreConnection::logOn(uint32_t mask, const std::string& fileName) {
  // With a file already open only the mask changes, and fileName is ignored.
  if (m_logFileOpen) {
    m_log.setMask(mask);
    return;
  }
  std::string reason;
  // On failure neither the open flag nor the mask changes.
  if (!m_logFile->open(fileName, reason)) QM_THROW(QMException(textWithReason("Cannot open log file.", reason)));
  m_logFileOpen = true;
  m_log.setMask(mask);
}

void CoreConnection::logOff() {
  // Closing a stream without a file marks it failed: later entries are dropped.
  m_logFile->close();
  m_log.setMask(LOG_ALL);
  // Clearing the flag makes the next logOn open a file again instead of only setting the mask.
  m_logFileOpen = false;
}

void CoreConnection::setLogStyle(int32_t style) { m_log.setStyle(style); }

void CoreConnection::handleAsyncReply(const AsyncReplyRecord& reply, const std::string& path) {
  // No pending set is passed, so an error reply here erases no path.
  handleTrackedReply(reply, m_asyncRequests, path, "ASYNC: ", nullptr);
}

}  // namespace quelmar

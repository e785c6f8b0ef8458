// Opening a session: resolution, hello line, protocol line and acknowledgement.
#include "ConnectionStateImpl.h"

#include "APIDeserialization.h"
#include "PayloadEncoding.h"
#include "QMClientException.h"
#include "QMLog.h"
#include "TextHelpers.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/regex.hpp>

#include <limits>

namespace quelmar {

namespace {

// These defaults apply when connect gets a null host or port 0.
constexpr const char* kDefaultHost = "localhost";
constexpr uint16_t kDefaultPort = 8005;
// handshake checks these revision floors: the first for old-style hello lines, the second for the
// newer server kind.
constexpr uint32_t kMinimumLegacyRevision = 34346;
constexpr uint32_t kMinimumRevision = 27000;

// Both lines are built once, from kClientRevision. handshake sends the V4 line for levels above 3.
const std::string kProtocolLine = "proto bin r" + std::to_string(ConnectionStateImpl::kClientRevision) + "\n";
const std::string kProtocolLineV4 = "proto bin v4 r" + std::to_string(ConnectionStateImpl::kClientRevision) + "\n";

bool isAcceptedLevel(QMAPIVersion_enum level) {
  return level == QM_API_V0 || level == QM_API_V1 || level == QM_API_V4 || level == QM_API_V5 || level == QM_API_V6;
}

/// The revision text as an unsigned 32-bit number; a text too long for it counts as 0.
uint32_t parseRevision(const std::string& digits) {
  // The value is accumulated in 64 bits so the overflow test runs before narrowing. For example,
  // "4294967296" exceeds the u32 maximum and yields 0, which fails either nonzero minimum. Only
  // digits arrive here, because the regex group is [0-9]+.
  uint64_t value = 0;
  for (char c : digits) {
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > std::numeric_limits<uint32_t>::max()) return 0;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace

void ConnectionStateImpl::connect(const char* host, uint16_t port, QMAPIVersion_enum level) {
  // An unsupported level is refused before any network activity.
  if (!isAcceptedLevel(level)) {
    QM_THROW(QMAPILevelException());
  }
  openSession(host, port);
  // If the handshake then fails, closeSession puts the level back to QM_API_V1.
  m_apiLevel = level;
  // A connection that failed half-way must not look connected.
  try {
    handshake(level);
  } catch (...) {
    closeSession();
    throw;
  }
}

void ConnectionStateImpl::openSession(const char* host, uint16_t port) {
  const std::string hostText = host != nullptr ? host : kDefaultHost;
  const std::string portText = std::to_string(port != 0 ? port : kDefaultPort);
  boost::asio::io_context ioContext;
  boost::asio::ip::tcp::resolver resolver(ioContext);
  // Only IPv4 addresses are resolved, and only the first result is used.
  const auto results = resolver.resolve(boost::asio::ip::tcp::v4(), hostText, portText);
  if (results.empty()) {
    QM_THROW(QMAPIConnectionException());
  }
  const auto endpoint = results.begin()->endpoint();
  std::unique_ptr<IOSessionRaw> session;
  // A socket failure becomes QMAPIConnectionException. Any previous session is still in place at
  // that point, because it is replaced only after this succeeds.
  try {
    session = std::make_unique<IOSessionRaw>(endpoint.address().to_string(), endpoint.port(), m_interruptCheck);
  } catch (const QMSocketException&) {
    QM_THROW(QMAPIConnectionException());
  }
  // The old session's messages point into its buffers: they go with it.
  clearMessages();
  m_session = std::move(session);
  // The server's name as the caller gave it, which is what a message about it should say.
  m_peer = (hostText.find(':') != std::string::npos ? "[" + hostText + "]" : hostText) + ":" + portText;
  m_lostConnection.clear();
}

void ConnectionStateImpl::handshake(QMAPIVersion_enum level) {
  const std::string hello = m_session->readLine();
  // The capability flags are reset first, so a refused hello leaves none set from an earlier
  // session.
  m_legacyServer = false;
  m_transactionsSupported = false;
  m_highLevelGetSupported = false;
  static const boost::regex oldKind("qmServer V([0-9]+)\\.([0-9]+) revision ([0-9]+).*");
  static const boost::regex newKind("qmDataServer V([0-9]+)\\.([0-9]+) revision ([0-9]+).*");
  boost::smatch match;
  std::string protocolLine;
  uint32_t minimum = 0;
  if (boost::regex_match(hello, match, oldKind)) {
    // Old-kind servers accept only levels whose value is below 2.
    if (level >= 2) {
      QM_THROW(QMAPILevelException());
    }
    protocolLine = level == QM_API_V0 ? "proto bin 0\n" : "proto bin\n";
    m_legacyServer = true;
    minimum = kMinimumLegacyRevision;
  } else if (boost::regex_match(hello, match, newKind)) {
    protocolLine = level <= 3 ? kProtocolLine : kProtocolLineV4;
    minimum = kMinimumRevision;
  } else {
    QM_LOG(logging::error) << "Data Server hello string is not recognized: '" << trimWhitespace(hello) << "'";
    QM_THROW(QMAPIConnectionException());
  }
  // match[3] is the revision group of whichever pattern matched.
  const uint32_t revision = parseRevision(match[3].str());
  if (revision < minimum) {
    QM_LOG(logging::error) << "Data Server revision " << revision << " is below minimum " << minimum
                           << " required by API r" << kClientRevision;
    QM_THROW(QMAPIConnectionException());
  }
  m_session->transfer(protocolLine.data(), static_cast<uint32_t>(protocolLine.size()));
  m_session->flush();
  // The server acknowledges on reference 0, and checkAcknowledgement turns an Error reply into
  // QMAPIServerException.
  checkAcknowledgement(pollAndWaitForMsgRef(0, kAckTimeout));
  m_timeTracker->updateTime();
  m_pollIdleTimeout.restart();
  if (!m_legacyServer) {
    // Only non-legacy servers at or above kFirstRevisionWithTransactions get transactions and
    // high-level get. Legacy servers keep both false, without the warning.
    if (revision >= kFirstRevisionWithTransactions) {
      m_transactionsSupported = true;
      m_highLevelGetSupported = true;
    } else {
      QM_LOG(logging::warning) << "Data Server without support of transactions and high-level get.";
    }
  }
}

void ConnectionStateImpl::checkAcknowledgement(const SessionRawSeqRD_t& reply) {
  if (reply.is(MessageCode::Accepted)) return;
  if (!reply.is(MessageCode::Error)) {
    QM_THROW(QMAPIConnectionException());
  }
  // An Error payload is a u16 status, optionally followed by a u32 length and that many bytes of
  // text. A 2-byte payload carries the status alone.
  const int status = readStatusCode(reply);
  if (reply.size == 2) {
    QM_THROW(QMAPIServerException(status));
  }
  const uint8_t* cursor = reply.payload + 2;
  const uint8_t* end = reply.payload + reply.size;
  const uint32_t length = readUInt32(cursor, end);
  // The length is checked before the string is built, so a length beyond the payload is reported
  // as corrupt data instead of being over-read.
  if (static_cast<std::size_t>(end - cursor) < length) {
    reportCorruptedData();
  }
  QM_THROW(QMAPIServerException(status, std::string(reinterpret_cast<const char*>(cursor), length)));
}

}  // namespace quelmar

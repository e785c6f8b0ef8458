#include "ReplayConnection.h"

#include "QMException.h"
#include "ReplayDevice.h"
#include "ReplayWire.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quelmar {
namespace replay {

namespace {

const std::string kHello = "qmDataServer V19.05 revision " + std::to_string(kServerRevision) + "\n";
/// Longest protocol line taken: a client that sends more is no client of this protocol.
constexpr std::size_t kMaxProtocolLine = 4096;
/// A client that connects must say its protocol line within this time.
constexpr int kHandshakeTimeoutMs = 10000;
constexpr std::size_t kReadSize = 64u << 10;

bool sendAll(int socket, const std::string& bytes) {
  return ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

}  // namespace

ReplayConnection::ReplayConnection(int socket, int stopFd, const DemodStreamRing& stream)
    : m_socket(socket), m_stopFd(stopFd), m_prototype(stream) {}

ReplayConnection::~ReplayConnection() { ::close(m_socket); }

void ReplayConnection::run() noexcept {
  try {
    serve();
  } catch (const QMException& e) {
    std::cerr << "qmReplay: connection closed: " << e.what() << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "qmReplay: connection failed: " << e.what() << std::endl;
  }
}

void ReplayConnection::serve() {
  // Replies go out at once: the round trips measured through this server must not
  // wait for Nagle's algorithm.
  const int one = 1;
  ::setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (!handshake()) return;
  while (true) {
    const Ready ready = waitFor(wantsToWrite(), -1);
    if (ready.stopped) return;
    if (ready.readable && !readRequests()) return;
    // Replies just made go out now, without another wait.
    if ((ready.writable || !m_replies.empty()) && !writeSome()) return;
  }
}

bool ReplayConnection::handshake() {
  if (!sendAll(m_socket, kHello)) return false;
  std::size_t lineEnd = 0;
  while (true) {
    const auto newline = std::find(m_input.begin(), m_input.end(), '\n');
    if (newline != m_input.end()) {
      lineEnd = static_cast<std::size_t>(newline - m_input.begin()) + 1;
      break;
    }
    if (m_input.size() > kMaxProtocolLine) {
      QM_THROW(QMIOException("protocol line longer than " + std::to_string(kMaxProtocolLine) + " bytes"));
    }
    if (!waitFor(false, kHandshakeTimeoutMs).readable) return false;
    uint8_t buffer[512];
    const ssize_t got = ::recv(m_socket, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got == 0) return false;
    if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    if (got > 0) m_input.insert(m_input.end(), buffer, buffer + got);
  }
  // Any protocol line is accepted: the client picked it from the hello line.
  m_input.erase(m_input.begin(), m_input.begin() + static_cast<std::ptrdiff_t>(lineEnd));
  std::vector<uint8_t> accepted;
  appendFrame(accepted, MessageCode::Accepted, 0, {});
  if (!sendAll(m_socket, std::string(accepted.begin(), accepted.end()))) return false;
  // Requests sent right behind the line are answered now, not at the next read.
  return readRequests();
}

ReplayConnection::Ready ReplayConnection::waitFor(bool writable, int timeoutMs) {
  pollfd fds[2] = {{m_socket, static_cast<short>(POLLIN | (writable ? POLLOUT : 0)), 0}, {m_stopFd, POLLIN, 0}};
  int count = 0;
  do {
    count = ::poll(fds, 2, timeoutMs);
  } while (count < 0 && errno == EINTR);
  if (count < 0) QM_THROW(QMIOException(std::string("poll failed: ") + std::strerror(errno)));
  Ready ready;
  ready.stopped = fds[1].revents != 0;
  ready.readable = (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  ready.writable = (fds[0].revents & POLLOUT) != 0;
  return ready;
}

bool ReplayConnection::readRequests() {
  m_received.resize(kReadSize);
  while (true) {
    const ssize_t got = ::recv(m_socket, m_received.data(), m_received.size(), MSG_DONTWAIT);
    if (got == 0) return false;
    if (got < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      if (errno == EINTR) continue;
      return false;
    }
    m_input.insert(m_input.end(), m_received.begin(), m_received.begin() + got);
  }
  const std::size_t used = cutFrames(m_input.data(), m_input.size(),
                                     [this](const WireFrame& request) { m_responder.answer(request, m_replies); });
  m_input.erase(m_input.begin(), m_input.begin() + static_cast<std::ptrdiff_t>(used));
  return true;
}

bool ReplayConnection::wantsToWrite() const {
  return m_pendingSize > 0 || !m_replies.empty() || m_responder.streaming();
}

bool ReplayConnection::writeSome() {
  while (true) {
    if (m_pendingSize == 0) {
      // Waiting replies go before the next chunk: a request is answered within one chunk.
      if (!m_replies.empty()) {
        m_outgoing.swap(m_replies);
        m_replies.clear();
        m_pending = m_outgoing.data();
        m_pendingSize = m_outgoing.size();
      } else if (m_responder.streaming()) {
        if (!m_stream) m_stream = std::make_unique<DemodStreamRing>(m_prototype);
        const DemodStreamRing::Chunk chunk = m_stream->next();
        m_pending = chunk.bytes;
        m_pendingSize = chunk.size;
      } else {
        return true;
      }
    }
    const ssize_t sent = ::send(m_socket, m_pending, m_pendingSize, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      if (errno == EINTR) continue;
      return false;
    }
    m_pending += sent;
    m_pendingSize -= static_cast<std::size_t>(sent);
    // Back to the wait after each piece, so that requests are read while the stream flows.
    if (m_pendingSize == 0) return true;
  }
}

}  // namespace replay
}  // namespace quelmar

/*
 * A blocking loopback client: the constructor connects and does the handshake, and afterwards send
 * and receive move raw bytes. roundTrip and sendCounting collect received bytes in m_input, cut
 * whole frames out with cutFrames and erase what was consumed, so a frame cut off by a receive
 * waits there for the next call. The free functions build request frames and patch their reference
 * for reuse.
 */
#include "PlainClient.h"

#include "FrameHeader.h"
#include "PayloadEncoding.h"
#include "QMException.h"
#include "ReplayWire.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace quelmar {
namespace replay {

namespace {

/// The protocol line the library sends at API level 4 and up.
const std::string kProtocolLine = "proto bin v4 r64471\n";
constexpr int kReceiveTimeoutSeconds = 5;
constexpr std::size_t kMaxHelloLine = 4096;
constexpr std::size_t kRoundTripReadSize = 4096;
constexpr std::size_t kCountingReadSize = 64u << 10;

// strerror reads errno here, so callers must leave the failing call's errno in place.
[[noreturn]] void throwSocketError(const std::string& what) {
  QM_THROW(QMIOException("plain client: " + what + ": " + std::strerror(errno)));
}

}  // namespace

PlainClient::PlainClient(uint16_t port) {
  m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_socket < 0) throwSocketError("socket");
  const int one = 1;
  ::setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // After 5 seconds without data recv fails with EAGAIN, which receive turns into an exception.
  timeval timeout{kReceiveTimeoutSeconds, 0};
  ::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // close may change errno, so the connect error is saved and put back for the message.
    const int error = errno;
    ::close(m_socket);
    errno = error;
    throwSocketError("connect to 127.0.0.1:" + std::to_string(port));
  }
  // A throwing constructor runs no destructor, so the socket is closed here before rethrowing.
  try {
    // The hello line, byte by byte: the acceptance frame must stay unread behind it.
    std::string hello;
    uint8_t byte = 0;
    while (hello.empty() || hello.back() != '\n') {
      // At most kMaxHelloLine + 1 bytes are read before a line with no newline throws.
      if (hello.size() > kMaxHelloLine) {
        QM_THROW(QMIOException("hello line longer than " + std::to_string(kMaxHelloLine) + " bytes"));
      }
      receive(&byte, 1);
      hello.push_back(static_cast<char>(byte));
    }
    send(std::vector<uint8_t>(kProtocolLine.begin(), kProtocolLine.end()));
    uint8_t accepted[FrameHeader::kSize];
    // receive may return fewer bytes than asked, so it loops until the whole header is in.
    for (std::size_t got = 0; got < sizeof accepted;) got += receive(accepted + got, sizeof accepted - got);
    const FrameHeader header = FrameHeader::decode(accepted);
    if (header.type != wireCode(MessageCode::Accepted) || header.length != FrameHeader::kSize) {
      QM_THROW(QMIOException("handshake answered by frame type " + std::to_string(header.type) + " length " +
                             std::to_string(header.length)));
    }
  } catch (...) {
    ::close(m_socket);
    throw;
  }
}

PlainClient::~PlainClient() { ::close(m_socket); }

void PlainClient::send(const std::vector<uint8_t>& bytes) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    // MSG_NOSIGNAL makes a closed peer show up as an error here instead of a signal; partial sends
    // loop on.
    const ssize_t n = ::send(m_socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      throwSocketError("send");
    }
    sent += static_cast<std::size_t>(n);
  }
}

std::size_t PlainClient::receive(uint8_t* buffer, std::size_t capacity) {
  while (true) {
    const ssize_t n = ::recv(m_socket, buffer, capacity, 0);
    // Zero means the peer closed; a timeout shows as EAGAIN and throws like any other error.
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == 0) QM_THROW(QMIOException("plain client: the server closed the connection"));
    if (errno != EINTR) throwSocketError("receive");
  }
}

void PlainClient::roundTrip(const std::vector<uint8_t>& request, uint16_t ref, MessageCode last) {
  send(request);
  bool done = false;
  while (!done) {
    const std::size_t used = cutFrames(m_input.data(), m_input.size(), [&](const WireFrame& frame) {
      if (frame.type == wireCode(last) && frame.ref == ref) done = true;
    });
    // Only whole frames are consumed; a partial one stays in m_input for the next receive.
    m_input.erase(m_input.begin(), m_input.begin() + static_cast<std::ptrdiff_t>(used));
    if (done) break;
    uint8_t received[kRoundTripReadSize];
    const std::size_t got = receive(received, sizeof received);
    m_input.insert(m_input.end(), received, received + got);
  }
}

void PlainClient::sendCounting(const std::vector<uint8_t>& bytes, MessageCode reply, std::size_t replies) {
  std::size_t sent = 0;
  std::size_t counted = 0;
  std::vector<uint8_t> received(kCountingReadSize);
  while (counted < replies || sent < bytes.size()) {
    // POLLOUT is asked for only while bytes remain, so once everything is sent the loop waits for
    // replies alone.
    pollfd fd{m_socket, static_cast<short>(POLLIN | (sent < bytes.size() ? POLLOUT : 0)), 0};
    const int ready = ::poll(&fd, 1, kReceiveTimeoutSeconds * 1000);
    if (ready < 0) {
      if (errno == EINTR) continue;
      throwSocketError("poll");
    }
    if (ready == 0) QM_THROW(QMIOException("plain client: no progress within the receive timeout"));
    if ((fd.revents & POLLOUT) != 0) {
      // MSG_DONTWAIT keeps a full socket from blocking, so the loop can go back to reading
      // replies.
      const ssize_t n = ::send(m_socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
      } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        throwSocketError("send");
      }
    }
    // A hang-up or error also goes to receive, which then throws on the close or failure.
    if ((fd.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const std::size_t got = receive(received.data(), received.size());
      m_input.insert(m_input.end(), received.data(), received.data() + got);
      const std::size_t used = cutFrames(m_input.data(), m_input.size(), [&](const WireFrame& frame) {
        // Counted by type alone, whatever the reference.
        if (frame.type == wireCode(reply)) ++counted;
      });
      m_input.erase(m_input.begin(), m_input.begin() + static_cast<std::ptrdiff_t>(used));
    }
  }
}

std::vector<uint8_t> requestFrame(MessageCode code, uint16_t ref, const std::string& path,
                                  const std::vector<uint8_t>& value) {
  std::vector<uint8_t> body;
  appendText(body, path);
  body.insert(body.end(), value.begin(), value.end());
  std::vector<uint8_t> frame;
  appendFrame(frame, code, ref, body);
  return frame;
}

// Writes ref at byte 8 of the encoded frame; the other bytes stay as they were.
void setFrameRef(std::vector<uint8_t>& frame, uint16_t ref) { storeLE16(frame.data() + 8, ref); }

}  // namespace replay
}  // namespace quelmar

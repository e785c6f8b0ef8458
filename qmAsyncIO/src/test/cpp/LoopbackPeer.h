#pragma once
// A stand-in data server for socket tests: a plain POSIX listener on 127.0.0.1 with an
// ephemeral port. The client's connect completes through the listen backlog, so the
// test accepts afterwards on its own thread; no peer thread is needed.
#include "FrameBytes.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace quelmar {
namespace test {

class LoopbackPeer {
 public:
  LoopbackPeer() {
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 4) != 0) {
      throw std::runtime_error("loopback listener failed");
    }
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
  }
  ~LoopbackPeer() {
    if (m_connection >= 0) ::close(m_connection);
    if (m_listener >= 0) ::close(m_listener);
  }
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  uint16_t port() const { return m_port; }

  /// Takes the connection the client has made.
  void accept() {
    m_connection = ::accept(m_listener, nullptr, nullptr);
    if (m_connection < 0) throw std::runtime_error("accept failed");
  }

  void send(const Bytes& bytes) { send(std::string(bytes.begin(), bytes.end())); }
  void send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(m_connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("peer send failed");
      sent += static_cast<std::size_t>(n);
    }
  }

  /// Reads until count bytes arrived or the time is up; returns what arrived.
  Bytes receive(std::size_t count, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    Bytes out;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (out.size() < count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd descriptor{m_connection, POLLIN, 0};
      if (::poll(&descriptor, 1, static_cast<int>(left.count())) <= 0) break;
      uint8_t chunk[65536];
      const std::size_t want = std::min(sizeof chunk, count - out.size());
      const ssize_t n = ::recv(m_connection, chunk, want, 0);
      if (n <= 0) break;
      out.insert(out.end(), chunk, chunk + n);
    }
    return out;
  }

  /// Orderly close: the client sees end of stream.
  void close() {
    ::close(m_connection);
    m_connection = -1;
  }
  /// Abortive close (RST): the client sees a connection reset.
  void reset() {
    linger option{1, 0};
    ::setsockopt(m_connection, SOL_SOCKET, SO_LINGER, &option, sizeof option);
    close();
  }
  void closeListener() {
    ::close(m_listener);
    m_listener = -1;
  }

 private:
  int m_listener = -1;
  int m_connection = -1;
  uint16_t m_port = 0;
};

}  // namespace test
}  // namespace quelmar

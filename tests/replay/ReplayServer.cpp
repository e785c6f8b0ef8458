#include "ReplayServer.h"

#include "QMException.h"
#include "ReplayConnection.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quelmar {
namespace replay {

namespace {

// strerror reads errno at this call, so callers that close descriptors first must put the saved
// errno back.
[[noreturn]] void throwSystemError(const std::string& what) {
  QM_THROW(QMIOException("replay server: " + what + ": " + std::strerror(errno)));
}

}  // namespace

ReplayServer::ReplayServer() {
  m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_listener < 0) throwSystemError("socket");
  m_stopFd = ::eventfd(0, EFD_CLOEXEC);
  if (m_stopFd < 0) {
    // close may change errno, which would otherwise give the wrong reason in the message.
    const int error = errno;
    ::close(m_listener);
    errno = error;
    throwSystemError("eventfd");
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(m_listener, 16) != 0 ||
      ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const int error = errno;
    ::close(m_listener);
    ::close(m_stopFd);
    errno = error;
    throwSystemError("listen on 127.0.0.1");
  }
  m_port = ntohs(address.sin_port);
  m_acceptThread = std::thread([this] { acceptLoop(); });
}

ReplayServer::~ReplayServer() { stop(); }

void ReplayServer::stop() noexcept {
  if (m_stopped) return;
  m_stopped = true;
  const uint64_t one = 1;
  // The 8-byte write adds one to the eventfd counter, making it readable for every poller at once.
  if (::write(m_stopFd, &one, sizeof one) != sizeof one) {
    std::cerr << "qmReplay: cannot signal the stop: " << std::strerror(errno) << std::endl;
  }
  m_acceptThread.join();
  for (Client& client : m_clients) client.thread.join();
  m_clients.clear();
  ::close(m_listener);
  ::close(m_stopFd);
}

void ReplayServer::acceptLoop() noexcept {
  try {
    while (true) {
      pollfd fds[2] = {{m_listener, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        throwSystemError("poll");
      }
      // A stop signal wins over a pending connection, which is then left unaccepted.
      if (fds[1].revents != 0) return;
      const int socket = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (socket < 0) {
        // ECONNABORTED means the peer went away before the accept; the loop simply waits for the
        // next one.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        throwSystemError("accept");
      }
      reapClients();
      auto connection = std::make_shared<ReplayConnection>(socket, m_stopFd, m_stream);
      // The shared flag lets reapClients tell a finished thread without blocking in join.
      auto done = std::make_shared<std::atomic<bool>>(false);
      m_clients.push_back(Client{std::thread([connection, done] {
                                   connection->run();
                                   done->store(true);
                                 }),
                                 done});
    }
  } catch (const std::exception& e) {
    // Accepting ends here, but stop still joins this thread and the clients already started.
    std::cerr << "qmReplay: no more clients accepted: " << e.what() << std::endl;
  }
}

void ReplayServer::reapClients() {
  for (auto client = m_clients.begin(); client != m_clients.end();) {
    if (client->done->load()) {
      client->thread.join();
      client = m_clients.erase(client);
    } else {
      ++client;
    }
  }
}

}  // namespace replay
}  // namespace quelmar

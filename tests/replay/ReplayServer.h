#pragma once
// The replay data server: test equipment for the streaming benchmarks, like the Python
// fake server of tests/fakeserver but fast enough to measure a client against.
#include "DemodStreamRing.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace quelmar {
namespace replay {

/// Listens on 127.0.0.1, port chosen by the system, and serves every client on a
/// thread of its own (ReplayConnection): the handshake, get and set of a few nodes,
/// subscriptions, and the demodulator stream kStreamPath at the speed the client reads.
/// The stream is encoded once here; clients copy it. Made and stopped by one thread.
class ReplayServer {
 public:
  /// Binds, listens and starts accepting; throws QMIOException when it cannot.
  ReplayServer();
  ReplayServer(const ReplayServer&) = delete;
  ReplayServer& operator=(const ReplayServer&) = delete;
  /// stop(); never throws.
  ~ReplayServer();

  uint16_t port() const { return m_port; }
  /// Closes every connection and waits for the threads; a second call does nothing.
  void stop() noexcept;

 private:
  struct Client {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void acceptLoop() noexcept;
  /// Joins the threads of the clients that have gone.
  void reapClients();

  int m_listener = -1;
  int m_stopFd = -1;  ///< eventfd, readable from stop() on: wakes every thread's wait
  uint16_t m_port = 0;
  DemodStreamRing m_stream;       ///< read-only once made
  std::vector<Client> m_clients;  ///< the accept thread's until it is joined, then stop()'s
  std::thread m_acceptThread;
  bool m_stopped = false;
};

}  // namespace replay
}  // namespace quelmar

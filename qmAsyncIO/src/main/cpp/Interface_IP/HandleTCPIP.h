#pragma once
// The I/O objects of one connection. Held through shared pointers by the session, the
// write buffers and every read buffer, so it outlives all of them.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>

namespace quelmar {

/// Handlers run only inside poll(), runOne() and runUntil(), on the thread that calls them.
class HandleTCPIP {
 public:
  HandleTCPIP();
  /// Cancels a pending timer wait and shuts the socket down; queued handlers are
  /// destroyed without running.
  ~HandleTCPIP();
  HandleTCPIP(const HandleTCPIP&) = delete;
  HandleTCPIP& operator=(const HandleTCPIP&) = delete;

  /// Runs every ready handler without blocking. Throws boost::system::system_error.
  void poll();
  /// Blocks until one handler has run (returns at once when nothing is outstanding).
  void runOne();
  /// Runs handlers, blocking in between, until ready() holds or deadline passes; runs
  /// none once it holds. Returns ready(). Returns at once when nothing is outstanding,
  /// as no handler could make it hold then. Throws boost::system::system_error.
  template <class Ready>
  bool runUntil(std::chrono::steady_clock::time_point deadline, Ready&& ready);
  /// Shuts the socket down in both directions and closes it; errors are ignored.
  void shutdownAndClose() noexcept;

  boost::asio::io_context ioContext;
  boost::asio::ip::tcp::socket socket;
  boost::asio::steady_timer timer;
};

template <class Ready>
bool HandleTCPIP::runUntil(std::chrono::steady_clock::time_point deadline, Ready&& ready) {
  if (ioContext.stopped()) ioContext.restart();
  while (!ready()) {
    // Zero: the deadline passed, or no work is left (the context stops itself then).
    if (ioContext.run_one_until(deadline) == 0) return ready();
  }
  return true;
}

}  // namespace quelmar

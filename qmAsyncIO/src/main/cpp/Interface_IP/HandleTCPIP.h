#pragma once
// The I/O objects of one connection. Held through shared pointers by the session, the
// write buffers and every read buffer, so it outlives all of them.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

namespace quelmar {

/// Handlers run only inside poll() and runOne(), on the thread that calls them.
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
  /// Shuts the socket down in both directions and closes it; errors are ignored.
  void shutdownAndClose() noexcept;

  boost::asio::io_context ioContext;
  boost::asio::ip::tcp::socket socket;
  boost::asio::steady_timer timer;
};

}  // namespace quelmar

/*
 * Owns one connection's I/O context, socket and timer; the run helpers restart the context first
 * because it stops itself when it runs out of work.
 */
#include "HandleTCPIP.h"

namespace quelmar {

HandleTCPIP::HandleTCPIP() : ioContext(), socket(ioContext), timer(ioContext) {}

HandleTCPIP::~HandleTCPIP() {
  boost::system::error_code ignored;
  // Cancelled before the socket closes, so no wait is left pending on the timer.
  timer.cancel(ignored);
  shutdownAndClose();
}

void HandleTCPIP::poll() {
  if (ioContext.stopped()) ioContext.restart();
  ioContext.poll();
}

void HandleTCPIP::runOne() {
  if (ioContext.stopped()) ioContext.restart();
  ioContext.run_one();
}

void HandleTCPIP::shutdownAndClose() noexcept {
  if (!socket.is_open()) return;
  boost::system::error_code ignored;
  socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

}  // namespace quelmar

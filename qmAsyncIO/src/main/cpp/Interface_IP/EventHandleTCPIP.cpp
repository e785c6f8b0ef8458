/*
 * Records the outcome of one read or write: reset starts a transfer, and the completion and timer
 * handlers fill the record in whatever order they arrive.
 */
#include "EventHandleTCPIP.h"

#include "QMLog.h"

#include <boost/asio/error.hpp>

namespace quelmar {

void EventHandleTCPIP::reset() noexcept {
  done = false;
  bytesTransferred = 0;
  error = 0;
  timedOut = false;
  // Bumping the generation invalidates every timer armed before this reset.
  ++generation;
}

void EventHandleTCPIP::onComplete(const boost::system::error_code& ec, std::size_t bytes) noexcept {
  done = true;
  error = ec.value();
  bytesTransferred = bytes;
}

void EventHandleTCPIP::onTimeout(const boost::system::error_code& ec, uint64_t armedGeneration) noexcept {
  if (ec == boost::asio::error::operation_aborted || armedGeneration != generation) return;
  timedOut = true;
  if (!done) QM_LOG(logging::warning) << "Timeout is over but transfer is not marked as finished!";
}

}  // namespace quelmar

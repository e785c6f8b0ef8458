#pragma once
// The completion record of one transfer. Handlers hold it through a shared pointer, so
// a handler still queued when its buffer goes away touches live memory.
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>

namespace quelmar {

struct EventHandleTCPIP {
  bool done = true;  ///< the transfer has completed (true while idle)
  std::size_t bytesTransferred = 0;
  int64_t error = 0;        ///< numeric value of the completion's error code; 0 for success
  bool timedOut = false;    ///< the deadline of a wait for this transfer has passed
  uint64_t generation = 0;  ///< counts transfers, so a stale timer cannot mark a later one

  /// Starts a new transfer: not done, no error, no bytes, not timed out.
  void reset() noexcept;
  /// Completion handler of reads and writes.
  void onComplete(const boost::system::error_code& error, std::size_t bytes) noexcept;
  /// Handler of the deadline timer, armed for transfer number armedGeneration. A
  /// cancelled wait, or one armed for an earlier transfer, is ignored: it belongs to a
  /// transfer that completed in time and must not mark a later transfer as late.
  void onTimeout(const boost::system::error_code& error, uint64_t armedGeneration) noexcept;
};

}  // namespace quelmar

/*
 * Waits for one transfer record in three stages. First comes a non-blocking poll, then a blocking
 * run until either the completion or the deadline timer's handler fires. After the deadline, a
 * sleep-and-poll loop runs, bounded by the hard limit measured from entry.
 */
#include "DeadlineWait.h"

#include "EventHandleTCPIP.h"
#include "HandleTCPIP.h"
#include "QMException.h"
#include "QMIOExceptions.h"
#include "QMLog.h"

#include <thread>

namespace quelmar {

void deadlineWait(HandleTCPIP& handle, const std::shared_ptr<EventHandleTCPIP>& record, bool& bufferTimedOut,
                  const TransferTiming& timing) {
  const auto start = std::chrono::steady_clock::now();
  // Picks up a completion that is already queued, so a finished transfer never arms the timer.
  handle.poll();
  if (record->done) {
    if (!record->timedOut && bufferTimedOut) {
      QM_LOG(logging::error) << "Recovered from timeout during TCP write.";
      bufferTimedOut = false;
    }
    return;
  }
  // Setting the expiry cancels a wait still pending on the shared timer.
  handle.timer.expires_after(timing.deadline);
  // The generation lets onTimeout ignore this wait if it fires after a later reset.
  const uint64_t generation = record->generation;
  std::shared_ptr<EventHandleTCPIP> armed = record;
  handle.timer.async_wait(
      [armed, generation](const boost::system::error_code& ec) { armed->onTimeout(ec, generation); });
  while (!record->timedOut && !record->done) handle.runOne();
  if (record->done && !record->timedOut) {
    boost::system::error_code ignored;
    handle.timer.cancel(ignored);
    return;
  }
  if (!bufferTimedOut) {
    QM_LOG(logging::error) << "Timeout during TCP write.";
    bufferTimedOut = true;
  }
  while (!record->done) {
    // With the defaults the hard limit falls 60 s after entry, that is 50 s after the deadline,
    // checked every 5 ms.
    if (std::chrono::steady_clock::now() - start >= timing.hardLimit) {
      QM_THROW(QMIOInternalException("TCP write did not complete within the limit of " +
                                     std::to_string(timing.hardLimit.count()) + " ms."));
    }
    handle.poll();
    if (!record->done) std::this_thread::sleep_for(timing.pollInterval);
  }
}

}  // namespace quelmar

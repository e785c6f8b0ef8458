/*
 * Moves segments from the module thread through the FFT worker and back. The module pushes into
 * pending and pops from processed, while the worker pops from pending and pushes into processed.
 * Each entry carries the generation that was current when it was queued. For a segment in the
 * worker's hands, that generation is remembered in m_workerGeneration. Advancing the generation
 * therefore turns both queued and held segments stale, and popProcessed discards them.
 * m_workerHolds and the m_passedOn condition let the module wait until the worker has emptied
 * pending.
 */
#include "MetaDataQueues.h"

#include "QMLog.h"
#include "TimeTracker.h"

#include <algorithm>
#include <utility>

namespace quelmar {
namespace impl {

namespace {
// A queue overflowing at every period would otherwise fill the log.
constexpr uint64_t kOverflowIntervalUs = 5000000;
}  // namespace

MetaDataQueues::MetaDataQueues(std::shared_ptr<TimeTracker> tracker)
    : m_overflowThrottle(std::move(tracker), kOverflowIntervalUs) {}

void MetaDataQueues::pushPending(SegmentPtr segment, uint64_t limit) {
  // A limit of 0 would drop the segment just made; keep at least that one.
  const std::size_t kept = static_cast<std::size_t>(std::max<uint64_t>(limit, 1));
  bool dropped = false;
  {
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    while (m_pending.size() >= kept) {
      m_pending.pop_front();
      dropped = true;
    }
    // The generation is read under the pending mutex, so the segment is tagged with the generation
    // of the moment it enters the queue.
    m_pending.push_back(Entry{m_generation.load(), std::move(segment)});
  }
  // The warning is logged after the lock is released, so logging never delays the worker's
  // popPending.
  if (dropped) {
    QM_LOG_THROTTLED(m_overflowThrottle, logging::warning,
                     "Too many triggers accumulated on processing queue. Excessive triggers dropped.");
  }
}

MetaDataQueues::SegmentPtr MetaDataQueues::popPending() {
  std::lock_guard<std::mutex> lock(m_pendingMutex);
  if (m_pending.empty()) return nullptr;
  Entry front = std::move(m_pending.front());
  m_pending.pop_front();
  // The worker's generation and the held flag are set under the same lock that waitUntilPassedOn
  // checks, so the pending queue is never empty while the segment goes unaccounted for.
  m_workerGeneration = front.generation;
  m_workerHolds = true;
  return std::move(front.segment);
}

void MetaDataQueues::pushProcessed(SegmentPtr segment) {
  uint64_t generation;
  {
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    // The generation is taken from the pop rather than the current value. A segment popped before
    // advanceGeneration therefore arrives stale.
    generation = m_workerGeneration;
  }
  {
    std::lock_guard<std::mutex> lock(m_processedMutex);
    m_processed.push_back(Entry{generation, std::move(segment)});
  }
  // Only once the segment is in processed: a waiter that sees the worker idle must find it there.
  {
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    m_workerHolds = false;
  }
  // The notification is sent after the lock is released, and waitUntilPassedOn re-checks its
  // predicate under the pending mutex.
  m_passedOn.notify_all();
}

MetaDataQueues::SegmentPtr MetaDataQueues::popProcessed() {
  // The current generation is loaded before the lock; entries with any other generation are
  // discarded until a match or an empty queue.
  const uint64_t current = m_generation.load();
  std::lock_guard<std::mutex> lock(m_processedMutex);
  while (!m_processed.empty()) {
    Entry front = std::move(m_processed.front());
    m_processed.pop_front();
    if (front.generation == current) return std::move(front.segment);
  }
  return nullptr;
}

void MetaDataQueues::clear() {
  {
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    m_pending.clear();
  }
  std::lock_guard<std::mutex> lock(m_processedMutex);
  m_processed.clear();
}

void MetaDataQueues::advanceGeneration() {
  // The generation is incremented before clearing, so a segment the worker pushes meanwhile
  // already carries an old generation and is dropped on pop.
  m_generation.fetch_add(1);
  clear();
}

bool MetaDataQueues::waitUntilPassedOn(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(m_pendingMutex);
  // At timeout, wait_for returns the predicate's value at that moment, so a late hand-over still
  // reports true.
  return m_passedOn.wait_for(lock, timeout, [this] { return m_pending.empty() && !m_workerHolds; });
}

std::size_t MetaDataQueues::pendingSize() const {
  std::lock_guard<std::mutex> lock(m_pendingMutex);
  return m_pending.size();
}

std::size_t MetaDataQueues::processedSize() const {
  std::lock_guard<std::mutex> lock(m_processedMutex);
  return m_processed.size();
}

}  // namespace impl
}  // namespace quelmar

#pragma once
// The hand-over of recorded segments between the data acquisition module's thread and
// its FFT worker: segments wait in "pending" for their spectra and in "processed" for
// the grid output.
#include "LogThrottle.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace quelmar {

class TimeTracker;

namespace impl {

struct TriggerMetaData;

/// Shared by the module thread (pushPending, popProcessed, clear, advanceGeneration,
/// waitUntilPassedOn) and
/// the FFT worker (popPending, pushProcessed). Each queue is touched only under its own
/// mutex and no operation holds both. A segment belongs to the generation current when it
/// was queued; advanceGeneration makes every older segment stale, and popProcessed drops
/// stale segments, so a segment the worker still held across a restart never reaches
/// the new grids.
class MetaDataQueues {
 public:
  using SegmentPtr = std::shared_ptr<TriggerMetaData>;

  /// tracker times the overflow warning; it belongs to the module thread, as does
  /// pushPending, the only caller of the throttle.
  explicit MetaDataQueues(std::shared_ptr<TimeTracker> tracker);
  MetaDataQueues(const MetaDataQueues&) = delete;
  MetaDataQueues& operator=(const MetaDataQueues&) = delete;

  /// Module thread: appends segment, first dropping the oldest entries so that at most
  /// limit (at least 1) remain; a drop is reported through the 5 s throttle.
  void pushPending(SegmentPtr segment, uint64_t limit);
  /// FFT worker: the oldest pending segment, or null.
  SegmentPtr popPending();
  /// FFT worker: a segment taken by the last popPending, its spectra done.
  void pushProcessed(SegmentPtr segment);
  /// Module thread: the oldest processed segment of the current generation, or null;
  /// stale ones are dropped on the way.
  SegmentPtr popProcessed();
  /// Empties pending, then processed.
  void clear();
  /// clear, and every segment queued or in the worker's hands before is stale.
  void advanceGeneration();
  /// Module thread: waits at most timeout until the worker has passed every pending
  /// segment on to processed (none waits and it holds none); true when it has. A worker
  /// that is stopped or stuck costs the timeout, never more.
  bool waitUntilPassedOn(std::chrono::milliseconds timeout);

  uint64_t generation() const { return m_generation.load(); }
  std::size_t pendingSize() const;
  std::size_t processedSize() const;

 private:
  struct Entry {
    uint64_t generation;
    SegmentPtr segment;
  };

  mutable std::mutex m_pendingMutex;
  std::deque<Entry> m_pending;     // guarded by m_pendingMutex
  uint64_t m_workerGeneration = 0;  // guarded by m_pendingMutex: of the segment last popped
  bool m_workerHolds = false;       // guarded by m_pendingMutex: popped and not yet in processed
  std::condition_variable m_passedOn;  // with m_pendingMutex: the worker let go of a segment
  mutable std::mutex m_processedMutex;
  std::deque<Entry> m_processed;   // guarded by m_processedMutex
  std::atomic<uint64_t> m_generation{0};
  LogThrottle m_overflowThrottle;  // module thread only
};

}  // namespace impl
}  // namespace quelmar

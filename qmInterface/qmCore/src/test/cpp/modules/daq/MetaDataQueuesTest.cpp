// The segment queues between the module thread and the FFT worker: the bounded pending
// queue with its throttled warning, the generations that keep segments of a restarted
// measurement out of the new grids, and the wait for the worker at the end of a run.
#include "MetaDataQueues.h"

#include "DataAcquisitionRecords.h"
#include "LogCapture.h"
#include "TimeTracker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace quelmar {
namespace impl {
namespace {

using test::LogCapture;

TriggerMetaData::Ptr_t queuedSegment(uint64_t timestamp) {
  auto made = std::make_shared<TriggerMetaData>();
  made->timestamp = timestamp;
  return made;
}

constexpr const char* kOverflowWarning = "Too many triggers accumulated on processing queue. Excessive triggers dropped.";

TEST(MetaDataQueues, PendingKeepsTheNewestWithinTheLimit) {
  MetaDataQueues queues(TimeTracker::create());
  LogCapture log;
  for (uint64_t t = 1; t <= 5; ++t) queues.pushPending(queuedSegment(t), 5);
  EXPECT_FALSE(log.contains(kOverflowWarning));
  queues.pushPending(queuedSegment(6), 5);
  EXPECT_EQ(queues.pendingSize(), 5u);
  EXPECT_EQ(log.count(kOverflowWarning), 1u);
  std::vector<uint64_t> order;
  while (auto next = queues.popPending()) order.push_back(next->timestamp);
  EXPECT_EQ(order, (std::vector<uint64_t>{2, 3, 4, 5, 6}));
  // The loop above drained the queue, so the size of 1 counts only segment 7.
  queues.pushPending(queuedSegment(7), 0);
  EXPECT_EQ(queues.pendingSize(), 1u) << "a limit of 0 keeps the segment just made";
}

TEST(MetaDataQueues, OverflowWarningIsThrottledWithTheSuppressedCount) {
  auto tracker = TimeTracker::create();
  // The tracker's clock is set by hand, so the throttle window depends on no real time.
  tracker->setTimeForTest(1000000000);
  MetaDataQueues queues(tracker);
  queues.pushPending(queuedSegment(0), 1);
  // The capture starts after the first push, which fills the limit of 1 without a drop.
  LogCapture log;
  // Each of these ten pushes finds the queue full at its limit of 1 and drops a segment; the first
  // drop is logged and the other nine are held back.
  for (int i = 0; i < 10; ++i) queues.pushPending(queuedSegment(1), 1);
  EXPECT_EQ(log.count(kOverflowWarning), 1u) << "ten drops within 5 s, one warning";
  // One unit past 5 000 000 000 after the start, the next drop falls outside the five-second
  // window, so it is logged again with the nine held-back drops: 10 drops minus 1 logged gives "+9
  // similar".
  tracker->setTimeForTest(1000000000 + 5000000001LL);
  queues.pushPending(queuedSegment(2), 1);
  EXPECT_EQ(log.count(kOverflowWarning), 2u);
  EXPECT_TRUE(log.contains(std::string(kOverflowWarning) + " (+9 similar)")) << log.text();
}

// Segment 1 is popped before advanceGeneration, so it still carries the old generation when it is
// handed on; advancing also empties pending, which takes segment 2 with it.
TEST(MetaDataQueues, SegmentsOfAnOlderGenerationAreDropped) {
  MetaDataQueues queues(TimeTracker::create());
  queues.pushPending(queuedSegment(1), 10);
  queues.pushPending(queuedSegment(2), 10);
  // The worker holds segment 1 while the measurement restarts.
  auto held = queues.popPending();
  queues.advanceGeneration();
  EXPECT_EQ(queues.pendingSize(), 0u);
  // pushProcessed accepts the stale segment; the generation check keeps it out of popProcessed.
  queues.pushProcessed(held);
  EXPECT_EQ(queues.popProcessed(), nullptr) << "the stale segment never reaches the grids";

  // A segment queued after the advance carries the new generation and passes both queues.
  queues.pushPending(queuedSegment(3), 10);
  auto fresh = queues.popPending();
  queues.pushProcessed(fresh);
  auto out = queues.popProcessed();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->timestamp, 3u);
}

TEST(MetaDataQueues, ClearEmptiesBothQueues) {
  MetaDataQueues queues(TimeTracker::create());
  queues.pushPending(queuedSegment(1), 10);
  queues.pushPending(queuedSegment(2), 10);
  // Moves segment 1 into processed, so each queue holds one segment when clear runs.
  queues.pushProcessed(queues.popPending());
  queues.clear();
  EXPECT_EQ(queues.pendingSize(), 0u);
  EXPECT_EQ(queues.processedSize(), 0u);
  EXPECT_EQ(queues.popProcessed(), nullptr);
}

TEST(MetaDataQueues, TwoThreadsHandOverInOrder) {
  MetaDataQueues queues(TimeTracker::create());
  constexpr uint64_t kCount = 2000;
  std::thread worker([&] {
    uint64_t moved = 0;
    while (moved < kCount) {
      if (auto next = queues.popPending()) {
        queues.pushProcessed(next);
        ++moved;
      } else {
        std::this_thread::yield();
      }
    }
  });
  std::vector<uint64_t> received;
  // The limit equals the total count, so no segment is dropped even if the worker falls far
  // behind; any gap in the order would come from the hand-over itself.
  for (uint64_t t = 0; t < kCount; ++t) queues.pushPending(queuedSegment(t), kCount);
  while (received.size() < kCount) {
    if (auto next = queues.popProcessed()) {
      received.push_back(next->timestamp);
    } else {
      std::this_thread::yield();
    }
  }
  worker.join();
  for (uint64_t t = 0; t < kCount; ++t) ASSERT_EQ(received[t], t);
}

TEST(MetaDataQueues, WaitingForTheWorkerEndsOnceItPassedEverySegmentOn) {
  MetaDataQueues queues(TimeTracker::create());
  EXPECT_TRUE(queues.waitUntilPassedOn(std::chrono::milliseconds(0))) << "nothing queued, nothing to wait for";
  queues.pushPending(queuedSegment(1), 10);
  // The segment sits in pending with no thread to take it, so the 20 ms limit runs out.
  EXPECT_FALSE(queues.waitUntilPassedOn(std::chrono::milliseconds(20))) << "no worker: the wait ends by its limit";
  // Held by the worker is not passed on: it reaches processed only with pushProcessed.
  auto held = queues.popPending();
  // Pending is empty now, yet the wait still fails: a segment taken by popPending stays
  // outstanding until pushProcessed hands it on.
  EXPECT_FALSE(queues.waitUntilPassedOn(std::chrono::milliseconds(20)));
  queues.pushProcessed(held);
  EXPECT_TRUE(queues.waitUntilPassedOn(std::chrono::milliseconds(0)));
}

TEST(MetaDataQueues, AWaitForASlowWorkerFindsEverySegmentInProcessed) {
  MetaDataQueues queues(TimeTracker::create());
  constexpr uint64_t kCount = 200;
  // All 200 segments are queued before the worker starts, with a limit of 200, so none is dropped.
  for (uint64_t t = 0; t < kCount; ++t) queues.pushPending(queuedSegment(t), kCount);
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    while (!stop.load()) {
      auto next = queues.popPending();
      if (!next) {
        std::this_thread::yield();
        continue;
      }
      // Holds each segment a while, so that the wait sees the worker busy.
      std::this_thread::yield();
      queues.pushProcessed(next);
    }
  });
  const bool passedOn = queues.waitUntilPassedOn(std::chrono::seconds(30));
  // Taken before the worker is joined: what the wait promised must be there already.
  std::vector<uint64_t> received;
  while (auto next = queues.popProcessed()) received.push_back(next->timestamp);
  // The worker loops until told to stop, because it cannot tell when the last segment has come.
  stop.store(true);
  worker.join();
  ASSERT_TRUE(passedOn);
  ASSERT_EQ(received.size(), kCount) << "the wait ended before the last segment was in processed";
  for (uint64_t t = 0; t < kCount; ++t) ASSERT_EQ(received[t], t);
}

}  // namespace
}  // namespace impl
}  // namespace quelmar

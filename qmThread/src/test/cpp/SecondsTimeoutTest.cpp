/*
 * SecondsTimeout measures against a TimeTracker's stored time and never reads the clock itself.
 * The deadline is the stored time at construction or restart plus the interval in nanoseconds, and
 * expiry needs the stored time to be strictly past it. Only updateTime, setTimeForTest and
 * expiredThrottled move the stored time; expiredThrottled reads the clock once every N+1 calls,
 * where N is the third constructor argument. The tracker must be owned by a shared_ptr, as
 * TimeTracker::create makes it.
 */
#include "SecondsTimeout.h"

#include "TestSupport.h"

#include <thread>

using namespace quelmar;
using namespace std::chrono_literals;

TEST(SecondsTimeout, UnarmedNeverExpires) {
  auto tracker = TimeTracker::create();
  SecondsTimeout none;
  EXPECT_FALSE(none.isArmed());
  EXPECT_FALSE(none.expired());
  EXPECT_FALSE(none.expiredThrottled());

  // Armed with a tiny interval and then released, it stays unexpired even after the stored time
  // jumps by a full second.
  SecondsTimeout released(*tracker, 1us, 0);
  released.release();
  tracker->setTimeForTest(tracker->time() + 1'000'000'000);
  EXPECT_FALSE(released.isArmed());
  EXPECT_FALSE(released.expired());
}

TEST(SecondsTimeout, DeadlineIsStrict) {
  auto tracker = TimeTracker::create();
  tracker->setTimeForTest(1000);
  SecondsTimeout timeout(*tracker, 500ms, 0);
  // 500ms becomes 500'000'000 ns, and the deadline is stored time 1000 plus that.
  EXPECT_EQ(timeout.interval(), 500'000'000);
  EXPECT_EQ(timeout.deadline(), 1000 + 500'000'000);
  tracker->setTimeForTest(timeout.deadline());
  // At the deadline itself it has not yet expired; one nanosecond later it has.
  EXPECT_FALSE(timeout.expired());
  tracker->setTimeForTest(timeout.deadline() + 1);
  EXPECT_TRUE(timeout.expired());
}

TEST(SecondsTimeout, UnitsConvertToNanoseconds) {
  auto tracker = TimeTracker::create();
  EXPECT_EQ(SecondsTimeout(*tracker, 15s, 0).interval(), 15'000'000'000);
  EXPECT_EQ(SecondsTimeout(*tracker, 10'000ms, 0).interval(), 10'000'000'000);
  EXPECT_EQ(SecondsTimeout(*tracker, 5'000'000us, 0).interval(), 5'000'000'000);
}

TEST(SecondsTimeout, NeverReadsTheClockByItself) {
  auto tracker = TimeTracker::create();
  SecondsTimeout timeout(*tracker, 1us, 0);
  std::this_thread::sleep_for(2ms);
  // Real time has passed, but the stored time has not, so the timeout cannot see it until
  // updateTime.
  EXPECT_FALSE(timeout.expired());
  tracker->updateTime();
  EXPECT_TRUE(timeout.expired());
}

TEST(SecondsTimeout, ThrottledTestReadsClockEveryNPlusOneCalls) {
  auto tracker = TimeTracker::create();
  tracker->setTimeForTest(0);  // any real clock read moves the stored time far past 0
  SecondsTimeout timeout(*tracker, 1us, 50);
  for (int call = 1; call <= 102; ++call) {
    tracker->setTimeForTest(0);
    const bool expired = timeout.expiredThrottled();
    const bool clockRead = tracker->time() != 0;
    // With N = 50, calls 1 to 50 only count, call 51 reads the clock and resets the count, and the
    // next read is at call 102: one read every 51 calls.
    EXPECT_EQ(clockRead, call == 51 || call == 102) << "call " << call;
    // Expiry follows the clock read, because only a real reading moves the stored time past the
    // 1000 ns deadline set at time 0.
    EXPECT_EQ(expired, clockRead) << "call " << call;
  }

  // N = 0 makes every throttled call read the clock.
  SecondsTimeout everyCall(*tracker, 1us, 0);
  for (int call = 0; call < 3; ++call) {
    tracker->setTimeForTest(0);
    everyCall.expiredThrottled();
    EXPECT_NE(tracker->time(), 0);
  }
}

TEST(SecondsTimeout, SharedTrackerRefreshIsSeenByOthers) {
  auto tracker = TimeTracker::create();
  SecondsTimeout a(*tracker, 1us, 0);
  SecondsTimeout b(*tracker, 1us, 0);
  std::this_thread::sleep_for(1ms);
  // The throttled call refreshes the shared tracker, so b's plain expired() sees the new time
  // without reading the clock.
  EXPECT_TRUE(a.expiredThrottled());
  EXPECT_TRUE(b.expired());
}

TEST(SecondsTimeout, RestartMeasuresFromStoredTime) {
  auto tracker = TimeTracker::create();
  tracker->setTimeForTest(100);
  SecondsTimeout timeout(*tracker, 1s, 0);
  tracker->setTimeForTest(5000);
  // restart uses the tracker's stored time (5000), not the construction time (100) and not the
  // real clock.
  timeout.restart();
  EXPECT_EQ(timeout.deadline(), 5000 + 1'000'000'000);
}

TEST(SecondsTimeout, TrackerNotOwnedBySharedPointerIsRefused) {
  TimeTracker loose{TimeTracker::Token{}};
  // The constructor takes shared ownership of the tracker; one built directly from a Token has no
  // owning shared_ptr, so this throws std::bad_weak_ptr.
  EXPECT_THROW(SecondsTimeout(loose, 1s, 0), std::bad_weak_ptr);
}

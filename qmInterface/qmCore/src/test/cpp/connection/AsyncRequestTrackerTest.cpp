// Tracking of tagged requests: reply matching, its messages and expiry.
#include "AsyncRequestTracker.h"
#include "LogCapture.h"
#include "QMException.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace quelmar {
namespace {

// The injected clock counts in units where this many make one second, as the expiry test's 60 s
// timeout shows.
constexpr int64_t kSecond = 1000000000;

// The tracker reads time only through the lambda, so tests move time by changing now; the lambda
// captures this, so each test uses its fixture in place.
struct Fixture {
  int64_t now = 1000 * kSecond;
  std::shared_ptr<TimeTracker> time = TimeTracker::create();
  AsyncRequestTracker tracker{[this] { return now; }};
};

// Only command, result and tag are set; every other field keeps its default.
AsyncReplyRecord reply(uint16_t command, uint16_t result, uint32_t tag) {
  AsyncReplyRecord r;
  r.command = command;
  r.result = result;
  r.tag = tag;
  return r;
}

TEST(AsyncRequestTracker, DecodesLittleEndianRecords) {
  // Bytes 0-7 hold timestamp 1 and bytes 8-15 hold sampleTimestamp, with 2 in the low byte and 1
  // in the high byte. Bytes 16-17 hold command 6, 18-19 result 5, and 20-23 tag 0x12345678, low
  // byte first.
  const uint8_t bytes[24] = {1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 1, 6, 0, 5, 0, 0x78, 0x56, 0x34, 0x12};
  const AsyncReplyRecord r = decodeAsyncReply(bytes);
  EXPECT_EQ(r.timestamp, 1u);
  EXPECT_EQ(r.sampleTimestamp, 0x0100000000000002u);
  EXPECT_EQ(r.command, 6);
  EXPECT_EQ(r.result, 5);
  EXPECT_EQ(r.tag, 0x12345678u);
}

TEST(AsyncRequestTracker, ReplyMessages) {
  Fixture f;
  f.tracker.add(*f.time, 6, "/dev8/sigouts/0/on", 1);
  f.tracker.add(*f.time, 6, "/dev8/demods/0/rate", 2);
  f.tracker.add(*f.time, 6, "/dev8/demods/0/enable", 3);
  // Paths of get requests still awaiting a reply; an error reply removes its path.
  std::set<std::string> pending = {"/dev8/demods/0/rate", "/dev8/sigouts/0/on"};
  test::LogCapture capture;
  // Tag 99 was never added, so only a message is logged.
  handleTrackedReply(reply(6, 0, 99), f.tracker, "/dev8/x", "ASYNC: ", nullptr);
  EXPECT_TRUE(capture.contains("ASYNC: no request tracking with tag=99, cmd=6 on path '/dev8/x'."));
  EXPECT_EQ(f.tracker.size(), 3u);

  handleTrackedReply(reply(7, 0, 1), f.tracker, "/dev8/sigouts/0/on", "ASYNC: ", nullptr);
  EXPECT_TRUE(capture.contains(
      "ASYNC: cmd=7 in reply with tag=1 does not match cmd=6 in the request with the same tag"));
  EXPECT_EQ(f.tracker.lookup(1).tag, 0u);  // still treated as its reply

  // Result 5 is an error: it is logged, its path leaves pending and tag 2 stops being tracked.
  handleGetReply(reply(6, 5, 2), f.tracker, pending, "/dev8/demods/0/rate");
  EXPECT_TRUE(capture.contains("Get: got error=5 reply for request with tag=2, cmd=6, path=/dev8/demods/0/rate"));
  EXPECT_EQ(pending, std::set<std::string>{"/dev8/sigouts/0/on"});

  handleGetReply(reply(6, 0, 3), f.tracker, pending, "/dev8/demods/0/enable");
  EXPECT_TRUE(f.tracker.empty());
  EXPECT_EQ(pending.size(), 1u);  // a good reply leaves the pending set alone
}

TEST(AsyncRequestTracker, ExpiryThroughInjectedClock) {
  Fixture f;
  f.tracker.add(*f.time, 6, "/dev8/demods/0/sample", 1);
  f.tracker.add(*f.time, 6, "/dev8/sigouts/0/on", 2);
  // Tags 1 and 2 are added at the start, tag 3 two seconds later.
  f.now += 2 * kSecond;
  f.tracker.add(*f.time, 6, "/dev8/sigouts/0/on", 3);
  test::LogCapture capture;
  f.now += 59 * kSecond;  // 61 s after the first two, 59 s after the third
  f.tracker.expire(*f.time);
  EXPECT_EQ(f.tracker.size(), 1u);
  EXPECT_EQ(f.tracker.lookup(3).tag, 3u);
  EXPECT_FALSE(capture.contains("tag=1 "));  // streamed data: no message
  EXPECT_TRUE(capture.contains(
      "ASYNC: no reply for tag=2 within timeout=60s, cmd=6, path=/dev8/sigouts/0/on - stop tracking"));
  // Two more seconds put tag 3 at 61 s, past the timeout.
  f.now += 2 * kSecond;
  f.tracker.expire(*f.time);
  EXPECT_TRUE(f.tracker.empty());
}

TEST(AsyncRequestTracker, SecondRegistrationOfATagReplacesTheFirst) {
  Fixture f;
  f.tracker.add(*f.time, 6, "/a", 7);
  // A repeated tag overwrites the entry instead of adding a second one.
  f.tracker.add(*f.time, 6, "/b", 7);
  EXPECT_EQ(f.tracker.size(), 1u);
  EXPECT_EQ(f.tracker.lookup(7).path, "/b");
}

TEST(AsyncRequestTracker, TagCounterSkipsZero) {
  // The next step after 0xFFFFFFFF would wrap to 0, which is skipped, giving 1; the counter keeps
  // the value returned.
  uint32_t counter = 0xFFFFFFFEu;
  EXPECT_EQ(advanceTag(counter), 0xFFFFFFFFu);
  EXPECT_EQ(advanceTag(counter), 1u);
  EXPECT_EQ(counter, 1u);
}

TEST(AsyncRequestTracker, ThrowFunctions) {
  // Checks both the exception type and its message text.
  test::expectThrowWith<QMException>([] { throwUnknownGetEventType(); }, "Unknown event type.");
  test::expectThrowWith<QMException>([] { throwAsyncReplyNotSupported(); },
                                     "Async reply data is not supported as result.");
}

}  // namespace
}  // namespace quelmar

/*
 * Tests LogThrottle by setting the tracker's stored time by hand and calling check() with a
 * call-site key, so every step is deterministic. A table of scenarios gives, for each step,
 * whether the record is let through and how many swallowed records it reports. Further tests show
 * that check() never moves the tracker's time and that a null tracker is refused. The output tests
 * send QM_LOG_THROTTLED and the static emit() through the real logger to stderr, capture it, and
 * strip each line down to "[severity] message".
 */
#include "LogThrottle.h"

#include "QMException.h"
#include "TestSupport.h"
#include "TimeTracker.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace quelmar {
namespace {

// The interval is in microseconds but the tracker stores nanoseconds: 5000000 µs is 5 s, which is
// 5 * kSecond, and every scenario's deadline depends on this conversion.
constexpr uint64_t kInterval = 5000000;  // microseconds, as every owner uses
constexpr int64_t kSecond = 1000000000;  // nanoseconds

struct Step {
  int64_t time;  // stored time of the tracker in nanoseconds
  const char* key;
  bool emit;
  // Expected count of records swallowed at this key since the last one let through; it is reported
  // with the next record that is let through.
  uint64_t similar;
};

struct Scenario {
  const char* name;
  std::vector<Step> steps;
};

// Steps come at 0, 0.5 s and so on up to 4.5 s, and only the first is let through. The eleventh,
// at 5 s + 1 ns, is past the deadline of 0 + 5 s and reports the nine records swallowed before it.
std::vector<Step> tenWithinThenOneAfter() {
  std::vector<Step> steps;
  for (int i = 0; i < 10; ++i) {
    steps.push_back({i * kSecond / 2, "site", i == 0, 0});
  }
  steps.push_back({5 * kSecond + 1, "site", true, 9});
  return steps;
}

// In the fourth scenario the record at 6 s is let through, so the deadline is 11 s. Steps at 9 s
// and at exactly 11 s are swallowed, and 11 s + 1 ns is let through with 2 similar.
const Scenario kScenarios[] = {
    {"ten within the interval, then one after it", tenWithinThenOneAfter()},
    {"once, then once after the interval", {{0, "site", true, 0}, {6 * kSecond, "site", true, 0}}},
    {"the deadline itself is still inside the interval",
     {{0, "site", true, 0}, {5 * kSecond, "site", false, 0}, {5 * kSecond + 1, "site", true, 1}}},
    {"the interval runs from the last emitted record",
     {{0, "site", true, 0},
      {6 * kSecond, "site", true, 0},
      {9 * kSecond, "site", false, 0},
      {11 * kSecond, "site", false, 0},
      {11 * kSecond + 1, "site", true, 2}}},
    {"call sites are counted apart",
     {{0, "a", true, 0},
      {0, "b", true, 0},
      {kSecond, "a", false, 0},
      {kSecond, "a", false, 0},
      {kSecond, "b", false, 0},
      {6 * kSecond, "b", true, 1},
      {6 * kSecond, "a", true, 2}}},
};

TEST(LogThrottle, CheckLetsOneRecordPerIntervalThroughAndCountsTheRest) {
  for (const Scenario& scenario : kScenarios) {
    SCOPED_TRACE(scenario.name);
    auto tracker = TimeTracker::create();
    LogThrottle throttle(tracker, kInterval);
    for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
      const Step& step = scenario.steps[i];
      SCOPED_TRACE(i);
      // The time is set before each check(), because the throttle only reads the tracker's stored
      // value.
      tracker->setTimeForTest(step.time);
      const auto result = throttle.check(logging::fatal, step.key);
      EXPECT_EQ(result.emit, step.emit);
      EXPECT_EQ(result.similar, step.similar);
      // The severity given to check() comes back unchanged whether or not the record is let
      // through.
      EXPECT_EQ(result.severity, logging::fatal);
    }
  }
}

TEST(LogThrottle, NeverReadsTheClock) {
  // The owner refreshes its tracker; without that, real time passing changes nothing.
  auto tracker = TimeTracker::create();
  tracker->setTimeForTest(0);
  // With a 1 µs interval any real delay would pass the deadline. The stored time stays 0, so every
  // later call at this key is swallowed.
  LogThrottle throttle(tracker, 1);
  EXPECT_TRUE(throttle.check(logging::warning, "site").emit);
  for (int i = 0; i < 1000; ++i) {
    EXPECT_FALSE(throttle.check(logging::warning, "site").emit);
  }
  // check() leaves the stored time untouched.
  EXPECT_EQ(tracker->time(), 0);
}

TEST(LogThrottle, RefusesAMissingTracker) {
  // The constructor must throw a QMException whose message contains "TimeTracker".
  test::expectThrowWith<QMException>([] { LogThrottle throttle(nullptr, kInterval); }, "TimeTracker");
}

// Writes through the real logger to the console sink and reads the console back.
class LogThrottleOutput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Console only: nothing is written to disk by this executable.
    ASSERT_TRUE(setupLogging("qmLogThrottleTest", "", false));
    // The warning threshold is what lets EmitWritesOnlyWhenAsked show that an info record is not
    // written even when emit is true.
    setLogLevel(logging::warning);
  }

  static std::vector<std::string> messages(const std::string& console) {
    std::vector<std::string> found;
    std::istringstream in(console);
    for (std::string line; std::getline(in, line);) {
      // Drops the time stamp, thread id and line number: "[severity] message" stays.
      const auto afterThread = line.find("] ");
      // Keeps the text after the second "] " marker. If fewer than two markers are found, the
      // whole line is kept, so unexpected output still shows in the failure message.
      const auto afterNumber = afterThread == std::string::npos ? afterThread : line.find("] ", afterThread + 2);
      found.push_back(afterNumber == std::string::npos ? line : line.substr(afterNumber + 2));
    }
    return found;
  }
};

TEST_F(LogThrottleOutput, SwallowedRecordsAreReportedWithTheNextOne) {
  auto tracker = TimeTracker::create();
  tracker->setTimeForTest(0);
  LogThrottle throttle(tracker, kInterval);
  // One call site: the key is fixed by the source line, not by the message.
  const auto callSite = [&](int segment) {
    // The macro appears once inside the lambda, so all calls share one key, whatever segment is
    // passed.
    QM_LOG_THROTTLED(throttle, logging::warning, "invalid segment " << segment);
  };
  testing::internal::CaptureStderr();
  for (int i = 0; i < 10; ++i) {
    callSite(7);
  }
  // 5 s + 1 ns is past the deadline of the record at 0, so segment 8 is let through and reports
  // the nine swallowed "segment 7" calls.
  tracker->setTimeForTest(5 * kSecond + 1);
  callSite(8);
  // No record was swallowed since segment 8, so segment 9 carries no "(+N similar)" suffix.
  tracker->setTimeForTest(20 * kSecond);
  callSite(9);
  // Flushed so that buffered console output is in the capture before it is read.
  std::clog.flush();
  const std::string console = testing::internal::GetCapturedStderr();
  EXPECT_EQ(messages(console),
            (std::vector<std::string>{"[warning] invalid segment 7", "[warning] invalid segment 8 (+9 similar)",
                                      "[warning] invalid segment 9"}))
      << console;
}

TEST_F(LogThrottleOutput, EachCallSiteHasItsOwnEntry) {
  auto tracker = TimeTracker::create();
  // The two macro uses have separate keys. Each site's first call is let through, and the next two
  // at each site fall within the interval and are swallowed.
  LogThrottle throttle(tracker, kInterval);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) {
    QM_LOG_THROTTLED(throttle, logging::error, "first site");
    QM_LOG_THROTTLED(throttle, logging::error, "second site");
  }
  std::clog.flush();
  const std::string console = testing::internal::GetCapturedStderr();
  EXPECT_EQ(messages(console), (std::vector<std::string>{"[error] first site", "[error] second site"})) << console;
}

TEST_F(LogThrottleOutput, EmitWritesOnlyWhenAsked) {
  testing::internal::CaptureStderr();
  // The fields are emit, severity and similar. A false emit writes nothing, an info record is
  // below the warning threshold, and a zero count adds no suffix.
  LogThrottle::emit({false, logging::error, 0}, "not emitted");
  LogThrottle::emit({true, logging::status, 0}, "plain");
  LogThrottle::emit({true, logging::fatal, 3}, "counted");
  LogThrottle::emit({true, logging::info, 3}, "below the threshold");
  std::clog.flush();
  const std::string console = testing::internal::GetCapturedStderr();
  EXPECT_EQ(messages(console), (std::vector<std::string>{"[status] plain", "[fatal] counted (+3 similar)"}))
      << console;
}

}  // namespace
}  // namespace quelmar

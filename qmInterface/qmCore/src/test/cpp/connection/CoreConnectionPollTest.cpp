// Events into nodes: the single-event poll, the stamping rule and the poll into a tree.
#include "ConnectionTestSupport.h"
#include "LogCapture.h"
#include "QMEvent.h"
#include "QMException.h"
#include "SampleNodes.h"
#include "TestSupport.h"
#include "ValueNodes.h"
#include "qmNodeNone.h"

#include <gtest/gtest.h>

namespace quelmar {
namespace {

using test::ServerConnection;
using test::serverWith;

/// A script that answers a get-as-poll-data of trigger with the given streamed frames.
std::string streamOn(const std::string& trigger, const std::vector<std::string>& frames) {
  std::string list;
  for (const auto& frame : frames) list += (list.empty() ? "" : ",") + frame;
  return R"({"code": 5, "path": ")" + trigger + R"(", "post": [)" + list + "]}";
}

std::string script(const std::vector<std::string>& rules) {
  std::string list;
  for (const auto& rule : rules) list += (list.empty() ? "" : ",") + rule;
  return R"({"rules": [)" + list + "]}";
}

std::string doubleTs(uint64_t timestamp, double value) {
  return test::hexLittleEndian(timestamp, 8) + test::hexDouble(value);
}

TEST(CoreConnectionPollEvent, NodesFromEvents) {
  ServerConnection s;
  CoreConnection& c = *s.connection;
  const auto none = c.pollEvent(10);
  ASSERT_NE(none, nullptr);
  EXPECT_NE(dynamic_cast<qmNodeNone*>(none.get()), nullptr);

  c.getAsEvent("/dev1000/demods/0/rate");
  const auto rate = c.pollEvent(2000);
  ASSERT_NE(dynamic_cast<qmData<CoreDouble>*>(rate.get()), nullptr);
  EXPECT_TRUE(rate->timestamped());
  EXPECT_EQ(rate->name(), "/dev1000/demods/0/rate");
  EXPECT_DOUBLE_EQ(rate->timeBase(), 1.0 / 60e6);

  // Untimestamped device values take the device time of the last demodulator sample.
  c.getAsEvent("/dev1000/status/time");
  EXPECT_EQ(c.pollEvent(2000)->getLastTimestamp(), 1u);
  c.getAsEvent("/dev1000/demods/0/sample");
  EXPECT_EQ(c.pollEvent(2000)->getLastTimestamp(), 1000u);
  c.getAsEvent("/dev1000/status/time");
  EXPECT_EQ(c.pollEvent(2000)->getLastTimestamp(), 1000u);
  // Server values take microseconds of the server clock.
  c.getAsEvent("/qm/about/revision");
  const auto first = c.pollEvent(2000)->getLastTimestamp();
  c.getAsEvent("/qm/about/revision");
  EXPECT_GE(c.pollEvent(2000)->getLastTimestamp(), first);
}

TEST(CoreConnectionPollEvent, ByteArrayKindByConstructedLevel) {
  for (const QMAPIVersion_enum level : {QM_API_V5, QM_API_V6}) {
    ServerConnection s({}, level);
    s.connection->getAsEvent("/dev1000/features/devtype");
    const auto node = s.connection->pollEvent(2000);
    EXPECT_TRUE(node->timestamped());
    if (level == QM_API_V5) {
      EXPECT_NE(dynamic_cast<qmData<std::string>*>(node.get()), nullptr);
    } else {
      EXPECT_NE(dynamic_cast<qmData<CoreString>*>(node.get()), nullptr);
    }
  }
}

TEST(CoreConnectionPollEvent, UnknownEventTypes) {
  for (const uint16_t type : {9, 37, 49, 69}) {
    SCOPED_TRACE(type);
    ServerConnection s(serverWith(
        script({streamOn("/qm/test/double", {test::streamedFrame(type, 1, "/qm/test/double", "00")})})));
    s.connection->getAsEvent("/qm/test/double");
    s.connection->pollEvent(2000);  // the value itself
    test::expectThrowWith<QMException>([&] { s.connection->pollEvent(2000); }, "Unknown event type.");
  }
}

// The interruption check is a plain function: its state lives here.
int g_checks = 0;
int g_interruptAt = 0;  // the check that throws; 0: none
struct Interrupted {};
void countChecks() {
  if (++g_checks == g_interruptAt) throw Interrupted{};
}

TEST(CoreConnectionPollEvent, InterruptCheckEndsALongWait) {
  // A wait with nothing coming was a single wait in the session that nothing could end
  // early: pollEvent(2**31) from Python blocked for 24 days, Ctrl-C or not.
  ServerConnection s;
  CoreConnection& c = *s.connection;
  c.setInterruptCheck(&countChecks);
  g_checks = 0;
  g_interruptAt = 3;
  EXPECT_THROW(c.pollEvent(4000000000u), Interrupted);
  EXPECT_EQ(g_checks, 3);
  g_checks = 0;
  EXPECT_THROW(c.pollRawEvent(*makeEmptyEvent(), 4000000000u), Interrupted);
  CoreNodeTree tree;
  g_checks = 0;
  EXPECT_THROW(c.poll(36000.0, 100, tree, 0, 1), Interrupted);

  // A check that lets the wait go on changes nothing: the wait lasts its time, in more
  // than one slice, and still ends at the first event.
  g_checks = 0;
  g_interruptAt = 0;
  EXPECT_NE(dynamic_cast<qmNodeNone*>(c.pollEvent(250).get()), nullptr);
  EXPECT_GE(g_checks, 2);
  c.getAsEvent("/dev1000/demods/0/rate");
  EXPECT_NE(dynamic_cast<qmData<CoreDouble>*>(c.pollEvent(100000).get()), nullptr);
}

TEST(CoreConnectionPoll, RecordingTimeMustBePositive) {
  ServerConnection s;
  CoreNodeTree tree;
  test::expectThrowWith<QMException>([&] { s.connection->poll(0, 10, tree, 0, 1); },
                                     "Recording time must be positive.");
  s.connection->poll(0.0000005, 10, tree, 0, 1);  // below a microsecond: polls nothing
  EXPECT_TRUE(tree.empty());
}

TEST(CoreConnectionPoll, KeysMergeAndEquisampledRule) {
  const std::vector<std::string> frames = {
      test::streamedFrame(3, 1, "/DEV1000/demods/0/sample", test::hexLittleEndian(2000, 8) + std::string(112, '0')),
      test::streamedFrame(32, 1, "/dev1000/pids/0/stream/value", doubleTs(10, 1)),
      test::streamedFrame(32, 1, "/dev1000/pids/0/stream/values", doubleTs(10, 1)),
      test::streamedFrame(1, 1, "/dev1000/boxcars/0/sample", test::hexDouble(2)),
      test::streamedFrame(32, 1, "/dev1000/boxcars/0/sample2", doubleTs(10, 1)),
  };
  ServerConnection s(serverWith(script({streamOn("/dev1000/demods/0/sample", frames)})));
  CoreConnection& c = *s.connection;
  c.getAsEvent("/dev1000/demods/0/sample");
  CoreNodeTree tree;
  c.poll(0.3, 20, tree, POLL_FILL, 3);
  ASSERT_EQ(tree.count("/dev1000/demods/0/sample"), 1u);
  const auto& demod = dynamic_cast<qmData<qmDemodSample>&>(*tree["/dev1000/demods/0/sample"]);
  EXPECT_EQ(demod.lastChunk().samples.size(), 2u);  // both letter cases end in one node
  EXPECT_EQ(demod.chunkCount(), 3u);
  EXPECT_EQ(tree["/dev1000/pids/0/stream/value"]->equisampled(), 1);
  EXPECT_EQ(tree["/dev1000/pids/0/stream/values"]->equisampled(), 0);
  EXPECT_EQ(tree["/dev1000/boxcars/0/sample"]->equisampled(), 0);  // value type 1 never is

  // A node already in the tree keeps its settings.
  c.getAsEvent("/dev1000/demods/0/sample");
  c.poll(0.2, 20, tree, 0, 1);
  EXPECT_EQ(tree["/dev1000/demods/0/sample"]->chunkCount(), 3u);
}

TEST(CoreConnectionPoll, UntimestampedValuesGetRisingStamps) {
  const std::string integer = test::hexLittleEndian(5, 8);
  ServerConnection s(serverWith(script({streamOn(
      "/dev1000/status/time", {test::streamedFrame(2, 1, "/dev1000/status/time", integer),
                               test::streamedFrame(2, 1, "/session/x", integer),
                               test::streamedFrame(2, 1, "/session/x", integer)})})));
  s.connection->getAsEvent("/dev1000/status/time");
  CoreNodeTree tree;
  s.connection->poll(0.3, 20, tree, 0, 1);
  const auto& time = dynamic_cast<qmData<CoreInteger>&>(*tree.at("/dev1000/status/time"));
  ASSERT_EQ(time.lastChunk().samples.size(), 2u);
  EXPECT_EQ(time.lastChunk().samples[0].timestamp, 1u);
  EXPECT_EQ(time.lastChunk().samples[1].timestamp, 2u);
  const auto& session = dynamic_cast<qmData<CoreInteger>&>(*tree.at("/session/x"));
  EXPECT_EQ(session.lastChunk().samples[1].timestamp, 1u);  // no device level: always 1

  // A new session empties the device table: the next value is older than the node's last.
  s.connection->disconnect();
  s.connection->connect();
  test::LogCapture capture;
  s.connection->getAsEvent("/dev1000/status/time");
  s.connection->poll(0.3, 20, tree, 0, 1);
  EXPECT_EQ(capture.text().find("Timestamp inversion on path /dev1000/status/time"),
            capture.text().rfind("Timestamp inversion on path /dev1000/status/time"));
  EXPECT_TRUE(capture.contains("Timestamp inversion on path /dev1000/status/time"));
  EXPECT_EQ(time.lastChunk().samples.back().timestamp, 2u);
}

TEST(CoreConnectionPoll, AsyncRepliesReachTheTracker) {
  // The fake's own replies are withheld: the scripted ones answer the two requests.
  ServerConnection s(serverWith(script({R"({"code": 30, "action": "withhold"})", streamOn(
      "/qm/test/double", {test::streamedFrame(50, 3, "/qm/asyncreply",
                                              test::asyncReplyHex(6, 0, 1) + test::asyncReplyHex(7, 0, 2) +
                                                  test::asyncReplyHex(6, 0, 77))})})));
  CoreConnection& c = *s.connection;
  c.asyncGetAsEvent("/dev1000/demods/0/rate");   // tag 1
  c.asyncGetAsEvent("/dev1000/demods/0/enable");  // tag 2
  test::LogCapture capture;
  c.getAsEvent("/qm/test/double");
  CoreNodeTree tree;
  c.poll(0.3, 20, tree, 0, 1);
  EXPECT_TRUE(c.asyncRequests().empty());
  EXPECT_TRUE(capture.contains("ASYNC: cmd=7 in reply with tag=2 does not match cmd=6"));
  EXPECT_TRUE(capture.contains("ASYNC: no request tracking with tag=77, cmd=6 on path '/qm/asyncreply'."));
  const auto* replies = dynamic_cast<qmData<CoreAsyncReply>*>(tree.at("/qm/asyncreply").get());
  ASSERT_NE(replies, nullptr);
  EXPECT_GE(replies->lastChunk().samples.size(), 3u);
}

TEST(CoreConnectionPoll, AlignStartsNodesTogether) {
  const auto demod = [](uint64_t ts) { return test::hexLittleEndian(ts, 8) + std::string(112, '0'); };
  ServerConnection s(serverWith(script({streamOn(
      "/qm/test/double",
      {test::streamedFrame(3, 2, "/dev1000/demods/1/sample", demod(100) + demod(200)),
       test::streamedFrame(3, 2, "/dev1000/demods/2/sample", demod(150) + demod(250))})})));
  s.connection->getAsEvent("/qm/test/double");  // a value without timestamps aligns with anything
  CoreNodeTree tree;
  s.connection->poll(0.3, 20, tree, POLL_ALIGN, 1);
  const auto& one = dynamic_cast<qmData<qmDemodSample>&>(*tree.at("/dev1000/demods/1/sample"));
  const auto& two = dynamic_cast<qmData<qmDemodSample>&>(*tree.at("/dev1000/demods/2/sample"));
  // Two passes over the tree: the first raises the shared start to 150, the second
  // moves each node to its first sample at or after the start so far (200, then 250).
  EXPECT_EQ(one.lastChunk().samples.front().timestamp, 200u);
  EXPECT_EQ(two.lastChunk().samples.front().timestamp, 250u);
}

}  // namespace
}  // namespace quelmar

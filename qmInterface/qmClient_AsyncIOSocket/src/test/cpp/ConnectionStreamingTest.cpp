// Streamed values, poll, sync, transactions and the legacy echo against the fake
// data server.
#include "ConnectionState.h"

#include "ConnectedSession.h"
#include "LogCapture.h"
#include "QMClientException.h"
#include "TestSupport.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

using namespace quelmar;
using quelmar::test::ConnectedSession;
using quelmar::test::expectThrowWith;
using Mode = quelmar::ConnectionState::SetValueMode_enum;

namespace {

// Streamed double values of path "/a": 1.0 and 2.0 (value type 1, count 1).
const char* const kValueA = "0100010000000200" "2f61" "000000000000f03f";
// Has the same layout as kValueA; only the final eight value bytes differ.
const char* const kValueB = "0100010000000200" "2f61" "0000000000000040";

// Owns one event that is reused across polls. firstDouble reads the first eight data bytes and
// only makes sense for events that hold a double.
struct Event {
  std::unique_ptr<QMEvent> event = std::make_unique<QMEvent>();
  double firstDouble() const {
    double v = 0;
    std::memcpy(&v, event->data, 8);
    return v;
  }
};

}  // namespace

// poll must clear the event when nothing is queued, wait out a non-zero time-out, and throw on a
// null event.
TEST(ConnectionStreaming, PollWithNothingQueued) {
  ConnectedSession c;
  Event e;
  // The value is preset to 99, so the check below shows that poll resets the field rather than
  // leaving it untouched.
  e.event->valueType = 99;
  const auto start = std::chrono::steady_clock::now();
  c.session->poll(e.event.get(), std::chrono::milliseconds(0));
  EXPECT_EQ(e.event->valueType, 0u);
  EXPECT_EQ(e.event->count, 0u);
  c.session->poll(e.event.get(), std::chrono::milliseconds(50));
  EXPECT_EQ(e.event->valueType, 0u);
  // Timed from before both polls, so the zero time-out poll adds nothing and the 50 ms bound comes
  // from the second poll.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  expectThrowWith<QMAPINullPointerException>([&] { c.session->poll(nullptr, std::chrono::milliseconds(0)); },
                                             "QMAPINullPointerException");
}

TEST(ConnectionStreaming, PollWithZeroTimeOutTakesWhatItsFirstReadBrings) {
  ConnectedSession c;
  // The async request with tag 1 must be sent before polling, or there would be nothing to read.
  EXPECT_TRUE(c.session->getValueAsPollDataAsync("/qm/test/double", 1));
  ASSERT_TRUE(c.server->waitForFrames(1));
  // Only zero time-outs: the value can come through nothing but their reads.
  Event e;
  // waitUntil keeps retrying, and each try makes a single zero-time-out poll.
  EXPECT_TRUE(quelmar::test::waitUntil([&] {
    c.session->poll(e.event.get(), std::chrono::milliseconds(0));
    return e.event->valueType != 0;
  }));
  EXPECT_EQ(e.event->valueType, 1u);
  // The fake server answers 2.7 for /qm/test/double, the same value the other tests here expect.
  EXPECT_EQ(e.firstDouble(), 2.7);
}

TEST(ConnectionStreaming, SubscribedValuesArriveInOrder) {
  ConnectedSession c;
  c.session->subscribe("/qm/test/double", true);
  // Subscribing sends a frame of type 11; unsubscribing, below, sends type 13.
  EXPECT_EQ(c.last().type, 11);
  EXPECT_EQ(c.last().payloadHex, "0f002f716d2f746573742f646f75626c65");
  // With SET_WAIT each set waits for its reply, so both streamed values are already queued, in
  // order, before the first poll.
  for (double v : {3.5, 4.5}) c.session->setDoubleData("/qm/test/double", v, Mode::SET_WAIT);
  Event e;
  for (double expected : {3.5, 4.5}) {
    c.session->poll(e.event.get(), std::chrono::milliseconds(1000));
    EXPECT_EQ(e.event->valueType, 1u);
    EXPECT_EQ(e.event->count, 1u);
    EXPECT_STREQ(e.event->path, "/qm/test/double");
    // For a single value, value points to the start of data.
    EXPECT_EQ(e.event->value, e.event->data);
    EXPECT_EQ(e.event->dataSize, 8u);
    EXPECT_EQ(e.firstDouble(), expected);
  }
  c.session->subscribe("/qm/test/double", false);
  EXPECT_EQ(c.last().type, 13);
  double v = 5.5;
  c.session->setDoubleData("/qm/test/double", v, Mode::SET_WAIT);
  // After unsubscribing, the next set produces no event within 20 ms.
  c.session->poll(e.event.get(), std::chrono::milliseconds(20));
  EXPECT_EQ(e.event->valueType, 0u);
}

TEST(ConnectionStreaming, RepliesBetweenStreamedValuesAreConsumed) {
  // A set that is not waited for: its reply, a late error and two streamed values
  // are all left for poll.
  ConnectedSession c(std::string(R"({"rules": [{"code": 7, "action": "withhold",
      "pre": [{"type": 15, "ref": 0, "hex": ")") + kValueA + R"("}],
      "post": [{"type": 10, "ref": 5, "hex": "00000000"}, {"type": 16, "ref": 7, "hex": "1380"},
               {"type": 15, "ref": 0, "hex": ")" + kValueB + R"("}]}]})");
  int64_t value = 1;
  // SET_NO_WAIT returns without reading the reply. poll must then step past the reply and the late
  // error to reach the two values.
  c.session->setIntegerData("/qm/x", value, Mode::SET_NO_WAIT);
  Event e;
  c.session->poll(e.event.get(), std::chrono::milliseconds(1000));
  EXPECT_EQ(e.firstDouble(), 1.0);
  c.session->poll(e.event.get(), std::chrono::milliseconds(1000));
  EXPECT_EQ(e.firstDouble(), 2.0);
  c.session->poll(e.event.get(), std::chrono::milliseconds(10));
  EXPECT_EQ(e.event->valueType, 0u);
  // update does not throw, which shows the error reply read by poll was not kept for later
  // requests.
  c.session->update();  // the error reply met by poll is gone for good
}

TEST(ConnectionStreaming, ValuesAsPollData) {
  ConnectedSession c;
  // Waits for its reply, but the value goes to the poll queue instead of being returned.
  c.session->getValueAsPollData("/qm/test/integer");
  EXPECT_EQ(c.last().type, 5);
  EXPECT_TRUE(c.session->getValueAsPollDataAsync("/qm/test/double", 77));
  // Two frames reach the server: type 5 from the call above, then type 30 from the async request.
  ASSERT_TRUE(c.server->waitForFrames(2));
  EXPECT_EQ(c.last().type, 30);
  EXPECT_EQ(c.last().ref, 0);
  EXPECT_EQ(c.last().payloadHex, "0f002f716d2f746573742f646f75626c654d000000");
  Event e;
  // Events come in request order, so the integer value comes first as type 33 with 16 bytes.
  c.session->poll(e.event.get(), std::chrono::milliseconds(1000));
  EXPECT_EQ(e.event->valueType, 33u);
  EXPECT_EQ(e.event->dataSize, 16u);
  c.session->poll(e.event.get(), std::chrono::milliseconds(1000));
  EXPECT_EQ(e.event->valueType, 1u);
  EXPECT_EQ(e.firstDouble(), 2.7);
  expectThrowWith<QMAPINotFoundException>([&] { c.session->getValueAsPollData("/qm/missing"); },
                                          "Path '/qm/missing'.");
}

TEST(ConnectionStreaming, AsynchronousSubscriptions) {
  ConnectedSession c;
  // A server of the new kind takes async subscribe and unsubscribe as frame types 28 and 29, with
  // ref 0 and the caller's tag.
  EXPECT_TRUE(c.session->subscribeAsync("/qm/test/double", true, 5));
  EXPECT_TRUE(c.session->subscribeAsync("/qm/test/double", false, 6));
  ASSERT_TRUE(c.server->waitForFrames(2));
  const auto frames = c.server->frames();
  EXPECT_EQ(frames[0].type, 28);
  EXPECT_EQ(frames[0].ref, 0);
  EXPECT_EQ(frames[0].decoded.get<int>("tag"), 5);
  EXPECT_EQ(frames[1].type, 29);

  // A legacy server makes both async calls return false; they fall back to the plain subscribe
  // (type 11) and get (type 5) requests.
  ConnectedSession legacy("", "old");
  EXPECT_FALSE(legacy.session->subscribeAsync("/qm/test/double", true, 5));
  EXPECT_EQ(legacy.last().type, 11);
  EXPECT_EQ(legacy.last().ref, 1);
  EXPECT_FALSE(legacy.session->getValueAsPollDataAsync("/qm/test/double", 5));
  EXPECT_EQ(legacy.last().type, 5);
}

TEST(ConnectionStreaming, StreamedValueLimits) {
  // Byte arrays of 4 + n value bytes: exactly 4 MiB is delivered, one byte more is not.
  ConnectedSession c(R"({"nodes": [
      {"path": "/qm/fits", "kind": "bytes", "valueType": 7, "repeat": 4194300, "fill": 1},
      {"path": "/qm/toolarge", "kind": "bytes", "valueType": 7, "repeat": 4194301, "fill": 1}]})");
  Event e;
  c.session->getValueAsPollData("/qm/fits");
  c.session->poll(e.event.get(), std::chrono::milliseconds(2000));
  EXPECT_EQ(e.event->valueType, 7u);
  // 4 + 4194300 bytes equals the full event data size, the largest value that can be delivered.
  EXPECT_EQ(e.event->dataSize, kQMEventDataSize);
  c.session->getValueAsPollData("/qm/toolarge");
  // The oversized value fails at poll, not at the get request.
  expectThrowWith<QMAPILengthException>([&] { c.session->poll(e.event.get(), std::chrono::milliseconds(2000)); },
                                        "QMAPILengthException");
  // The refused message is gone; the stream goes on.
  c.session->getValueAsPollData("/qm/test/double");
  c.session->poll(e.event.get(), std::chrono::milliseconds(1000));
  EXPECT_EQ(e.firstDouble(), 2.7);
}

TEST(ConnectionStreaming, StreamedVectorFrame) {
  // Frame 0 of 1: uint16 elements [7, 8], wire count 3 (one block whatever it says).
  const std::string frame = "4300" "03000000" "0200" "2f76"
                            "0100000000000000" "2400"
                            "01000000" "00000000" "01000000" "04000000" "00000000" "00000000" "00000000" "0000" "0000"
                            "07000800";
  ConnectedSession c(R"({"rules": [{"code": 17, "post": [{"type": 15, "ref": 0, "hex": ")" + frame +
                     R"("}]}]})");
  // update's request is the one rule code 17 answers, so the scripted vector frame follows its
  // reply.
  c.session->update();
  Event e;
  c.session->poll(e.event.get(), std::chrono::milliseconds(1000));
  ASSERT_EQ(e.event->valueType, 67u);
  EXPECT_EQ(e.event->count, 1u);
  EventVectorBlock block;
  std::memcpy(&block, e.event->data, sizeof(block));
  EXPECT_EQ(block.totalElements, 2u);
  EXPECT_EQ(block.blockElements, 2u);
  EXPECT_EQ(block.flags, kVectorFlagLastFrame);
  // The low byte of the second uint16 element, 8, sits two bytes into the vector payload.
  EXPECT_EQ(e.event->data[kEventVectorPayloadOffset + 2], 8);
}

TEST(ConnectionStreaming, SyncDropsWhatCameBefore) {
  // The sync rule streams value A before its reply and value B after it. sync drops A, so poll
  // sees only 2.0.
  ConnectedSession c(std::string(R"({"rules": [{"code": 26, "pre": [{"type": 15, "ref": 0, "hex": ")") + kValueA +
                     R"("}], "post": [{"type": 15, "ref": 0, "hex": ")" + kValueB + R"("}]}]})");
  c.session->sync();
  EXPECT_EQ(c.last().type, 26);
  Event e;
  c.session->poll(e.event.get(), std::chrono::milliseconds(1000));
  EXPECT_EQ(e.firstDouble(), 2.0);
  // On a server of the new kind, echoDevice sends the same type-26 frame as sync.
  c.session->echoDevice("dev1000");
  EXPECT_EQ(c.last().type, 26) << "a new-kind server syncs instead of echoing";
}

TEST(ConnectionStreaming, LegacySyncEchoesThroughDeviceNodes) {
  // The legacy sync sends a type-2 request with an empty path, subscribes to echoread, writes
  // echowrite, and unsubscribes: four frames in all.
  ConnectedSession c("", "old");
  c.session->sync();
  const auto frames = c.server->frames();
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0].type, 2);
  EXPECT_EQ(frames[0].decoded.get<std::string>("path"), "");
  EXPECT_EQ(frames[1].type, 11);
  EXPECT_EQ(frames[1].decoded.get<std::string>("path"), "/dev1000/status/echoread");
  EXPECT_EQ(frames[2].type, 7);
  EXPECT_EQ(frames[2].decoded.get<std::string>("path"), "/dev1000/status/echowrite");
  EXPECT_EQ(frames[3].type, 13);
  // The upper-case name adds three more frames, for seven in total, without another type-2
  // request.
  c.session->echoDevice("DEV1000");
  EXPECT_EQ(c.server->frames().size(), 7u);
}

TEST(ConnectionStreaming, TransactionsLeaveInOneFlush) {
  ConnectedSession c;
  // update takes reference 1, so the transaction's sets are numbered from 2.
  c.session->update();  // reference 1
  c.session->beginTransaction();
  for (int64_t v : {1, 2, 3}) {
    int64_t value = v;
    c.session->setIntegerData("/qm/debug/level", value, Mode::SET_TRANSACTION);
  }
  // The pause gives any frame sent early enough time to reach the server, so the single-frame
  // check means something.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(c.server->frames().size(), 1u) << "nothing leaves before the end";
  c.session->endTransaction();
  const auto frames = c.server->frames();
  ASSERT_EQ(frames.size(), 6u);
  // All frames leave at the end: a type-50 start with ref 0 and payload 00, the three sets with
  // refs 2 to 4, and a type-50 end with ref 5 and payload 01.
  const std::pair<uint16_t, uint16_t> expected[] = {{50, 0}, {7, 2}, {7, 3}, {7, 4}, {50, 5}};
  for (std::size_t n = 0; n < 5; ++n) {
    EXPECT_EQ(frames[n + 1].type, expected[n].first) << n;
    EXPECT_EQ(frames[n + 1].ref, expected[n].second) << n;
  }
  EXPECT_EQ(frames[1].payloadHex, "00");
  EXPECT_EQ(frames[5].payloadHex, "01");
  // Sets are applied in order, so the last value, 3, is the one that stays.
  EXPECT_EQ(c.getInteger("/qm/debug/level"), 3);
  // A refused set of the transaction fails its end.
  c.session->beginTransaction();
  double one = 1;
  c.session->setDoubleData("/qm/test/readonly", one, Mode::SET_TRANSACTION);
  // The server refuses the read-only set, and that refusal is reported by endTransaction, not by
  // setDoubleData.
  expectThrowWith<QMAPIServerException>([&] { c.session->endTransaction(); },
                                        "QMAPIServerException with status code: 32787.");
}

TEST(ConnectionStreaming, LegacyTransactions) {
  ConnectedSession c("", "old");
  c.session->beginTransaction();
  // On a legacy server, beginTransaction sends nothing.
  EXPECT_TRUE(c.server->frames().empty());
  c.session->endTransaction();
  EXPECT_EQ(c.server->frames().size(), 4u) << "the end echoes every device";
}

TEST(ConnectionStreaming, UnpolledDataIsDroppedAfterTenSeconds) {
  // A streamed value that arrives with a reply waits for poll; once nobody has polled
  // for 10 s, the next wait drops it.
  ConnectedSession c(std::string(R"({"rules": [{"code": 17, "nth": 1, "pre": [{"type": 15, "ref": 0, "hex": ")") +
                     kValueA + R"("}]}]})");
  // The rule with nth 1 streams value A ahead of the first update's reply, so A is waiting for
  // poll.
  c.session->update();
  // Sleeps just past the 10 s limit with no poll in between.
  std::this_thread::sleep_for(std::chrono::milliseconds(10100));
  quelmar::test::LogCapture log;
  // Two updates produce a single log line, because the data is dropped once and nothing is left to
  // drop the second time.
  c.session->update();
  c.session->update();
  EXPECT_EQ(log.count("No poll within 10 sec. Dropped pending data to avoid memory overflow."), 1u) << log.text();
  Event e;
  // The dropped value never reaches poll.
  c.session->poll(e.event.get(), std::chrono::milliseconds(10));
  EXPECT_EQ(e.event->valueType, 0u);
}

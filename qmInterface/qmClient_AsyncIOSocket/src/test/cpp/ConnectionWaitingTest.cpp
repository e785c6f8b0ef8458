// Waiting for replies against the fake data server: references, time-outs, error
// replies of other requests, set modes and unexpected or corrupted replies.
#include "ConnectionState.h"

#include "ConnectedSession.h"
#include "QMClientException.h"
#include "QMIOExceptions.h"
#include "TestSupport.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

using namespace quelmar;
using quelmar::test::ConnectedSession;
using quelmar::test::expectThrowWith;
using Mode = quelmar::ConnectionState::SetValueMode_enum;

namespace {
// The message raised when a reply is too short for the fields its type requires.
const char* const kCorrupted = "Corrupted data detected in the communication between an API session and the data server.";
// The read-only refusal the fake server sends with status 32787; several tests expect it from a
// later call rather than from the set that caused it.
const char* const kReadOnly = "QMAPIServerException with status code: 32787. Attempt to set a read-only node.";
}  // namespace

// A state from createConnectionState that was never connected refuses every request with status
// 32780. This covers gets, sets in all three modes, update, and the device calls.
TEST(ConnectionWaiting, EveryRequestNeedsAConnection) {
  auto s = createConnectionState();
  double d = 0;
  int64_t i = 0;
  std::complex<double> z;
  uint8_t bytes[8] = {};
  uint32_t length = 0;
  char text[8];
  const std::function<void()> calls[] = {
      [&] { s->listNodes("/qm", 0); },
      [&] { s->listNodesLegacy("/qm", text, sizeof(text), 0); },
      [&] { s->listNodesJSON("/qm", 0); },
      [&] { s->update(); },
      [&] { s->connectDevice("dev1", "USB", nullptr); },
      [&] { s->disconnectDevice("dev1"); },
      [&] { s->getDoubleData("/qm/x", d); },
      [&] { s->getIntegerData("/qm/x", i); },
      [&] { s->getComplexData("/qm/x", z); },
      [&] { s->getBinaryData("/qm/x", bytes, &length, sizeof(bytes)); },
      [&] { s->getSample("/qm/x", bytes, sizeof(bytes), 3); },
      [&] { s->setDoubleData("/qm/x", d, Mode::SET_NO_WAIT); },
      [&] { s->setIntegerData("/qm/x", i, Mode::SET_TRANSACTION); },
      [&] { s->setComplexData("/qm/x", Mode::SET_WAIT, 1, 2); },
      [&] { s->setBinaryData("/qm/x", bytes, &length, sizeof(bytes), Mode::SET_WAIT); },
  };
  for (const auto& call : calls) {
    expectThrowWith<QMAPIConnectionException>(call, "QMAPIConnectionException with status code: 32780.");
  }
}

// Code 4 rules answer gets and code 8 rules answer sets. "frame" replies with the given type and
// payload, and "withhold" sends only its pre frames. A reply of the wrong type is a command
// failure (32782); payloads cut short are reported as corruption.
TEST(ConnectionWaiting, UnexpectedAndCorruptedReplies) {
  ConnectedSession c(R"({"rules": [
      {"code": 4, "path": "/qm/wrongtype", "action": "frame", "type": 3, "hex": "00"},
      {"code": 4, "path": "/qm/shortcount", "action": "frame", "type": 6, "hex": "0100"},
      {"code": 4, "path": "/qm/shortvalue", "action": "withhold", "pre": [
          {"type": 6, "refDelta": 0, "hex": "01000000"}, {"type": 15, "refDelta": 0, "hex": "0100010000"}]},
      {"code": 4, "path": "/qm/cutpath", "action": "withhold", "pre": [
          {"type": 6, "refDelta": 0, "hex": "01000000"}, {"type": 15, "refDelta": 0, "hex": "0100010000000900616263"}]},
      {"code": 4, "path": "/qm/cutvalue", "action": "withhold", "pre": [
          {"type": 6, "refDelta": 0, "hex": "01000000"}, {"type": 15, "refDelta": 0, "hex": "01000100000000000102"}]},
      {"code": 4, "path": "/qm/cutbytes", "action": "withhold", "pre": [
          {"type": 6, "refDelta": 0, "hex": "01000000"},
          {"type": 15, "refDelta": 0, "hex": "0700010000000000090000006162"}]},
      {"code": 8, "path": "/qm/shortsetcount", "action": "frame", "type": 10, "hex": "010000"},
      {"code": 8, "path": "/qm/wrongsetreply", "action": "frame", "type": 12}]})");
  expectThrowWith<QMAPICommandException>([&] { c.getDouble("/qm/wrongtype"); },
                                         "QMAPICommandException with status code: 32782. Command failed internally.");
  for (const char* path : {"/qm/shortcount", "/qm/shortvalue", "/qm/cutpath", "/qm/cutvalue"}) {
    SCOPED_TRACE(path);
    expectThrowWith<QMException>([&] { c.getDouble(path); }, kCorrupted);
  }
  uint8_t buffer[16];
  uint32_t length = 0;
  // The same corruption check applies to a binary reply whose bytes end before the length it
  // announces.
  expectThrowWith<QMException>([&] { c.session->getBinaryData("/qm/cutbytes", buffer, &length, 16); }, kCorrupted);
  double v = 1;
  expectThrowWith<QMException>([&] { c.session->setDoubleData("/qm/shortsetcount", v, Mode::SET_WAIT); }, kCorrupted);
  // A set answered with a reply of the wrong type fails as a command error, not as corruption.
  expectThrowWith<QMAPICommandException>([&] { c.session->setDoubleData("/qm/wrongsetreply", v, Mode::SET_WAIT); },
                                         "QMAPICommandException");
  // Bad replies leave the session usable.
  EXPECT_TRUE(c.session->isConnected());
  // None of the bad replies closes the connection, and the next get still gets its own reply.
  EXPECT_EQ(c.getDouble("/qm/test/double"), 2.7);
}

// refDelta is relative to the awaited request's reference. Error frames for earlier references
// that arrive first are raised in place of the awaited reply.
TEST(ConnectionWaiting, EarlierErrorIsRaisedBeforeTheAwaitedReply) {
  // The error replies of the two requests before arrive just before the reply itself.
  ConnectedSession c(R"({"rules": [
      {"code": 4, "path": "/qm/one", "pre": [{"type": 16, "refDelta": -1, "hex": "1380"}], "action": "reply"},
      {"code": 4, "path": "/qm/two", "pre": [{"type": 16, "refDelta": -2, "hex": "1480"},
                                              {"type": 16, "refDelta": -1, "hex": "1380"}]},
      {"code": 4, "path": "/qm/zero", "pre": [{"type": 16, "ref": 0, "hex": "1380"}]}]})");
  // Using up reference 1 lets the requests below have earlier references for refDelta -1 and -2 to
  // point at.
  c.session->update();  // reference 1, so that the requests below have earlier ones
  expectThrowWith<QMAPIServerException>([&] { c.getDouble("/qm/one"); }, kReadOnly);
  // The older of two is thrown, the other is consumed.
  expectThrowWith<QMAPIServerException>([&] { c.getDouble("/qm/two"); },
                                        "QMAPIServerException with status code: 32788.");
  // The consumed second error and the awaited replies leave nothing behind, so this get sees only
  // its own reply.
  EXPECT_EQ(c.getDouble("/qm/test/double"), 2.7);
  // An error with reference 0 belongs to the stream: it never interrupts a wait.
  EXPECT_THROW(c.getDouble("/qm/zero"), QMAPINotFoundException);
}

// SET_NO_WAIT returns without reading the reply. The read-only error is raised by the next waiting
// call, even though that call reads another node. The second set succeeds, and the following get
// already sees its value.
TEST(ConnectionWaiting, SetWithoutWaitRaisesItsErrorLater) {
  ConnectedSession c;
  double one = 1;
  c.session->setDoubleData("/qm/test/readonly", one, Mode::SET_NO_WAIT);
  expectThrowWith<QMAPIServerException>([&] { c.getDouble("/qm/test/double"); }, kReadOnly);
  int64_t level = 2;
  c.session->setIntegerData("/qm/debug/level", level, Mode::SET_NO_WAIT);
  EXPECT_EQ(c.getInteger("/qm/debug/level"), 2);
}

TEST(ConnectionWaiting, TransactionModeQueuesUntilTheNextFlush) {
  ConnectedSession c;
  int64_t level = 5;
  c.session->setIntegerData("/qm/debug/level", level, Mode::SET_TRANSACTION);
  // The pause gives a frame that had been sent too early time to reach the server before the check
  // below.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(c.server->frames().empty()) << "nothing leaves before a flush";
  // The get flushes the queue, so the server sees the set (type 7) before the get (type 4), and
  // the read returns the queued value 5.
  EXPECT_EQ(c.getInteger("/qm/debug/level"), 5);
  const auto frames = c.server->frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].type, 7);
  EXPECT_EQ(frames[1].type, 4);
  // An error reply to a queued set is raised by a later operation.
  double one = 1;
  c.session->setDoubleData("/qm/test/readonly", one, Mode::SET_TRANSACTION);
  expectThrowWith<QMAPIServerException>([&] { c.session->update(); }, kReadOnly);
}

// Against the "old" server kind, SET_TRANSACTION behaves like a waiting set: the error comes from
// the set call itself, and the set frame (type 7) is sent at once.
TEST(ConnectionWaiting, TransactionModeOnALegacyServerWaits) {
  ConnectedSession c("", "old");
  double one = 1;
  expectThrowWith<QMAPIServerException>(
      [&] { c.session->setDoubleData("/qm/test/readonly", one, Mode::SET_TRANSACTION); }, kReadOnly);
  int64_t level = 4;
  c.session->setIntegerData("/qm/debug/level", level, Mode::SET_TRANSACTION);
  EXPECT_EQ(c.last().type, 7);
}

// References are 16 bits wide and 0 is never used. After 65534 unlogged sets, the logged set takes
// 65535 and the get wraps to 1.
TEST(ConnectionWaiting, ReferencesWrapAfter65535) {
  // Sets that expect no reply number 1 .. 65534 (not logged), then one logged set
  // takes 65535, and the next request takes 1 again, never 0.
  ConnectedSession c(R"({"rules": [{"code": 7, "path": "/qm/quiet", "action": "withhold", "log": false},
                                   {"code": 7, "action": "withhold"}]})");
  int64_t value = 1;
  for (int n = 1; n <= 65534; ++n) c.session->setIntegerData("/qm/quiet", value, Mode::SET_NO_WAIT);
  c.session->setIntegerData("/qm/test/integer", value, Mode::SET_NO_WAIT);
  EXPECT_EQ(c.getDouble("/qm/test/double"), 2.7);
  const auto frames = c.server->frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].ref, 65535);
  EXPECT_EQ(frames[1].ref, 1);
}

// The path length travels in 2 bytes, so 65535 characters is the longest path allowed. That frame
// is 12 header bytes plus 2 length bytes plus the path, 65549 in all. 65536 characters, or a null
// device id, are refused before sending, so only one frame is logged.
TEST(ConnectionWaiting, TextFieldLimits) {
  ConnectedSession c;
  const std::string longest(65535, 'a');
  expectThrowWith<QMAPINotFoundException>([&] { c.getDouble(longest.c_str()); }, "QMAPINotFoundException");
  EXPECT_EQ(c.last().length, 12u + 2 + 65535);
  const std::string tooLong(65536, 'a');
  expectThrowWith<QMAPILengthException>([&] { c.getDouble(tooLong.c_str()); }, "QMAPILengthException");
  expectThrowWith<QMAPILengthException>([&] { c.session->connectDevice(nullptr, "USB", ""); },
                                        "QMAPILengthException");
  EXPECT_EQ(c.server->frames().size(), 1u) << "refused texts are not sent";
}

// A delayed reply and a reply split into 5-byte pieces still arrive whole. An orderly close or a
// reset during the wait raises an I/O error and leaves the session disconnected; 104 is the
// connection-reset errno.
TEST(ConnectionWaiting, RepliesAndBreaksArrivingDuringTheWait) {
  struct Case {
    const char* name;
    const char* rule;
    const char* error;  // nullptr: the value arrives
  };
  const Case cases[] = {
      {"late reply", R"({"code": 4, "delayMs": 30})", nullptr},
      {"reply in pieces", R"({"code": 4, "chunk": 5, "gapMs": 3})", nullptr},
      {"late orderly close", R"({"code": 4, "delayMs": 30, "action": "close"})",
       "Remote error 2 during waitAsync() of read."},
      {"late reset", R"({"code": 4, "delayMs": 30, "action": "reset"})", "Read error 104 during waitAsync()."},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Wraps the single rule of the case into a full script.
    ConnectedSession c(std::string(R"({"rules": [)") + k.rule + "]}");
    if (k.error == nullptr) {
      EXPECT_EQ(c.getDouble("/qm/test/double"), 2.7);
      EXPECT_TRUE(c.session->isConnected());
    } else {
      expectThrowWith<QMIOException>([&] { c.getDouble("/qm/test/double"); }, k.error);
      EXPECT_FALSE(c.session->isConnected());
    }
  }
}

// A withheld reply ends in the time-out, which the bounds place between 15 and 17 seconds. The
// connection stays open, and the next get is not confused by anything left over.
TEST(ConnectionWaiting, ReplyTimeout) {
  ConnectedSession c(R"({"rules": [{"code": 4, "path": "/qm/slow", "action": "withhold"}]})");
  const auto start = std::chrono::steady_clock::now();
  expectThrowWith<QMAPITimeoutException>([&] { c.getDouble("/qm/slow"); },
                                         "QMAPITimeoutException with status code: 32781. Command timed out.");
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(15000));
  EXPECT_LT(waited, std::chrono::milliseconds(17000));
  EXPECT_TRUE(c.session->isConnected());
  EXPECT_EQ(c.getDouble("/qm/test/double"), 2.7);
}

namespace {
// Counts interrupt-check calls; each case resets it, so only that case's checks count.
std::atomic<int> g_waitChecks{0};
struct WaitInterrupted {};
// Throws a type the client does not know, so the exception can only leave through the waiting
// call.
void interruptWaitAtTheFifthCheck() {
  if (++g_waitChecks == 5) throw WaitInterrupted{};
}
}  // namespace

// Each case waits in a different place: a get, a sync, and a vector upload. In every case the
// hook's exception must end the wait well before the time-out, and the session must then answer
// two later gets with their own values.
TEST(ConnectionWaiting, InterruptCheckEndsEveryWaitAndTheSessionGoesOn) {
  struct Case {
    const char* name;
    const char* rule;
    std::function<void(ConnectionState&)> call;
  };
  // 100 doubles are 800 bytes, below the 1024-byte block size, so the upload is a single block.
  const std::vector<double> values(100, 1.5);  // one block
  const Case cases[] = {
      {"reply never sent", R"({"code": 4, "path": "/qm/slow", "action": "withhold"})",
       [](ConnectionState& s) {
         double value = 0;
         s.getDoubleData("/qm/slow", value);
       }},
      {"sync answered late", R"({"code": 26, "times": 1, "delayMs": 1000})", [](ConnectionState& s) { s.sync(); }},
      // The acknowledgements owed are still collected, so none is taken for a later reply.
      {"vector acknowledged late", R"({"code": 31, "delayMs": 1000})",
       [&values](ConnectionState& s) {
         s.setVector("/dev1000/awgs/0/waveform", values.data(), QM_VECTOR_DOUBLE, values.size(), Mode::SET_WAIT);
       }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ConnectedSession c(std::string(R"({"rules": [)") + k.rule + "]}");
    c.session->setInterruptCheck(&interruptWaitAtTheFifthCheck);
    // Reset after the session is built, so checks made during its setup are not counted.
    g_waitChecks = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(k.call(*c.session), WaitInterrupted);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "long before the time-out";
    // Exactly five calls: the hook is not called again after it throws.
    EXPECT_EQ(g_waitChecks.load(), 5);
    EXPECT_TRUE(c.session->isConnected());
    EXPECT_EQ(c.getDouble("/qm/test/double"), 2.7);
    EXPECT_EQ(c.getInteger("/qm/test/integer"), 42);
  }
}

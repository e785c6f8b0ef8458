// Scope shots and other streams from the fake data server's streaming thread, through
// subscribe and poll.
#include "ConnectionState.h"

#include "ConnectedSession.h"
#include "EventFields.h"
#include "LogCapture.h"
#include "ScopeShotBuilder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

using namespace quelmar;
using quelmar::test::field;
using quelmar::test::FakeServer;
using quelmar::test::FakeServerOptions;
using quelmar::test::LogCapture;
using quelmar::test::ScopeShotSpec;
using quelmar::test::scopeSampleValue;

namespace {

const char* const kScopePath = "/dev1000/scopes/0/wave";

// Wraps a comma-separated list of stream objects into the top-level script the fake server reads.
// The text is inserted unescaped, so the caller must pass valid JSON objects.
std::string streams(const std::string& list) { return R"({"streams": [)" + list + "]}"; }

// Builds a script with a single scope stream on kScopePath with periodMs 2. Each comma-separated
// shot object in shots overrides the default settings for that shot.
std::string scopeStream(const std::string& shots) {
  const std::string head = std::string(R"({"path": ")") + kScopePath + R"(", "kind": "scope", "periodMs": 2, )";
  return streams(head + R"("shots": [)" + shots + "]}");
}

// Starts a fake server from the script and connects a new session to its local port at the given
// API level, which defaults to V6.
struct Streamed {
  Streamed(const std::string& script, QMAPIVersion_enum level = QM_API_V6) {
    FakeServerOptions options;
    options.script = script;
    // The server must exist before connect, because connect needs the port it listens on.
    server = std::make_unique<FakeServer>(options);
    session = createConnectionState();
    session->connect("127.0.0.1", server->port(), level);
  }
  /// The next event within the time-out; valueType 0 when none came.
  const QMEvent& next(std::chrono::milliseconds timeout = std::chrono::milliseconds(1000)) {
    // poll overwrites the one event owned by the fixture. A reference returned by an earlier call
    // therefore shows the latest event, not the one it first showed.
    session->poll(event.get(), timeout);
    return *event;
  }
  std::unique_ptr<FakeServer> server;
  std::unique_ptr<ConnectionState> session;
  std::unique_ptr<QMEvent> event = std::make_unique<QMEvent>();
};

}  // namespace

// Sends the same shot at three API levels. The level changes the value type and the byte offset at
// which the 24 int16 samples start.
TEST(ConnectionScope, ThreeFrameShotAtEachApiLevel) {
  struct Case {
    QMAPIVersion_enum level;
    uint32_t valueType;
    std::size_t samples;
  };
  const Case cases[] = {{QM_API_V1, 4, 24}, {QM_API_V4, 35, 88}, {QM_API_V6, 36, 376}};
  // spec repeats the script's gain and seed, so scopeSampleValue can work out the expected samples
  // without the server.
  ScopeShotSpec spec;
  spec.gain0 = 0.5f;
  spec.seed = 2;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    Streamed s(scopeStream(R"({"gains": [0.5, 1.0], "seed": 2})"), c.level);
    s.session->subscribe(kScopePath, true);
    const QMEvent& e = s.next();
    ASSERT_EQ(e.valueType, c.valueType);
    EXPECT_EQ(e.count, 1u);
    EXPECT_STREQ(e.path, kScopePath);
    // Samples are two bytes apart. For example, sample 3 at V4 sits at 88 + 2 * 3 = 94.
    for (uint32_t i = 0; i < 24; ++i) ASSERT_EQ(field<int16_t>(e, c.samples + 2 * i), scopeSampleValue(spec, i)) << i;
    // At V1 the checks stop after the double at 0 and the counts at 16 and 20; the later fields
    // are not checked.
    if (c.level == QM_API_V1) {
      EXPECT_DOUBLE_EQ(field<double>(e, 0), 1 / 6e7);
      EXPECT_EQ(field<uint32_t>(e, 8), 0u);
      EXPECT_EQ(field<uint32_t>(e, 16), 0u);
      EXPECT_EQ(field<uint32_t>(e, 20), 24u);
      continue;
    }
    // Expected values come from spec.lastTS: offset 0 holds lastTS + 1 and offset 8 holds lastTS -
    // 19.
    EXPECT_EQ(field<uint64_t>(e, 0), spec.lastTS + 1);
    EXPECT_EQ(field<uint64_t>(e, 8), spec.lastTS - 19);
    EXPECT_DOUBLE_EQ(field<double>(e, 16), 1 / 6e7);
    EXPECT_FLOAT_EQ(field<float>(e, 44), 0.5f / 32768);
    EXPECT_EQ(field<uint32_t>(e, 60), 7u);
    EXPECT_EQ(field<uint32_t>(e, 68), 0u);
    EXPECT_EQ(field<uint64_t>(e, 72), 24u);
    EXPECT_EQ(e.data[80], 0);
    EXPECT_EQ(e.data[81], 1);
    EXPECT_EQ(e.data[82], 0);
    EXPECT_EQ(e.data[83], 4);
    EXPECT_EQ(field<uint32_t>(e, 84), 24u);
    // An empty 100 ms poll shows that the whole shot arrived as a single event.
    EXPECT_EQ(s.next(std::chrono::milliseconds(100)).valueType, 0u) << "one event per shot";
  }
}

// The first shot, sent one frame per message, must still come out as one event of 24 samples. The
// second shot, sequence 8 with 3 frames, arrives as separate events marked 3 at byte 80.
TEST(ConnectionScope, ShotOverSeveralMessagesAndContinuousStreams) {
  Streamed s(scopeStream(R"({"framesPerMessage": 1},
      {"sequence": 8, "totalFrames": 1, "frames": 3, "preTrigger": 8, "framesPerMessage": 1, "lastTS": 5000})"));
  s.session->subscribe(kScopePath, true);
  const QMEvent& shot = s.next();
  ASSERT_EQ(shot.valueType, 36u);
  EXPECT_EQ(field<uint32_t>(shot, 84), 24u);
  uint32_t continuous = 0;
  // Reads at most three events and stops early once 24 samples are counted, so a shot that arrives
  // in fewer events still ends the loop.
  for (int n = 0; n < 3 && continuous < 24; ++n) {
    const QMEvent& e = s.next();
    ASSERT_EQ(e.valueType, 36u);
    EXPECT_EQ(e.data[80], 3);
    EXPECT_EQ(e.data[81], 1);
    // Every event of the second shot carries its scripted lastTS of 5000 at offset 0.
    EXPECT_EQ(field<uint64_t>(e, 0), 5000u);
    continuous += field<uint32_t>(e, 84);
  }
  EXPECT_EQ(continuous, 24u) << "three frames of 8 samples";
}

// Runs three shots with scripted faults: a dropped frame, a shot with frameSize 52, and a shot
// containing a frame marked foreign.
TEST(ConnectionScope, ScriptedFaults) {
  Streamed s(scopeStream(R"({"totalFrames": 4, "length": 32, "triggerBefore": 27, "framesPerMessage": 4, "drop": [1]},
      {"sequence": 9, "frameSize": 52, "totalFrames": 1},
      {"sequence": 10, "framesPerMessage": 3, "foreign": [1]})"));
  // The capture starts before subscribe, so the messages logged while these shots are assembled
  // are counted.
  LogCapture log;
  s.session->subscribe(kScopePath, true);
  const QMEvent& shortened = s.next();
  ASSERT_EQ(shortened.valueType, 36u);
  // Frame 1 is dropped, so the first event holds only the 8 samples that come before the gap.
  EXPECT_EQ(field<uint32_t>(shortened, 84), 8u) << "the block ends at the missing frame";
  EXPECT_EQ(log.count("Detected scope frame counter continuity violation. Frames will be ignored."), 1u);
  // The rest of the first shot comes as zeros when the next usable message arrives.
  const QMEvent& rest = s.next();
  ASSERT_EQ(rest.valueType, 36u);
  EXPECT_EQ(field<uint32_t>(rest, 84), 24u);
  // The event made of zeros for the rest of the shot is marked 1 at byte 82.
  EXPECT_EQ(rest.data[82], 1);
  EXPECT_EQ(log.count("Detected empty scope frame. 1 frames will be ignored."), 1u);
  const QMEvent& foreign = s.next();
  ASSERT_EQ(foreign.valueType, 36u);
  // Offset 60 holds the shot sequence, as the log line below confirms for shot 10.
  EXPECT_EQ(field<uint32_t>(foreign, 60), 10u);
  EXPECT_EQ(field<uint32_t>(foreign, 84), 8u);
  EXPECT_EQ(log.count("Detected scope frame from another scope shot (current 10, got 11). Frame will be ignored."), 1u)
      << log.text();
}

// Subscribes to five stream kinds through one wildcard path and one exact path, then checks each
// kind's value type, the order of its values and its per-kind fields.
TEST(ConnectionScope, StreamedKindsArriveInOrder) {
  Streamed s(streams(R"(
      {"path": "/qm/stream/double", "kind": "double", "messages": 3, "start": 1.5, "step": 1, "dt": 10},
      {"path": "/qm/stream/integer", "kind": "integer", "messages": 2, "start": 7, "samples": 2},
      {"path": "/qm/stream/complex", "kind": "complex", "messages": 1, "start": 2},
      {"path": "/dev1000/demods/0/sample", "kind": "demod", "messages": 2, "samples": 3, "gaps": [4]},
      {"path": "/qm/stream/vector", "kind": "vector", "elementType": 2, "values": [1, 2, 3, 4, 5], "frameBytes": 8})"));
  s.session->subscribe("/qm/stream/*", true);
  s.session->subscribe("/dev1000/demods/0/sample", true);
  std::map<std::string, std::vector<std::vector<uint8_t>>> byPath;
  std::map<std::string, uint32_t> types;
  // One event per scripted message: 3 + 2 + 1 + 2, plus 3 vector frames for 5 elements at 2
  // elements per frame.
  for (int n = 0; n < 3 + 2 + 1 + 2 + 3; ++n) {
    const QMEvent& e = s.next();
    ASSERT_NE(e.valueType, 0u) << "event " << n;
    types[e.path] = e.valueType;
    // The data is copied out because the next poll overwrites the same event.
    byPath[e.path].emplace_back(e.data, e.data + e.dataSize);
  }
  EXPECT_EQ(s.next(std::chrono::milliseconds(100)).valueType, 0u);
  EXPECT_EQ(types["/qm/stream/double"], 32u);
  EXPECT_EQ(types["/qm/stream/integer"], 33u);
  EXPECT_EQ(types["/qm/stream/complex"], 34u);
  EXPECT_EQ(types["/dev1000/demods/0/sample"], 3u);
  EXPECT_EQ(types["/qm/stream/vector"], 67u);
  const auto& doubles = byPath["/qm/stream/double"];
  ASSERT_EQ(doubles.size(), 3u);
  for (std::size_t n = 0; n < 3; ++n) {
    double v;
    // The value sits at byte 8 of each double event. With start 1.5 and step 1 the values are 1.5,
    // 2.5 and 3.5.
    std::memcpy(&v, doubles[n].data() + 8, 8);
    EXPECT_EQ(v, 1.5 + static_cast<double>(n));
  }
  const auto& vector = byPath["/qm/stream/vector"];
  ASSERT_EQ(vector.size(), 3u);
  for (uint32_t n = 0; n < 3; ++n) {
    EventVectorBlock block;
    std::memcpy(&block, vector[n].data(), sizeof(block));
    EXPECT_EQ(block.frameIndex, n);
    EXPECT_EQ(block.blockOffset, 2u * n);
    EXPECT_EQ(block.totalElements, 5u);
    EXPECT_EQ(block.flags, n == 2 ? kVectorFlagLastFrame : 0);
  }
  const auto& demod = byPath["/dev1000/demods/0/sample"];
  ASSERT_EQ(demod.size(), 2u);
  uint64_t first, second;
  // Reads the timestamps of the second message's first two samples, which are 64 bytes apart. With
  // three samples per message these are samples 3 and 4, on either side of the scripted gap.
  std::memcpy(&first, demod[1].data(), 8);
  std::memcpy(&second, demod[1].data() + 64, 8);
  EXPECT_EQ(second - first, 100u + 1000u) << "the scripted gap between samples 3 and 4";
}

TEST(ConnectionScope, FramesTooLargeForOneEventArePresentedAgainOnlyOnce) {
  // 66 frames of 32000 samples in one message exceed the 2,096,964 samples of one
  // event: the message can never be assembled, so poll drops it on its second return
  // instead of looping; the next shot still arrives.
  Streamed s(scopeStream(R"({"dwords": 16000, "totalFrames": 70, "frames": 66, "framesPerMessage": 66,
                             "length": 2240000, "preTrigger": 4, "triggerBefore": 2239995, "lastTS": 10000000},
                            {"sequence": 8})"));
  LogCapture log;
  s.session->subscribe(kScopePath, true);
  bool nextShot = false;
  // Allows up to six events with a 10 s time-out each, and stops as soon as an event from shot 8
  // appears.
  for (int n = 0; n < 6 && !nextShot; ++n) {
    const QMEvent& e = s.next(std::chrono::milliseconds(10000));
    ASSERT_EQ(e.valueType, 36u) << log.text();
    nextShot = field<uint32_t>(e, 60) == 8;
  }
  EXPECT_TRUE(nextShot);
  // A single log line shows that the message that cannot be assembled was dropped once, not
  // offered again and again.
  EXPECT_EQ(log.count("Scope frames could not be assembled into a block."), 1u) << log.text();
}

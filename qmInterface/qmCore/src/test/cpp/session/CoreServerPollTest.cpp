// The session poll against the fake data server: keys, node kinds, the stamping of
// untimestamped values, alignment and vector data held across polls.
#include "CoreServerImpl.h"

#include "CoreServerTestSupport.h"
#include "QMException.h"
#include "SampleNodes.h"
#include "TestSupport.h"
#include "ValueNodes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>

namespace quelmar {
namespace {

using test::ServerSession;

// The fake server answers a get of this path first, so each frame posted after that reply arrives
// in the same poll as the trigger's own reply.
const std::string kTrigger = "/dev1000/demods/0/rate";  // its reply is a timestamped double, no demodulator data

/// A fake server that streams the frames after answering a get-as-poll-data of kTrigger.
test::FakeServerOptions streaming(const std::vector<std::string>& frames) {
  // Frames are joined with commas into one JSON array, with no comma before the first, so an empty
  // list yields an empty "post" array.
  std::string list;
  for (const auto& frame : frames) list += (list.empty() ? "" : ",") + frame;
  test::FakeServerOptions options;
  // One rule: a request with code 5 on kTrigger is answered and then followed by every frame in
  // the list, in order.
  options.script = R"({"rules": [{"code": 5, "path": ")" + kTrigger + R"(", "post": [)" + list + "]}]}";
  return options;
}

// Builds one frame with a record per timestamp: the 8-byte little-endian timestamp, then 112 zero
// characters, so only the timestamp differs between samples.
std::string demodFrame(const std::string& path, std::vector<uint64_t> timestamps) {
  std::string records;
  for (const uint64_t t : timestamps) records += test::hexLittleEndian(t, 8) + std::string(112, '0');
  return test::streamedFrame(3, timestamps.size(), path, records);
}

std::string doubleFrame(const std::string& path, double value) {
  return test::streamedFrame(1, 1, path, test::hexDouble(value));
}

// The value follows its own 8-byte timestamp, unlike doubleFrame, which carries the bare double.
std::string doubleTsFrame(const std::string& path, uint64_t timestamp, double value) {
  return test::streamedFrame(32, 1, path, test::hexLittleEndian(timestamp, 8) + test::hexDouble(value));
}

/// One vector transfer in a single frame: the frame record, then the doubles.
std::string vectorFrame(const std::string& path, uint64_t timestamp, const std::vector<double>& values) {
  std::string payload;
  for (const double v : values) payload += test::hexDouble(v);
  // Payload size in bytes: three doubles give 24.
  const uint32_t bytes = static_cast<uint32_t>(values.size() * 8);
  // The element-type field written here as 5 is the value vectorValues expects on every delivered
  // sample.
  const std::string head = test::hexLittleEndian(1, 4) + test::hexLittleEndian(0, 4) + test::hexLittleEndian(5, 4) +
                           test::hexLittleEndian(bytes, 4) + std::string(24, '0') + std::string(8, '0');
  // The length field is 32 plus the payload bytes, so {1.5, -2, 3} gives 32 + 24 = 56.
  return test::streamedFrame(67, 1, path,
                             test::hexLittleEndian(timestamp, 8) + test::hexLittleEndian(32 + bytes, 2) + head + payload);
}

// Concatenates the doubles of every sample in every chunk, in chunk order. The reference
// dynamic_cast throws std::bad_cast if the node does not hold CoreVectorData.
std::vector<double> vectorValues(const qmNode& node) {
  const auto& vector = dynamic_cast<const qmData<CoreVectorData>&>(node);
  std::vector<double> out;
  for (const auto& chunk : vector.chunks()) {
    for (const auto& sample : chunk->samples) {
      EXPECT_EQ(sample.elementType, 5u);
      // Each sample's byte buffer is read as doubles, 8 bytes each, so any trailing bytes short of
      // a full double are ignored.
      const std::size_t n = sample.vector->size() / 8;
      const std::size_t first = out.size();
      out.resize(first + n);
      std::memcpy(out.data() + first, sample.vector->data(), n * 8);
    }
  }
  return out;
}

TEST(CoreServerPoll, KeysNodeKindsAndEquisampledPaths) {
  // The same stream is checked at both API levels, because the node type used for the string value
  // differs between them.
  for (const QMAPIVersion_enum level : {QM_API_V5, QM_API_V6}) {
    SCOPED_TRACE(level);
    ServerSession s(streaming({
                        demodFrame("/DEV1000/DEMODS/0/SAMPLE", {2000}),
                        demodFrame("/dev1000/demods/0/sample", {2100}),
                        doubleTsFrame("/dev1000/pids/0/stream/shift", 10, 1),
                        doubleTsFrame("/dev1000/pids/0/stream/setpoint", 10, 1),
                        doubleTsFrame("/DEV1000/BOXCARS/1/SAMPLE", 10, 1),
                        doubleFrame("/dev1000/boxcars/2/sample", 1),
                        test::streamedFrame(38, 1, "/dev1000/features/serial",
                                            test::hexLittleEndian(5, 8) + test::hexLittleEndian(3, 4) +
                                                test::hexOf("abc")),
                    }),
                    level);
    s.session.getAsEvent(kTrigger);
    CoreNodeTree tree;
    // Polled with POLL_FILL and a final argument of 3; the demodulator node then reports three
    // chunks, with fillholes set on the last.
    s.session.poll(0.3, 20, tree, POLL_FILL, 3);
    ASSERT_EQ(tree.count("/dev1000/demods/0/sample"), 1u);
    const auto& demod = dynamic_cast<qmData<qmDemodSample>&>(*tree["/dev1000/demods/0/sample"]);
    EXPECT_EQ(demod.lastChunk().samples.size(), 2u);  // both letter cases end in one node
    EXPECT_EQ(demod.chunkCount(), 3u);
    EXPECT_TRUE(demod.lastChunk().fillholes);
    EXPECT_DOUBLE_EQ(demod.timeBase(), 1.0 / 60e6);
    // Both pid paths get the same timestamped-double frame, so equisampled follows the path, not
    // the value: shift is 1 and setpoint is 0.
    EXPECT_EQ(tree["/dev1000/pids/0/stream/shift"]->equisampled(), 1);
    EXPECT_EQ(tree["/dev1000/pids/0/stream/setpoint"]->equisampled(), 0);
    EXPECT_EQ(tree["/dev1000/boxcars/1/sample"]->equisampled(), 1);
    EXPECT_EQ(tree["/dev1000/boxcars/2/sample"]->equisampled(), 0);  // value type 1 never is
    const qmNode* text = tree["/dev1000/features/serial"].get();
    // At V5 the string value is stored as qmData<std::string>, at V6 as qmData<CoreString>.
    if (level == QM_API_V5) {
      EXPECT_NE(dynamic_cast<const qmData<std::string>*>(text), nullptr);
    } else {
      EXPECT_NE(dynamic_cast<const qmData<CoreString>*>(text), nullptr);
    }
  }
}

TEST(CoreServerPoll, UntimestampedValuesTakeTheLastDemodulatorTimestamp) {
  ServerSession s(streaming({doubleFrame("/dev1000/sigins/0/range", 1), demodFrame("/dev1000/demods/0/sample", {5000}),
                             doubleFrame("/dev1000/sigins/1/range", 2)}));
  s.session.getAsEvent(kTrigger);
  CoreNodeTree tree;
  // Frame order matters: the first range arrives before any demodulator sample, the second after
  // the sample stamped 5000.
  s.session.poll(0.3, 20, tree, 0, 1);
  // Four nodes: the trigger's reply, the two ranges and the demodulator sample.
  ASSERT_EQ(tree.size(), 4u);
  // With no demodulator timestamp seen yet, the untimestamped value is stamped 1.
  EXPECT_EQ(tree["/dev1000/sigins/0/range"]->getLastTimestamp(), 1u);  // before any demodulator data
  EXPECT_EQ(tree["/dev1000/sigins/1/range"]->getLastTimestamp(), 5000u);
  // Timestamped values keep their own (the fake server's clock), whatever came before.
  EXPECT_TRUE(tree[kTrigger]->timestamped());
  EXPECT_NE(tree[kTrigger]->getLastTimestamp(), 1u);

  // A later poll goes on from the session's last timestamp.
  s.session.getAsEvent("/qm/test/double");
  CoreNodeTree later;
  s.session.poll(0.2, 20, later, 0, 1);
  ASSERT_EQ(later.count("/qm/test/double"), 1u);
  // The new poll has no demodulator data, yet the value still takes 5000, so the last timestamp
  // belongs to the session and survives between polls.
  EXPECT_EQ(later["/qm/test/double"]->getLastTimestamp(), 5000u);
}

// Demod 0 holds 100, 200 and 300, demod 1 holds 150 and 250. With POLL_ALIGN, demod 0 drops 100
// because it is below 150 and starts at 200, then demod 1 drops 150 because it is below 200 and
// starts at 250.
TEST(CoreServerPoll, AlignDropsSamplesBeforeTheCommonStart) {
  const std::vector<std::string> frames = {demodFrame("/dev1000/demods/0/sample", {100, 200, 300}),
                                           demodFrame("/dev1000/demods/1/sample", {150, 250})};
  // Takes the first sample of the last chunk of each demodulator node. tree.at throws if a path is
  // missing.
  const auto firstTimestamps = [](CoreNodeTree& tree) {
    std::vector<uint64_t> out;
    for (const char* path : {"/dev1000/demods/0/sample", "/dev1000/demods/1/sample"}) {
      out.push_back(dynamic_cast<qmData<qmDemodSample>&>(*tree.at(path)).lastChunk().samples.front().timestamp);
    }
    return out;
  };
  for (const uint32_t flags : {0u, static_cast<uint32_t>(POLL_ALIGN)}) {
    SCOPED_TRACE(flags);
    ServerSession s(streaming(frames));
    s.session.getAsEvent(kTrigger);
    CoreNodeTree tree;
    s.session.poll(0.3, 20, tree, flags, 1);
    // Each node moves to its first sample at or after the other's start, in path order.
    EXPECT_EQ(firstTimestamps(tree), flags == 0 ? (std::vector<uint64_t>{100, 150}) : (std::vector<uint64_t>{200, 250}));
  }
}

TEST(CoreServerPoll, NodesMadeWithRoomHoldWhatFreshNodesHold) {
  // The first two gets of kTrigger bring 1000 demodulator samples, later ones 10.
  const std::string path = "/dev1000/demods/0/sample";
  std::string large;
  for (uint64_t frame = 0; frame < 10; ++frame) {
    std::vector<uint64_t> timestamps;
    // Ten frames of 100 samples stamped 1000 + 10·k for k = 0 … 999, so the step is 10 and the
    // last stamp is 1000 + 9990 = 10990.
    for (uint64_t i = 0; i < 100; ++i) timestamps.push_back(1000 + 10 * (100 * frame + i));
    large += (large.empty() ? "" : ",") + demodFrame(path, timestamps);
  }
  test::FakeServerOptions options;
  // "times": 2 limits the first rule to two gets; the third and later gets fall through to the
  // second rule, which sends ten samples from 500 to 590.
  options.script = R"({"rules": [{"code": 5, "path": ")" + kTrigger + R"(", "times": 2, "post": [)" + large +
                   R"(]}, {"code": 5, "path": ")" + kTrigger + R"(", "post": [)" +
                   demodFrame(path, {500, 510, 520, 530, 540, 550, 560, 570, 580, 590}) + "]}]}";
  ServerSession s(options);
  const auto pollDemod = [&] {
    s.session.getAsEvent(kTrigger);
    CoreNodeTree tree;
    // Each call makes its own tree, so the second node is newly created, with room sized from the
    // earlier poll.
    s.session.poll(0.2, 20, tree, POLL_DETECT | POLL_FILL, 1);
    return std::dynamic_pointer_cast<qmData<qmDemodSample>>(tree.at(path));
  };
  const auto fresh = pollDemod();
  const auto sized = pollDemod();
  const auto& freshChunk = fresh->lastChunk();
  const auto& sizedChunk = sized->lastChunk();
  ASSERT_EQ(freshChunk.samples.size(), 1000u);
  EXPECT_GE(sizedChunk.samples.capacity(), 1000u);  // room made from the first poll
  ASSERT_EQ(sizedChunk.samples.size(), freshChunk.samples.size());
  // Compared byte for byte, so storage prepared in advance must not change any sample compared
  // with a node that grew on its own.
  EXPECT_EQ(std::memcmp(sizedChunk.samples.data(), freshChunk.samples.data(), 1000 * sizeof(qmDemodSample)), 0);
  EXPECT_EQ(std::memcmp(&sized->lastSample(), &fresh->lastSample(), sizeof(qmDemodSample)), 0);
  for (const auto* chunk : {&freshChunk, &sizedChunk}) {
    EXPECT_EQ(chunk->mindelta, 10u);
    EXPECT_EQ(chunk->dataloss + chunk->blockloss + chunk->ratechange + chunk->invalidtimestamp + chunk->pending, 0);
    EXPECT_EQ(chunk->lasttimestamp, 10990u);
  }

  // Once small polls have made the large ones forgotten, a node gets small room only.
  for (std::size_t i = 0; i < impl::PollSampleStorage::kRememberedPolls; ++i) {
    EXPECT_EQ(pollDemod()->lastChunk().samples.size(), 10u);
  }
  const auto small = pollDemod();
  EXPECT_EQ(small->lastChunk().samples.size(), 10u);
  // After that, room is sized from the 10-sample polls, far below the 1000 reserved earlier.
  EXPECT_LT(small->lastChunk().samples.capacity(), 100u);
}

TEST(CoreServerPoll, VectorDataIsDeliveredOnce) {
  // The path is sent in capitals and filed in lower case.
  ServerSession s(streaming({vectorFrame("/DEV1000/AWGS/0/WAVEFORM/WAVES/0", 77, {1.5, -2, 3})}));
  s.session.getAsEvent(kTrigger);
  CoreNodeTree tree;
  s.session.poll(0.3, 20, tree, 0, 1);
  ASSERT_EQ(tree.count("/dev1000/awgs/0/waveform/waves/0"), 1u);
  const auto& node = *tree["/dev1000/awgs/0/waveform/waves/0"];
  EXPECT_EQ(vectorValues(node), (std::vector<double>{1.5, -2, 3}));
  EXPECT_TRUE(node.timestamped());

  CoreNodeTree next;
  // A short second poll with no new frames must not hand out the same vector again.
  s.session.poll(0.05, 20, next, 0, 1);
  EXPECT_EQ(next.count("/dev1000/awgs/0/waveform/waves/0"), 0u);
}

TEST(CoreServerPoll, VectorsHeldByAFailedPollComeWithTheNext) {
  // The unknown type 9 frame follows the vector frame in the same stream, so the poll fails after
  // the vector has been read.
  ServerSession s(streaming({vectorFrame("/dev1000/vec", 77, {4, 5}),
                             test::streamedFrame(9, 1, "/dev1000/strange", "00")}));
  s.session.getAsEvent(kTrigger);
  CoreNodeTree tree;
  test::expectThrowWith<QMException>([&] { s.session.poll(0.3, 20, tree, 0, 1); }, "Unknown event type.");
  // The trigger reply is kept in the caller's tree, while the vector is held back by the session
  // rather than filed.
  EXPECT_EQ(tree.count(kTrigger), 1u);  // filed before the failure
  EXPECT_EQ(tree.count("/dev1000/vec"), 0u);

  // A recording time below a microsecond awaits nothing but still delivers.
  CoreNodeTree next;
  const auto start = std::chrono::steady_clock::now();
  // 0.0000005 s is below a microsecond, so the poll waits for nothing; the elapsed-time check
  // shows it did not sit out the 2000 time-out.
  s.session.poll(0.0000005, 2000, next, 0, 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));  // the time-out is 2 s
  ASSERT_EQ(next.count("/dev1000/vec"), 1u);
  EXPECT_EQ(vectorValues(*next["/dev1000/vec"]), (std::vector<double>{4, 5}));
  CoreNodeTree third;
  // The held vector was delivered by the previous poll, so a NaN recording time returns nothing
  // new.
  s.session.poll(std::nan(""), 2000, third, 0, 1);  // NaN awaits nothing either
  EXPECT_TRUE(third.empty());
}

TEST(CoreServerPoll, RecordingTimeMustBePositiveAndNothingIsLogged) {
  ServerSession s;
  CoreNodeTree tree;
  // Zero and negative recording times are both rejected before anything is polled.
  for (const double time : {0.0, -1.0}) {
    test::expectThrowWith<QMException>([&] { s.session.poll(time, 10, tree, 0, 1); },
                                       "Recording time must be positive.");
  }
  const std::string log = test::tempHome() + "/session-poll.log";
  // All log bits are set, yet the poll itself must write no entry containing "poll".
  s.session.logOn(0xFFFFFFFF, log, 0);
  s.session.poll(0.05, 10, tree, 0, 1);
  s.session.logOff();
  EXPECT_EQ(test::readTextFile(log).find("poll"), std::string::npos) << test::readTextFile(log);
}

// Counts calls to the interrupt check once armed, and throws on the third. The test resets the
// count before each call it expects to end.
int g_sessionChecks = 0;
bool g_sessionChecksArmed = false;
struct SessionInterrupted {};
void interruptAtTheThirdCheck() {
  if (g_sessionChecksArmed && ++g_sessionChecks == 3) throw SessionInterrupted{};
}

TEST(CoreServerPoll, InterruptCheckEndsThePollOfSessionsOpenedLater) {
  // The session's polls waited out their whole time: a ten-hour poll could not be ended.
  test::FakeServer fake;
  CoreServer server;
  server.setInterruptCheck(&interruptAtTheThirdCheck);
  g_sessionChecksArmed = false;  // opening waits for replies too, which are checked as well
  // The check stays installed but unarmed while opening, so the handshake does not use up or trip
  // the count.
  server.open("127.0.0.1", fake.port(), QM_API_V6);
  g_sessionChecksArmed = true;
  CoreNodeTree tree;
  g_sessionChecks = 0;
  // A 36000 s recording time would run ten hours unless the check is consulted while the poll
  // waits.
  EXPECT_THROW(server.poll(36000.0, 100000, tree, 0, 1), SessionInterrupted);
  g_sessionChecks = 0;
  // pollEvent is ended the same way, after the count is reset to zero.
  EXPECT_THROW(server.pollEvent(100000), SessionInterrupted);
}

}  // namespace
}  // namespace quelmar

// The chunked vector upload against the fake data server.
#include "ConnectionState.h"

#include "ConnectedSession.h"
#include "QMClientException.h"
#include "QMException.h"
#include "TestSupport.h"

#include <memory>
#include <vector>

using namespace quelmar;
using quelmar::test::ConnectedSession;
using quelmar::test::expectThrowWith;
using Mode = quelmar::ConnectionState::SetValueMode_enum;

namespace {

// Keeps every progress fraction in the order it arrives, so a test can compare the whole sequence
// of reports at once.
struct Recorder : ProgressCallback {
  std::vector<double> seen;
  void onProgress(double fraction) override { seen.push_back(fraction); }
};

// Answers every cancel question with true; in RefusedBeforeSending this stops the upload before
// its first block, after progress has reported 0.0.
struct Canceller : CancelCallback {
  bool isCancelled() override { return true; }
};

}  // namespace

namespace connection_vector_test {

/// Answers false a given number of times, then ends the upload as a module's stop
/// request does: by throwing.
struct ThrowingCancel : CancelCallback {
  explicit ThrowingCancel(int falseAnswers) : falseAnswers(falseAnswers) {}
  // The post-increment compares the old count. With falseAnswers 1, call 0 returns false and call
  // 1 throws. With 0, the very first question throws. Once past the limit, every later call throws
  // too.
  bool isCancelled() override {
    if (asked++ < falseAnswers) return false;
    QM_THROW(QMInterruptException("File upload interrupted."));
  }
  int falseAnswers;
  int asked = 0;
};

// Counts the logged frames of one type; the tests pass 31, the type every vector block is sent
// with, to learn how many blocks reached the server.
std::size_t countFrames(const std::vector<test::LoggedFrame>& frames, uint16_t type) {
  std::size_t n = 0;
  for (const auto& frame : frames) n += frame.type == type ? 1 : 0;
  return n;
}

}  // namespace connection_vector_test

// 1000 doubles at 128 elements (1024 bytes) per block make 7 full blocks of 896 elements plus one
// of 104. That gives 8 frames at offsets 0, 128, …, 896, all sharing request reference 1.
TEST(ConnectionVector, ThousandDoublesInEightChunks) {
  ConnectedSession c;
  auto progress = std::make_shared<Recorder>();
  c.session->setProgressCallback(progress);
  std::vector<double> values(1000);
  for (std::size_t n = 0; n < values.size(); ++n) values[n] = static_cast<double>(n);
  c.session->setVector("/dev1000/awgs/0/waveform", values.data(), QM_VECTOR_DOUBLE, values.size(), Mode::SET_WAIT);
  const auto frames = c.server->frames();
  ASSERT_EQ(frames.size(), 8u);
  for (std::size_t n = 0; n < 8; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(frames[n].type, 31);
    EXPECT_EQ(frames[n].ref, 1);
    EXPECT_EQ(frames[n].decoded.get<uint64_t>("total"), 1000u);
    EXPECT_EQ(frames[n].decoded.get<uint64_t>("offset"), 128 * n);
    EXPECT_EQ(frames[n].decoded.get<uint32_t>("count"), n < 7 ? 128u : 104u);
    EXPECT_EQ(frames[n].decoded.get<int>("elementType"), 5);
    // The elements field is decoded as hex: 2 characters per byte times 8 bytes per double, so a
    // full block carries 2048 characters and the last one 1664.
    EXPECT_EQ(frames[n].decoded.get<std::string>("elements").size(), 2 * 8 * (n < 7 ? 128u : 104u));
  }
  // Element 129 is the second of chunk 1: 129.0 is 0x4060200000000000.
  EXPECT_EQ(frames[1].decoded.get<std::string>("elements").substr(16, 16), "0000000000206040");
  // Progress is reported before each block as offset/total (128/1000 = 0.128, …, 896/1000 =
  // 0.896), then 1.0 at the end: 9 reports for 8 blocks.
  const std::vector<double> expected = {0.0, 0.128, 0.256, 0.384, 0.512, 0.64, 0.768, 0.896, 1.0};
  ASSERT_EQ(progress->seen.size(), expected.size());
  for (std::size_t n = 0; n < expected.size(); ++n) EXPECT_DOUBLE_EQ(progress->seen[n], expected[n]);
  c.session->update();  // every acknowledgement was taken
}

// In ASCIIZ mode the text on the wire ends in exactly one zero byte. One is added when missing,
// not doubled when present, and an empty text becomes the lone zero. total counts bytes with the
// terminator: "61626300" is 8 hex characters, so 4.
TEST(ConnectionVector, TextsTravelWithTheirTerminator) {
  struct Case {
    const char* name;
    std::vector<char> text;
    const char* elements;
  };
  const Case cases[] = {
      {"without terminator", {'a', 'b', 'c'}, "61626300"},
      {"with terminator", {'a', 'b', 'c', '\0'}, "61626300"},
      {"empty", {}, "00"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ConnectedSession c;
    c.session->setVector("/dev1000/text", k.text.data(), QM_VECTOR_ASCIIZ, k.text.size(), Mode::SET_NO_WAIT);
    const auto frames = c.server->frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].decoded.get<std::string>("elements"), k.elements);
    EXPECT_EQ(frames[0].decoded.get<uint64_t>("total"), std::string(k.elements).size() / 2);
  }
}

TEST(ConnectionVector, RefusedBeforeSending) {
  ConnectedSession c;
  const uint32_t data[2] = {1, 2};
  expectThrowWith<QMAPILengthException>(
      [&] { c.session->setVector("/v", data, static_cast<QMVectorElementType_enum>(7), 2, Mode::SET_WAIT); },
      "QMAPILengthException");
  expectThrowWith<QMAPINullPointerException>(
      [&] { c.session->setVector("/v", nullptr, QM_VECTOR_UINT32, 2, Mode::SET_WAIT); }, "QMAPINullPointerException");
  auto progress = std::make_shared<Recorder>();
  auto cancel = std::make_shared<Canceller>();
  c.session->setProgressCallback(progress);
  c.session->setCancelCallback(cancel);
  c.session->setVector("/v", data, QM_VECTOR_UINT32, 2, Mode::SET_WAIT);
  EXPECT_EQ(progress->seen, std::vector<double>{0.0});
  // An empty weak_ptr removes the Canceller, so the zero-length upload below is not stopped by it.
  c.session->setCancelCallback(std::weak_ptr<CancelCallback>());
  c.session->setVector("/v", data, QM_VECTOR_UINT32, 0, Mode::SET_WAIT);
  // back() is used because seen still holds the 0.0 from the cancelled upload above.
  EXPECT_EQ(progress->seen.back(), 1.0) << "an empty upload is complete";
  EXPECT_TRUE(c.server->frames().empty());
}

// 3000 bytes make three 1024-byte blocks. The rule refuses the second one, and the error still
// comes out of setVector even in SET_NO_WAIT mode.
TEST(ConnectionVector, ErrorAmongTheAcknowledgements) {
  ConnectedSession c(R"({"rules": [{"code": 31, "nth": 2, "action": "error", "status": 32787}]})");
  std::vector<uint8_t> data(3000, 7);
  expectThrowWith<QMAPIServerException>(
      [&] { c.session->setVector("/v", data.data(), QM_VECTOR_UINT8, data.size(), Mode::SET_NO_WAIT); },
      "QMAPIServerException with status code: 32787.");
}

// SET_TRANSACTION queues the blocks without sending them. 1200 bytes fill two blocks, and update
// then flushes them together with a frame of its own, giving 3.
TEST(ConnectionVector, TransactionModeDoesNotWait) {
  ConnectedSession c;
  std::vector<uint16_t> data(600, 1);
  c.session->setVector("/v", data.data(), QM_VECTOR_UINT16, data.size(), Mode::SET_TRANSACTION);
  EXPECT_TRUE(c.server->frames().empty());
  c.session->update();
  EXPECT_EQ(c.server->frames().size(), 3u);
}

// Each case counts the cancel questions answered before the throw. With 3000 bytes and one false
// answer, the first block goes out and the throw comes before the second. With 8 bytes there is
// only one block, so the throw comes while its answer is awaited. With 0, no block is sent.
TEST(ConnectionVector, CancelThatThrowsLeavesTheSessionUsable) {
  using connection_vector_test::ThrowingCancel;
  struct Case {
    const char* name;
    const char* script;
    int falseAnswers;     // questions answered before the throw
    std::size_t bytes;    // 1024 per block
    std::size_t blocks;   // blocks the server gets
  };
  // The answers to the blocks sent come after the throw; an error among them belongs to
  // the ended upload and must not be taken for the reply to the next request.
  const Case cases[] = {
      {"after the first block", "", 1, 3000, 1},
      {"after the first block, which the server refuses",
       R"({"rules": [{"code": 31, "nth": 1, "action": "error", "status": 32787}]})", 1, 3000, 1},
      {"after the first block, answered late",
       R"({"rules": [{"code": 31, "nth": 1, "action": "error", "status": 32787, "delayMs": 300}]})", 1, 3000, 1},
      {"while waiting for the answer to the last block",
       R"({"rules": [{"code": 31, "nth": 1, "action": "error", "status": 32787, "delayMs": 300}]})", 1, 8, 1},
      {"before any block", "", 0, 3000, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ConnectedSession c(k.script);
    auto cancel = std::make_shared<ThrowingCancel>(k.falseAnswers);
    c.session->setCancelCallback(cancel);
    std::vector<uint8_t> data(k.bytes, 7);
    expectThrowWith<QMInterruptException>(
        [&] { c.session->setVector("/v", data.data(), QM_VECTOR_UINT8, data.size(), Mode::SET_WAIT); },
        "File upload interrupted.");
    // Past its limit, ThrowingCancel throws on every question, so it is removed before the second
    // upload.
    c.session->setCancelCallback(std::weak_ptr<CancelCallback>());
    // 42 proves that a late error reply to the ended upload was not taken as the answer to this
    // get.
    EXPECT_EQ(c.getInteger("/qm/test/integer"), 42);
    EXPECT_EQ(connection_vector_test::countFrames(c.server->frames(), 31), k.blocks);
    // A second upload on the same session goes through whole.
    c.session->setVector("/v", data.data(), QM_VECTOR_UINT8, data.size(), Mode::SET_WAIT);
    EXPECT_EQ(c.getInteger("/qm/test/integer"), 42);
  }
}

TEST(ConnectionVector, SessionUsableAfterAnErrorAmongTheAcknowledgements) {
  ConnectedSession c(R"({"rules": [{"code": 31, "nth": 1, "action": "error", "status": 32787}]})");
  std::vector<uint8_t> data(3000, 7);
  expectThrowWith<QMAPIServerException>(
      [&] { c.session->setVector("/v", data.data(), QM_VECTOR_UINT8, data.size(), Mode::SET_WAIT); },
      "QMAPIServerException with status code: 32787.");
  // The remaining acknowledgements of the refused upload must be drained, or this get would
  // receive one of them instead of its own reply.
  EXPECT_EQ(c.getInteger("/qm/test/integer"), 42);
}

// The chunked vector upload against the fake data server.
#include "ConnectionState.h"

#include "ConnectedSession.h"
#include "QMClientException.h"
#include "TestSupport.h"

#include <memory>
#include <vector>

using namespace quelmar;
using quelmar::test::ConnectedSession;
using quelmar::test::expectThrowWith;
using Mode = quelmar::ConnectionState::SetValueMode_enum;

namespace {

struct Recorder : ProgressCallback {
  std::vector<double> seen;
  void onProgress(double fraction) override { seen.push_back(fraction); }
};

struct Canceller : CancelCallback {
  bool isCancelled() override { return true; }
};

}  // namespace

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
    EXPECT_EQ(frames[n].decoded.get<std::string>("elements").size(), 2 * 8 * (n < 7 ? 128u : 104u));
  }
  // Element 129 is the second of chunk 1: 129.0 is 0x4060200000000000.
  EXPECT_EQ(frames[1].decoded.get<std::string>("elements").substr(16, 16), "0000000000206040");
  const std::vector<double> expected = {0.0, 0.128, 0.256, 0.384, 0.512, 0.64, 0.768, 0.896, 1.0};
  ASSERT_EQ(progress->seen.size(), expected.size());
  for (std::size_t n = 0; n < expected.size(); ++n) EXPECT_DOUBLE_EQ(progress->seen[n], expected[n]);
  c.session->update();  // every acknowledgement was taken
}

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
  c.session->setCancelCallback(std::weak_ptr<CancelCallback>());
  c.session->setVector("/v", data, QM_VECTOR_UINT32, 0, Mode::SET_WAIT);
  EXPECT_EQ(progress->seen.back(), 1.0) << "an empty upload is complete";
  EXPECT_TRUE(c.server->frames().empty());
}

TEST(ConnectionVector, ErrorAmongTheAcknowledgements) {
  ConnectedSession c(R"({"rules": [{"code": 31, "nth": 2, "action": "error", "status": 32787}]})");
  std::vector<uint8_t> data(3000, 7);
  expectThrowWith<QMAPIServerException>(
      [&] { c.session->setVector("/v", data.data(), QM_VECTOR_UINT8, data.size(), Mode::SET_NO_WAIT); },
      "QMAPIServerException with status code: 32787.");
}

TEST(ConnectionVector, TransactionModeDoesNotWait) {
  ConnectedSession c;
  std::vector<uint16_t> data(600, 1);
  c.session->setVector("/v", data.data(), QM_VECTOR_UINT16, data.size(), Mode::SET_TRANSACTION);
  EXPECT_TRUE(c.server->frames().empty());
  c.session->update();
  EXPECT_EQ(c.server->frames().size(), 3u);
}

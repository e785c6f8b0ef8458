// The subtree get against a current server (high-level get), a server before
// revision 63300 and a legacy server (both per path).
#include "ConnectionTestSupport.h"
#include "LogCapture.h"
#include "QMException.h"
#include "TestSupport.h"
#include "ValueNodes.h"

#include <gtest/gtest.h>

#include <chrono>

namespace quelmar {
namespace {

using test::ServerConnection;
using test::serverWith;

// Collects node names in returned order, so the results compare as plain vectors.
std::vector<std::string> names(const std::vector<qmNode::Ptr_t>& nodes) {
  std::vector<std::string> out;
  for (const auto& node : nodes) out.push_back(node->name());
  return out;
}

// A current server answers the whole subtree with a single getNodes request and no per-path
// asynchronous gets. Every node takes the device time base of 1/60e6.
TEST(CoreConnectionGet, HighLevelGetOnCurrentServer) {
  ServerConnection s;
  const auto nodes = s.connection->get("/dev1000/demods/0", 0);
  EXPECT_EQ(names(nodes), (std::vector<std::string>{"/dev1000/demods/0/enable", "/dev1000/demods/0/rate",
                                                      "/dev1000/demods/0/sample"}));
  EXPECT_EQ(s.requests("getNodes").size(), 1u);
  EXPECT_TRUE(s.requests("getAsPollDataAsync").empty());
  for (const auto& node : nodes) EXPECT_DOUBLE_EQ(node->timeBase(), 1.0 / 60e6);
  // An untimestamped server value is stamped with the server clock (microseconds).
  const auto before = s.connection->get("/qm/clockbase", 0);
  ASSERT_EQ(before.size(), 1u);
  EXPECT_FALSE(before[0]->timestamped());
  const auto after = s.connection->get("/qm/clockbase", 0);
  EXPECT_GE(after[0]->getLastTimestamp(), before[0]->getLastTimestamp());
  EXPECT_GT(after[0]->getLastTimestamp(), 1u);
}

// Revision 63000 is below 63300, so the get goes per path. The comma-separated list is split and
// letter case is folded. The second path returns the same node object as the rate from the first
// listing. There is one listNodes per path, the first with flags 7, and one getAsPollDataAsync per
// listed node: 3 + 1 = 4. The tags are consecutive, so the first tag plus 3 gives the last.
TEST(CoreConnectionGet, PerPathOnServerBeforeHighLevelGet) {
  ServerConnection s(serverWith("", "new", 63000));
  const auto nodes = s.connection->get("/dev1000/demods/0, /DEV1000/demods/0/rate", 0);
  EXPECT_EQ(names(nodes), (std::vector<std::string>{"/dev1000/demods/0/enable", "/dev1000/demods/0/rate",
                                                      "/dev1000/demods/0/sample", "/dev1000/demods/0/rate"}));
  EXPECT_EQ(nodes[1], nodes[3]);  // a path listed twice is the same node
  EXPECT_TRUE(s.requests("getNodes").empty());
  const auto listings = s.requests("listNodes");
  ASSERT_EQ(listings.size(), 2u);
  EXPECT_EQ(listings[0].decoded.get<uint32_t>("flags"), 7u);
  const auto asked = s.requests("getAsPollDataAsync");
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[0].decoded.get<uint32_t>("tag") + 3, asked[3].decoded.get<uint32_t>("tag"));
  const auto* rate = dynamic_cast<const qmData<CoreDouble>*>(nodes[1].get());
  ASSERT_NE(rate, nullptr);
  EXPECT_DOUBLE_EQ(rate->lastSample().value, 1674.0);
  // Asked twice, rate still holds one chunk, because both requests fill the same node.
  EXPECT_EQ(nodes[1]->chunkCount(), 1u);
}

// Fifteen nodes push the per-path get beyond ten outstanding requests, so replies must be drained
// while requests are still going out. Otherwise the call would not return all fifteen.
TEST(CoreConnectionGet, PerPathManyNodesInterleavesPolls) {
  // More than ten requests: replies are drained while requests are still sent.
  std::string script = R"({"nodes": [)";
  for (int i = 0; i < 15; ++i) {
    script += std::string(i ? "," : "") + R"({"path": "/dev1000/many/)" + std::to_string(i) +
              R"(", "kind": "double", "valueType": 32, "value": )" + std::to_string(i) + "}";
  }
  ServerConnection s(serverWith(script + "]}", "new", 63000));
  const auto nodes = s.connection->get("/dev1000/many", 0);
  EXPECT_EQ(nodes.size(), 15u);
}

// The rule withholds the answer to rate and posts an asynchronous error reply for command 6, error
// 5 and tag 2 instead. The get stops waiting for that path at once: it returns in well under 5 s,
// without rate, and logs the error.
TEST(CoreConnectionGet, ErrorReplyEndsTheWaitForThatPath) {
  // The listing gives enable, rate, sample: on a fresh connection rate gets tag 2.
  const std::string script =
      R"({"rules": [{"code": 30, "path": "/dev1000/demods/0/rate", "action": "withhold", "post": [)" +
      test::streamedFrame(50, 1, "/qm/asyncreply", test::asyncReplyHex(6, 5, 2)) + "]}]}";
  ServerConnection s(serverWith(script, "new", 63000));
  test::LogCapture capture;
  const auto started = std::chrono::steady_clock::now();
  const auto nodes = s.connection->get("/dev1000/demods/0", 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(names(nodes), (std::vector<std::string>{"/dev1000/demods/0/enable", "/dev1000/demods/0/sample"}));
  EXPECT_TRUE(capture.contains("Get: got error=5 reply for request with tag=2, cmd=6, path=/dev1000/demods/0/rate"));
}

// Rate gets no reply at all, so the get waits out its idle time, between 10 s and 15 s here. It
// then logs which paths it could not get and returns the rest.
TEST(CoreConnectionGet, SilentPathEndsInWarningAfterTheIdleTime) {
  ServerConnection s(serverWith(R"({"rules": [{"code": 30, "path": "/dev1000/demods/0/rate", "action": "withhold"}]})",
                                "new", 63000));
  test::LogCapture capture;
  const auto started = std::chrono::steady_clock::now();
  const auto nodes = s.connection->get("/dev1000/demods/0", 0);
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, std::chrono::seconds(10));
  EXPECT_LT(waited, std::chrono::seconds(15));
  EXPECT_EQ(names(nodes), (std::vector<std::string>{"/dev1000/demods/0/enable", "/dev1000/demods/0/sample"}));
  EXPECT_TRUE(capture.contains("Unable to get node(s):\n/dev1000/demods/0/rate"));
}

// An empty listing leaves nothing to wait for, so the result is empty at once.
TEST(CoreConnectionGet, EmptyListingReturnsAtOnce) {
  ServerConnection s(serverWith("", "new", 63000));
  EXPECT_TRUE(s.connection->get("/dev1000/nothing", 0).empty());
}

// The legacy level-1 server gets synchronous getAsPollData per path and never the asynchronous
// form. Flags 0x0F are sent unchanged, while 0x10 is sent as 0x07. echowrite is listed but left
// out of the result and never requested.
TEST(CoreConnectionGet, LegacyServerFlagsAndExclusions) {
  ServerConnection s(serverWith("", "old", 34346), QM_API_V1);
  const auto nodes = s.connection->get("/dev1000/status", 0x0F);
  EXPECT_EQ(names(nodes), (std::vector<std::string>{"/dev1000/status/echoread", "/dev1000/status/time"}));
  s.connection->get("/dev1000/sigouts", 0x10);
  const auto listings = s.requests("listNodes");
  ASSERT_EQ(listings.size(), 2u);
  EXPECT_EQ(listings[0].decoded.get<uint32_t>("flags"), 0x0Fu);
  EXPECT_EQ(listings[1].decoded.get<uint32_t>("flags"), 0x07u);
  EXPECT_TRUE(s.requests("getAsPollData", "/dev1000/status/echowrite").empty());
  EXPECT_TRUE(s.requests("getAsPollDataAsync").empty());
  EXPECT_EQ(s.requests("getAsPollData").size(), 4u);
}

}  // namespace
}  // namespace quelmar

// The high-level get against the fake data server, with a recording node kind made
// here (the real node kinds live in the node library above this one).
#include "ConnectionState.h"

#include "ConnectedSession.h"
#include "EventNodeFactory.h"
#include "LogCapture.h"
#include "QMClientException.h"
#include "TestSupport.h"

#include <chrono>
#include <string>
#include <vector>

namespace quelmar {
/// A node that records what it was made for and what was appended to it.
class qmNode {
 public:
  // The client hands nodes back as shared pointers to this type. Defining it here lets the
  // recording factory fill it: valueType is fixed at creation, and paths and dataSizes grow by one
  // entry per appended event.
  explicit qmNode(uint32_t type) : valueType(type) {}
  uint32_t valueType;
  std::vector<std::string> paths;
  std::vector<uint32_t> dataSizes;
};
}  // namespace quelmar

using namespace quelmar;
using quelmar::test::ConnectedSession;
using quelmar::test::expectThrowWith;
using quelmar::test::LogCapture;

namespace {

// The create half of the factory keeps only the value type; the API level is ignored.
std::shared_ptr<qmNode> createNode(QMValueType_enum valueType, QMAPIVersion_enum /*level*/) {
  return std::make_shared<qmNode>(valueType);
}

// Each event appended to a node adds its path and data size, so a node built from several value
// messages records every one of them in order.
void appendEvent(qmNode& node, const QMEvent& event) {
  node.paths.emplace_back(event.path);
  node.dataSizes.push_back(event.dataSize);
}

/// Installs the recording factory for one test.
struct RecordingFactory {
  // The destructor installs an empty factory again, so a later test such as NeedsANodeFactory
  // starts with no factory installed.
  RecordingFactory() { setEventNodeFactory({&createNode, &appendEvent}); }
  ~RecordingFactory() { setEventNodeFactory({}); }
};

// Builds one value message for a double. The header is value type 1 (16 bits), count 1 (32 bits),
// then a 16-bit path length whose low byte is written into digits 12 and 13, so only lengths below
// 256 fit. The path and the double 1.0 follow. For "/a" this gives "0100010000000200" + "2f61" +
// "000000000000f03f".
std::string valueHex(const std::string& path) {
  // value type 1, count 1, the path, the double 1.0
  static const char* digits = "0123456789abcdef";
  std::string hex = "01000100000000";
  hex[12] = digits[(path.size() >> 4) & 15];
  hex[13] = digits[path.size() & 15];
  hex += "00";
  return hex + quelmar::test::hexOf(path) + "000000000000f03f";
}

}  // namespace

// getNodes sends request type 37 with the same path-and-flags payload that listing uses. It
// returns one node per answered path, in the server's order, each carrying its value type. The
// double node's one event has 8 bytes of data.
TEST(ConnectionNodes, SubtreeInAnswerOrder) {
  RecordingFactory factory;
  ConnectedSession c;
  const auto nodes = c.session->getNodes("/qm/test", 3);
  EXPECT_EQ(c.last().type, 37);
  EXPECT_EQ(c.last().payloadHex, "08002f716d2f7465737403000000");
  const std::vector<std::pair<const char*, uint32_t>> expected = {
      {"/qm/test/bytes", 7},      {"/qm/test/complex", 34},  {"/qm/test/double", 1}, {"/qm/test/integer", 33},
      {"/qm/test/negdouble", 32}, {"/qm/test/readonly", 32}, {"/qm/test/string", 38}};
  ASSERT_EQ(nodes.size(), expected.size());
  for (std::size_t n = 0; n < nodes.size(); ++n) {
    EXPECT_EQ(nodes[n]->valueType, expected[n].second);
    EXPECT_EQ(nodes[n]->paths, std::vector<std::string>{expected[n].first});
  }
  EXPECT_EQ(nodes[2]->dataSizes, std::vector<uint32_t>{8});
}

// The scripted answer mixes value frames with an error frame for '/c' (status 32787) before the
// end frame 39. The get still fails as a whole with the summary message, and the failed node is
// logged exactly once.
TEST(ConnectionNodes, FailedNodeIsLoggedAndFailsTheGet) {
  RecordingFactory factory;
  const std::string script = R"({"rules": [{"code": 37, "action": "withhold", "pre": [
      {"type": 38, "refDelta": 0, "hex": "04000000"},
      {"type": 15, "refDelta": 0, "hex": ")" + valueHex("/A") + R"("},
      {"type": 15, "refDelta": 0, "hex": ")" + valueHex("/a") + R"("},
      {"type": 16, "refDelta": 0, "hex": "138002002f63"},
      {"type": 15, "refDelta": 0, "hex": ")" + valueHex("/a") + R"("},
      {"type": 15, "refDelta": 0, "hex": ")" + valueHex("/b") + R"("},
      {"type": 15, "refDelta": 0, "hex": ")" + valueHex("/a") + R"("},
      {"type": 39, "refDelta": 0}]}]})";
  ConnectedSession c(script);
  LogCapture log;
  expectThrowWith<QMException>([&] { c.session->getNodes("/", 0); },
                               "Getting one or more nodes from the data server failed. Refer to the log file for a "
                               "list of the nodes that failed.");
  EXPECT_EQ(log.count("Getting node '/c' failed with error 32787."), 1u) << log.text();
}

// In the "/runs" answer, values whose paths match in lower case ("/A", "/a") are merged into one
// node. "/b" starts a new node, and the later "/a" starts a third, so four values give three
// nodes. "/empty" gives no nodes. A type 10 frame among the values is refused, and an error reply
// becomes a server exception.
TEST(ConnectionNodes, AnswerShapes) {
  RecordingFactory factory;
  const std::string runs = R"({"code": 37, "path": "/runs", "action": "withhold", "pre": [
      {"type": 38, "refDelta": 0, "hex": "ffffffff"},
      {"type": 15, "refDelta": 0, "hex": ")" + valueHex("/A") + R"("},
      {"type": 15, "refDelta": 0, "hex": ")" + valueHex("/a") + R"("},
      {"type": 15, "refDelta": 0, "hex": ")" + valueHex("/b") + R"("},
      {"type": 15, "refDelta": 0, "hex": ")" + valueHex("/a") + R"("},
      {"type": 39, "refDelta": 0}]})";
  ConnectedSession c(R"({"rules": [)" + runs + R"(,
      {"code": 37, "path": "/empty", "action": "withhold", "pre": [
          {"type": 38, "refDelta": 0, "hex": "00000000"}, {"type": 39, "refDelta": 0}]},
      {"code": 37, "path": "/stray", "action": "withhold", "pre": [
          {"type": 38, "refDelta": 0, "hex": "01000000"}, {"type": 10, "refDelta": 0, "hex": "01000000"}]},
      {"code": 37, "path": "/refused", "action": "error", "status": 32768}]})");
  const auto nodes = c.session->getNodes("/runs", 0);
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[0]->paths, (std::vector<std::string>{"/A", "/a"})) << "paths compare in lower case";
  EXPECT_EQ(nodes[1]->paths, std::vector<std::string>{"/b"});
  EXPECT_EQ(nodes[2]->paths, std::vector<std::string>{"/a"});
  EXPECT_TRUE(c.session->getNodes("/empty", 0).empty());
  expectThrowWith<QMException>([&] { c.session->getNodes("/stray", 0); },
                               "Unexpected message from the data server while getting node data.");
  expectThrowWith<QMAPIServerException>([&] { c.session->getNodes("/refused", 0); },
                                        "QMAPIServerException with status code: 32768.");
}

// A node the model fails makes the get of the whole subtree throw and names that node in the log.
// Getting only the healthy node still works.
TEST(ConnectionNodes, FailedNodesFromTheModel) {
  RecordingFactory factory;
  ConnectedSession c(R"({"nodes": [{"path": "/qm/f/a", "kind": "integer", "valueType": 2, "value": 1},
                                   {"path": "/qm/f/b", "kind": "integer", "valueType": 2, "value": 1,
                                    "failStatus": 32780}]})");
  LogCapture log;
  EXPECT_THROW(c.session->getNodes("/qm/f", 0), QMException);
  EXPECT_EQ(log.count("Getting node '/qm/f/b' failed with error 32780."), 1u) << log.text();
  EXPECT_EQ(c.session->getNodes("/qm/f/a", 0).size(), 1u);
}

// Without a factory, getNodes fails before anything is written to the socket.
TEST(ConnectionNodes, NeedsANodeFactory) {
  ConnectedSession c;
  expectThrowWith<QMException>([&] { c.session->getNodes("/qm/test", 0); }, "No node factory is installed");
  EXPECT_TRUE(c.server->frames().empty());
}

// On a time-out, the client queues an abandon request (type 40) with the next ref, 2, but does not
// send it yet. The following update flushes it together with its own request, which takes ref 3.
TEST(ConnectionNodes, TimeoutAbandonsTheGet) {
  RecordingFactory factory;
  ConnectedSession c(R"({"rules": [{"code": 37, "action": "withhold"}]})");
  EXPECT_THROW(c.session->getNodes("/qm/test", 0), QMAPITimeoutException);
  EXPECT_EQ(c.server->frames().size(), 1u) << "the abandon request waits for the next flush";
  c.session->update();
  const auto frames = c.server->frames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[1].type, 40);
  EXPECT_EQ(frames[1].ref, 2);
  EXPECT_EQ(frames[1].payloadHex, "010000000100");
  EXPECT_EQ(frames[2].ref, 3);
}

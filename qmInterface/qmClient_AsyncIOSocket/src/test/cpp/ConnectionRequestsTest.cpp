// Node value requests against the fake data server: exact payloads from the server's
// request log (decoded there with Python's struct), results, and error replies.
#include "ConnectionState.h"

#include "ConnectedSession.h"
#include "QMClientException.h"
#include "TestSupport.h"

#include <cstring>
#include <functional>
#include <memory>

using namespace quelmar;
using quelmar::test::expectThrowWith;
using quelmar::test::LoggedFrame;

namespace {


using Connected = quelmar::test::ConnectedSession;

// These helpers turn the out-parameter getters into return values; the output starts at 0, so a
// getter that never writes it shows 0.
double getDouble(ConnectionState& s, const char* path) {
  double v = 0;
  s.getDoubleData(path, v);
  return v;
}

int64_t getInteger(ConnectionState& s, const char* path) {
  int64_t v = 0;
  s.getIntegerData(path, v);
  return v;
}

}  // namespace

// Each case is one call, checked against the last frame the server logged: its type, a ref that
// rises by one per request from 1, the hand-made payload, its length, a clean decode and one
// decoded field. Paths go out behind a 16-bit little-endian length: "0f00" is 15, the length of
// "/qm/test/double". SET_WAIT_DEVICE keeps the payload and only changes the type (8 to 20, 7 to
// 19, 48 to 49, 9 to 21).
TEST(ConnectionRequests, ExactPayloads) {
  using Mode = ConnectionState::SetValueMode_enum;
  struct Case {
    const char* name;
    std::function<void(ConnectionState&)> call;
    uint16_t type;
    const char* payload;     // hand-made hex
    const char* field;       // a field the server decoded, and its value
    const char* fieldValue;
  };
  const Case cases[] = {
      {"list", [](ConnectionState& s) { s.listNodes("/qm/test", 3); }, 2, "08002f716d2f7465737403000000", "flags",
       "3"},
      {"list legacy",
       [](ConnectionState& s) {
         // The legacy listing needs a buffer to fill. Only the request it sends is checked here,
         // so the size only has to be large enough for the fake server's reply.
         char buffer[1000];
         s.listNodesLegacy("/qm/test", buffer, sizeof(buffer), 3);
       },
       2, "08002f716d2f7465737403000000", "path", "/qm/test"},
      {"list JSON", [](ConnectionState& s) { s.listNodesJSON("/qm/test", 8); }, 35, "08002f716d2f7465737408000000",
       "flags", "8"},
      {"get double", [](ConnectionState& s) { getDouble(s, "/qm/test/double"); }, 4,
       "0f002f716d2f746573742f646f75626c65", "path", "/qm/test/double"},
      {"set double",
       [](ConnectionState& s) {
         double v = 1.5;
         s.setDoubleData("/qm/test/double", v, Mode::SET_WAIT);
       },
       8, "0f002f716d2f746573742f646f75626c65000000000000f83f", "value", "1.5"},
      {"set double, device's value",
       [](ConnectionState& s) {
         double v = 1.5;
         s.setDoubleData("/qm/test/double", v, Mode::SET_WAIT_DEVICE);
       },
       20, "0f002f716d2f746573742f646f75626c65000000000000f83f", "value", "1.5"},
      {"set integer",
       [](ConnectionState& s) {
         int64_t v = -2;
         s.setIntegerData("/qm/test/integer", v, Mode::SET_WAIT);
       },
       7, "10002f716d2f746573742f696e7465676572feffffffffffffff", "value", "-2"},
      {"set integer, device's value",
       [](ConnectionState& s) {
         int64_t v = -2;
         s.setIntegerData("/qm/test/integer", v, Mode::SET_WAIT_DEVICE);
       },
       19, "10002f716d2f746573742f696e7465676572feffffffffffffff", "value", "-2"},
      {"set complex", [](ConnectionState& s) { s.setComplexData("/qm/test/complex", Mode::SET_WAIT, 0.25, -4.0); }, 48,
       "10002f716d2f746573742f636f6d706c6578000000000000d03f00000000000010c0", "imag", "-4.0"},
      {"set complex, device's value",
       [](ConnectionState& s) { s.setComplexData("/qm/test/complex", Mode::SET_WAIT_DEVICE, 0.25, -4.0); }, 49,
       "10002f716d2f746573742f636f6d706c6578000000000000d03f00000000000010c0", "real", "0.25"},
      {"set bytes",
       [](ConnectionState& s) {
         uint8_t data[] = {'a', 'b', 'c'};
         uint32_t length = 3;
         // The length goes in by pointer next to the buffer size, so the set call can also report
         // a length back.
         s.setBinaryData("/qm/test/bytes", data, &length, sizeof(data), Mode::SET_WAIT);
       },
       9, "0e002f716d2f746573742f627974657303000000616263", "valueLength", "3"},
      {"set bytes, device's value",
       [](ConnectionState& s) {
         uint8_t data[] = {'a', 'b', 'c'};
         uint32_t length = 3;
         s.setBinaryData("/qm/test/bytes", data, &length, sizeof(data), Mode::SET_WAIT_DEVICE);
       },
       21, "0e002f716d2f746573742f627974657303000000616263", "value", "616263"},
      {"update", [](ConnectionState& s) { s.update(); }, 17, "", "request", "update"},
      {"connect device without parameters", [](ConnectionState& s) { s.connectDevice("dev2000", "1GbE", nullptr); },
       22, "0700646576323030300400314762450000", "interface", "1GbE"},
      {"connect device", [](ConnectionState& s) { s.connectDevice("dev2000", "USB", "x=1"); }, 22,
       "07006465763230303003005553420300783d31", "parameters", "x=1"},
      {"disconnect device", [](ConnectionState& s) { s.disconnectDevice("dev2000"); }, 24, "070064657632303030",
       "serial", "dev2000"},
  };
  // All cases share one session, so expectedRef carries on from case to case, and any extra frame
  // sent by a case would shift every later ref.
  Connected c;
  uint16_t expectedRef = 1;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    k.call(*c.session);
    const LoggedFrame f = c.last();
    EXPECT_EQ(f.type, k.type);
    EXPECT_EQ(f.ref, expectedRef++);
    EXPECT_EQ(f.payloadHex, k.payload);
    // The length covers a 12-byte header plus the payload bytes (hex digits / 2). For "get
    // double", 34 digits give 17 bytes and a length of 29. For "update", the empty payload gives
    // 12.
    EXPECT_EQ(f.length, 12 + std::strlen(k.payload) / 2);
    EXPECT_EQ(f.decodeError, "");
    EXPECT_EQ(f.decoded.get<std::string>(k.field, "<missing>"), k.fieldValue);
  }
  // Exactly one frame per case; "list legacy" and the device calls send nothing extra.
  EXPECT_EQ(c.server->frames().size(), sizeof(cases) / sizeof(cases[0]));
}

TEST(ConnectionRequests, GetResults) {
  Connected c;
  // Reads convert between node types: the double 2.7 read as an integer gives 2, and the integer
  // 42 read as a double gives 42.0. Paths match regardless of case, and the clock base is 60e6.
  EXPECT_EQ(getDouble(*c.session, "/qm/test/double"), 2.7);
  EXPECT_EQ(getInteger(*c.session, "/qm/test/double"), 2);
  EXPECT_EQ(getInteger(*c.session, "/qm/test/negdouble"), -2);
  EXPECT_EQ(getDouble(*c.session, "/qm/test/integer"), 42.0);
  EXPECT_EQ(getInteger(*c.session, "/QM/TEST/INTEGER"), 42);
  EXPECT_EQ(getDouble(*c.session, "/qm/clockbase"), 60e6);
  std::complex<double> z;
  c.session->getComplexData("/qm/test/complex", z);
  EXPECT_EQ(z, std::complex<double>(1.25, -0.5));

  uint8_t buffer[64];
  uint32_t length = 0;
  c.session->getBinaryData("/qm/test/bytes", buffer, &length, sizeof(buffer));
  // The length comes from the reply, not from a terminator, so the embedded zero byte survives: 11
  // bytes come back.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), length), std::string("hello\0world", 11));
  c.session->getBinaryData("/qm/test/string", buffer, &length, sizeof(buffer));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), length), "some text");

  // The demodulator record: timestamp 1000, x 0.5, y -0.25, ...
  uint8_t sample[64];
  // The record's first 8 bytes are the timestamp and the next 8 are x, copied out with memcpy
  // rather than read through a cast pointer.
  c.session->getSample("/dev1000/demods/0/sample", sample, sizeof(sample), 3);
  uint64_t timestamp = 0;
  double x = 0;
  std::memcpy(&timestamp, sample, 8);
  std::memcpy(&x, sample + 8, 8);
  EXPECT_EQ(timestamp, 1000u);
  EXPECT_EQ(x, 0.5);
}

TEST(ConnectionRequests, BinaryBufferLimit) {
  // A buffer of 10 bytes takes values of up to 8 bytes.
  Connected c(R"({"nodes": [{"path": "/qm/b8", "kind": "bytes", "valueType": 7, "hex": "0102030405060708"},
                            {"path": "/qm/b9", "kind": "bytes", "valueType": 38, "hex": "010203040506070809"}]})");
  uint8_t buffer[10] = {};
  uint32_t length = 0;
  c.session->getBinaryData("/qm/b8", buffer, &length, sizeof(buffer));
  EXPECT_EQ(length, 8u);
  EXPECT_EQ(buffer[7], 8);
  // After the refusal the length still reports the 9 bytes needed, so a caller can learn the size
  // it must provide.
  expectThrowWith<QMAPILengthException>([&] { c.session->getBinaryData("/qm/b9", buffer, &length, sizeof(buffer)); },
                                        "QMAPILengthException with status code: 32784. Provided Buffer is too small.");
  EXPECT_EQ(length, 9u);
  // A zero-sized buffer is refused even for the 8-byte value.
  expectThrowWith<QMAPILengthException>([&] { c.session->getBinaryData("/qm/b8", buffer, &length, 0); },
                                        "QMAPILengthException");
}

TEST(ConnectionRequests, ListResults) {
  Connected c(R"({"nodes": [{"path": "/qm/list/a", "kind": "integer", "valueType": 2, "value": 1},
                            {"path": "/qm/list/b", "kind": "integer", "valueType": 2, "value": 2}]})");
  // The fake server answers with upper-case paths, and a pattern with no match gives an empty
  // vector rather than an error.
  EXPECT_EQ(c.session->listNodes("/qm/list", 0), (std::vector<std::string>{"/QM/LIST/A", "/QM/LIST/B"}));
  EXPECT_TRUE(c.session->listNodes("/qm/none", 0).empty());
  // The text "/QM/LIST/A\n/QM/LIST/B" needs 22 bytes with its terminator.
  char buffer[22];
  c.session->listNodesLegacy("/qm/list", buffer, sizeof(buffer), 0);
  EXPECT_STREQ(buffer, "/QM/LIST/A\n/QM/LIST/B");
  // 21 bytes leave no room for the terminator, so the legacy listing throws instead of cutting the
  // text.
  expectThrowWith<QMAPILengthException>([&] { c.session->listNodesLegacy("/qm/list", buffer, 21, 0); },
                                        "QMAPILengthException");
  const std::string json = c.session->listNodesJSON("/qm/list/a", 0);
  EXPECT_EQ(json.front(), '{');
  EXPECT_NE(json.find("\"/QM/LIST/A\""), std::string::npos);
  // The JSON text is returned without the reply's terminating zero byte.
  EXPECT_EQ(json.find('\0'), std::string::npos);
}

// The reply "/a\n/b\n" plus its zero byte is 7 bytes, and the legacy buffer must hold all 7 even
// though the result "/a\n/b" needs only 6. That is why a buffer of 6 still throws.
TEST(ConnectionRequests, ListTextsWithLineEnds) {
  // A list reply whose text ends in a line feed: legacy listing drops it.
  Connected c(R"({"rules": [{"code": 2, "action": "frame", "type": 3, "hex": "2f610a2f620a00"}]})");
  char buffer[7];  // one byte more than the text "/a\n/b\n"
  c.session->listNodesLegacy("/x", buffer, sizeof(buffer), 0);
  EXPECT_STREQ(buffer, "/a\n/b");
  EXPECT_THROW(c.session->listNodesLegacy("/x", buffer, 6, 0), QMAPILengthException);
  // listNodes splits the text at line feeds and keeps no empty entry for the final line feed.
  EXPECT_EQ(c.session->listNodes("/x", 0), (std::vector<std::string>{"/a", "/b"}));
}

// listNodes and listNodesLegacy refuse a comma on the client, so the server logs no frame.
// listNodesJSON sends the path unchanged.
TEST(ConnectionRequests, CommaInListPathSendsNothing) {
  Connected c;
  expectThrowWith<QMAPIException>([&] { c.session->listNodes("/qm/a,/qm/b", 0); },
                                  "Multiple path expressions are not allowed in listNodes().");
  char buffer[16];
  EXPECT_THROW(c.session->listNodesLegacy("/qm/a,/qm/b", buffer, sizeof(buffer), 0), QMAPIException);
  EXPECT_TRUE(c.server->frames().empty());
  c.session->listNodesJSON("/qm/a,/qm/b", 0);  // no check: the server sees the path
  EXPECT_EQ(c.last().decoded.get<std::string>("path"), "/qm/a,/qm/b");
}

// With SET_WAIT_DEVICE, the value the server replies with is written back into the caller's
// variable: 9 becomes 6 and 3.0 becomes 1.0. With SET_WAIT the variable keeps 3.0, although the
// node now holds 1.0.
TEST(ConnectionRequests, DeviceValueIsWrittenBack) {
  using Mode = ConnectionState::SetValueMode_enum;
  Connected c;
  int64_t level = 9;
  c.session->setIntegerData("/qm/debug/level", level, Mode::SET_WAIT_DEVICE);
  EXPECT_EQ(level, 6) << "the server clamps to 0..6";
  double amplitude = 3.0;
  c.session->setDoubleData("/dev1000/sigouts/0/amplitudes/0", amplitude, Mode::SET_WAIT_DEVICE);
  EXPECT_EQ(amplitude, 1.0);
  double unchanged = 3.0;
  c.session->setDoubleData("/dev1000/sigouts/0/amplitudes/0", unchanged, Mode::SET_WAIT);
  EXPECT_EQ(unchanged, 3.0);
  EXPECT_EQ(getDouble(*c.session, "/dev1000/sigouts/0/amplitudes/0"), 1.0);
}

// Wildcard sets accept one reply value per matched node without raising the single-value error. A
// wildcard get that matches two nodes throws not-found (16387) instead of returning one of them.
TEST(ConnectionRequests, WildcardSetsExpectOneValuePerNode) {
  using Mode = ConnectionState::SetValueMode_enum;
  Connected c(R"({"nodes": [{"path": "/qm/multi/a", "kind": "double", "valueType": 1, "value": 0},
                            {"path": "/qm/multi/b", "kind": "double", "valueType": 1, "value": 0}]})");
  double v = 4.5;
  c.session->setDoubleData("/qm/multi/*", v, Mode::SET_WAIT);
  uint8_t bytes[] = {1, 2};
  uint32_t length = 2;
  c.session->setBinaryData("/qm/test/*ytes", bytes, &length, sizeof(bytes), Mode::SET_WAIT);
  EXPECT_EQ(getDouble(*c.session, "/qm/multi/a"), 4.5);
  EXPECT_EQ(getDouble(*c.session, "/qm/multi/b"), 4.5);
  // A get that names two nodes is not a get of one value.
  expectThrowWith<QMAPINotFoundException>([&] { getDouble(*c.session, "/qm/multi/*"); },
                                          "QMAPINotFoundException with status code: 16387");
  c.session->update();  // the session stays usable
}

// Read-only and unsupported sets come back with the server's status and text. Not-found errors
// carry the path as extended information, which the two gets of "/qm/missing" check piece by
// piece. The refused set left the read-only node at 1.0.
TEST(ConnectionRequests, ErrorReplies) {
  using Mode = ConnectionState::SetValueMode_enum;
  Connected c;
  double one = 1.0;
  expectThrowWith<QMAPIServerException>(
      [&] { c.session->setDoubleData("/qm/test/readonly", one, Mode::SET_WAIT); },
      "QMAPIServerException with status code: 32787. Attempt to set a read-only node.");
  uint8_t data[] = {1};
  uint32_t length = 1;
  expectThrowWith<QMAPIServerException>(
      [&] { c.session->setBinaryData("/qm/about/version", data, &length, 1, Mode::SET_WAIT); },
      "QMAPIServerException with status code: 32787. Attempt to set a read-only node.");
  expectThrowWith<QMAPIServerException>(
      [&] { c.session->setComplexData("/qm/test/double", Mode::SET_WAIT, 1, 2); },
      "QMAPIServerException with status code: 32796. Command or provided arguments combination is not supported");
  expectThrowWith<QMAPINotFoundException>(
      [&] { getDouble(*c.session, "/qm/missing"); },
      "QMAPINotFoundException with status code: 16387 - ");
  expectThrowWith<QMAPINotFoundException>([&] { getDouble(*c.session, "/qm/missing"); },
                                          "Extended information: Path '/qm/missing'.");
  expectThrowWith<QMAPINotFoundException>(
      [&] { c.session->setDoubleData("/qm/missing", one, Mode::SET_WAIT); }, "Path '/qm/missing'.");
  expectThrowWith<QMAPINotFoundException>(
      [&] { c.session->setBinaryData("/qm/missing", data, &length, 1, Mode::SET_WAIT); }, "Path '/qm/missing'.");
  EXPECT_EQ(getDouble(*c.session, "/qm/test/readonly"), 1.0);
}

// Each getter checks the value type of the reply, with its own message for a double read as
// complex, as bytes, or bytes and complex read as a double. The getSample call that passes 5
// instead of 3 gets a not-found error naming the path.
TEST(ConnectionRequests, WrongValueTypes) {
  Connected c;
  std::complex<double> z;
  expectThrowWith<QMException>([&] { c.session->getComplexData("/qm/test/double", z); },
                               "Illegal data type during processing of complex get command data. Complex data is only "
                               "supported for complex node types.");
  uint8_t buffer[16];
  uint32_t length = 0;
  expectThrowWith<QMException>([&] { c.session->getBinaryData("/qm/test/double", buffer, &length, 16); },
                               "Illegal data type of reply of binary get command.");
  expectThrowWith<QMException>([&] { getDouble(*c.session, "/qm/test/bytes"); },
                               "Illegal data type during processing of get command data.");
  expectThrowWith<QMException>([&] { getDouble(*c.session, "/qm/test/complex"); },
                               "Illegal data type during processing of get command data.");
  uint8_t sample[64];
  expectThrowWith<QMAPINotFoundException>(
      [&] { c.session->getSample("/dev1000/demods/0/sample", sample, sizeof(sample), 5); },
      "Path '/dev1000/demods/0/sample'.");
}

// The "withhold" rules replace the normal reply with the listed frames, so each set gets a status
// frame and then a value message with a wrong type, count or length. Gets of count-2 nodes, binary
// sets of the wrong type or count, and numeric sets of the wrong type or count each have their own
// message. A binary reply with a bad length gives QMAPIInternalException with status 32783.
TEST(ConnectionRequests, RepliesThatMakeNoSense) {
  // Node value messages with counts and types a get or set must refuse.
  Connected c(R"({"nodes": [
      {"path": "/qm/two", "kind": "raw", "valueType": 1, "hex": "00000000000000000000000000000000", "count": 2},
      {"path": "/qm/twobytes", "kind": "raw", "valueType": 7, "hex": "0100000041", "count": 2},
      {"path": "/qm/twocomplex", "kind": "raw", "valueType": 34, "hex": "", "count": 2}],
    "rules": [
      {"code": 8, "path": "/qm/badtype", "action": "withhold", "pre": [
          {"type": 10, "refDelta": 0, "hex": "01000000"},
          {"type": 15, "refDelta": 0, "hex": "0700010000000000"}]},
      {"code": 8, "path": "/qm/badcount", "action": "withhold", "pre": [
          {"type": 10, "refDelta": 0, "hex": "01000000"},
          {"type": 15, "refDelta": 0, "hex": "0100020000000000"}]},
      {"code": 9, "path": "/qm/badlength", "action": "withhold", "pre": [
          {"type": 10, "refDelta": 0, "hex": "01000000"},
          {"type": 15, "refDelta": 0, "hex": "02000100000000006300000000000000"}]},
      {"code": 9, "path": "/qm/badbintype", "action": "withhold", "pre": [
          {"type": 10, "refDelta": 0, "hex": "01000000"},
          {"type": 15, "refDelta": 0, "hex": "01000100000000000300000000000000"}]},
      {"code": 9, "path": "/qm/badbincount", "action": "withhold", "pre": [
          {"type": 10, "refDelta": 0, "hex": "01000000"},
          {"type": 15, "refDelta": 0, "hex": "02000300000000000300000000000000"}]}]})");
  using Mode = ConnectionState::SetValueMode_enum;
  expectThrowWith<QMException>([&] { getDouble(*c.session, "/qm/two"); },
                               "A get command should only return a single value.");
  uint8_t buffer[16];
  uint32_t length = 0;
  expectThrowWith<QMException>([&] { c.session->getBinaryData("/qm/twobytes", buffer, &length, 16); },
                               "The binary get command should only return a single value.");
  std::complex<double> z;
  expectThrowWith<QMException>([&] { c.session->getComplexData("/qm/twocomplex", z); },
                               "A get command should only return a single value.");
  double v = 1;
  expectThrowWith<QMException>([&] { c.session->setDoubleData("/qm/badtype", v, Mode::SET_WAIT); },
                               "Illegal data type in numeric reply during processing of set command.");
  expectThrowWith<QMException>([&] { c.session->setDoubleData("/qm/badcount", v, Mode::SET_WAIT); },
                               "A set command should only return a single value as reply.");
  uint8_t data[3] = {1, 2, 3};
  length = 3;
  expectThrowWith<QMException>([&] { c.session->setBinaryData("/qm/badbintype", data, &length, 3, Mode::SET_WAIT); },
                               "Illegal data type of reply of the binary set command.");
  expectThrowWith<QMException>([&] { c.session->setBinaryData("/qm/badbincount", data, &length, 3, Mode::SET_WAIT); },
                               "The binary set command should only return a single value.");
  expectThrowWith<QMAPIInternalException>(
      [&] { c.session->setBinaryData("/qm/badlength", data, &length, 3, Mode::SET_WAIT); },
      "QMAPIInternalException with status code: 32783. Command failed on the server.");
}

// The server connection against the fake data server: connecting, reads and writes
// with their limits, transactions, time bases, tagged requests, usage events and the
// program upload.
#include "ConnectionTestSupport.h"
#include "QMClientException.h"
#include "SampleRecords.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace quelmar {
namespace {

using test::ServerConnection;
using test::serverWith;

// Covers three ways to fail connecting: a legacy server when level 6 is asked for, a peer that
// greets like another protocol, and a port where nothing listens.
TEST(CoreConnection, ConnectErrorTexts) {
  test::FakeServer legacy(serverWith("", "old", 34346));
  CoreConnection wrongLevel("127.0.0.1", legacy.port(), QM_API_V6);
  // Against the legacy server the connection reports level 1 even though level 6 was requested.
  EXPECT_EQ(wrongLevel.getConnectionAPILevel(), 1);
  test::expectThrowWith<QMAPIException>(
      [&] { wrongLevel.connect(); },
      "Unsupported API level for specified server on host '127.0.0.1' and port " + std::to_string(legacy.port()) +
          ". Make sure that the selected API level 6 is supported.");

  test::FakeServer notAServer(serverWith(R"({"hello": "SSH-2.0-OpenSSH"})"));
  CoreConnection stranger("127.0.0.1", notAServer.port(), QM_API_V6);
  try {
    stranger.connect();
    FAIL() << "connected to a peer that is no data server";
  } catch (const QMAPIException& e) {
    EXPECT_EQ(std::string(e.what()), "Could not connect to a Quelmar data server on host '127.0.0.1' and port " +
                                          std::to_string(notAServer.port()) +
                                          ". Make sure that the server is running, host / port names are correct"
                                          ", API / DataServer versions match.");
    // The code is 0x8000. The thrown object is a QMAPIException and not the session's
    // QMClientException, so callers see a single exception kind.
    EXPECT_EQ(e.code(), 0x8000);
    EXPECT_EQ(dynamic_cast<const QMClientException*>(&e), nullptr);  // the session's exception is not passed on
  }
  // With nothing listening, the message ends after the port, without the hint sentence.
  const uint16_t nobody = test::unusedPort();
  CoreConnection refused("127.0.0.1", nobody, QM_API_V6);
  test::expectThrowWith<QMAPIException>([&] { refused.connect(); },
                                        "Could not connect to a Quelmar data server on host '127.0.0.1' and port " +
                                            std::to_string(nobody) + ".");
  // After a failed connect both disconnects are harmless.
  stranger.disconnect();
  // A second disconnect on a connection that never connected must not throw.
  stranger.disconnect();
}

// ServerConnection is already connected, so another connect keeps the same session and the server
// counts one connection. Only after disconnect does connect open a second one.
TEST(CoreConnection, ConnectTwiceKeepsTheSession) {
  ServerConnection s;
  s.connection->connect();
  EXPECT_EQ(s.server->connections(), 1);
  EXPECT_EQ(s.connection->getConnectionAPILevel(), 6);
  s.connection->disconnect();
  s.connection->connect();
  EXPECT_EQ(s.server->connections(), 2);
}

// Without connect, update and the device commands neither throw nor open a connection. sync throws
// QMAPIConnectionException because it needs a session.
TEST(CoreConnection, DeviceCommandsBeforeConnectDoNothing) {
  test::FakeServer server;
  CoreConnection connection("127.0.0.1", server.port(), QM_API_V6);
  connection.update();
  connection.connectDevice("dev2000", "1GbE", "");
  connection.disconnectDevice("dev2000");
  EXPECT_EQ(server.connections(), 0);
  EXPECT_THROW(connection.sync(), QMAPIConnectionException);
}

TEST(CoreConnection, ReadsOfEveryKind) {
  ServerConnection s;
  CoreConnection& c = *s.connection;
  EXPECT_DOUBLE_EQ(c.getDouble("/qm/test/double"), 2.7);
  EXPECT_EQ(c.getInt("/qm/test/integer"), 42);
  EXPECT_EQ(c.getComplex("/qm/test/complex"), std::complex<double>(1.25, -0.5));
  std::vector<uint8_t> bytes;
  c.getByte("/qm/test/bytes", bytes);
  // The length 11 keeps the embedded zero byte in the expected string.
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string("hello\0world", 11));
  std::string text;
  c.getString("/qm/test/bytes", text);
  EXPECT_EQ(text, "hello");  // cut at the zero byte
  c.getString("/qm/test/string", text);
  EXPECT_EQ(text, "some text");
  const qmDemodSample sample = c.getSample("/dev1000/demods/0/sample");
  EXPECT_EQ(sample.timestamp, 1000u);
  EXPECT_DOUBLE_EQ(sample.x, 0.5);
  EXPECT_DOUBLE_EQ(sample.y, -0.25);
  EXPECT_EQ(c.listNodes("/dev1000/demods/0", 0).size(), 3u);
  // The JSON listing spells paths in upper case.
  EXPECT_NE(c.listNodesJSON("/dev1000/demods/0/rate", 0).find("/DEV1000/DEMODS/0/RATE"), std::string::npos);
  EXPECT_THROW(c.getDouble("/qm/nosuch"), QMAPINotFoundException);
}

TEST(CoreConnection, SampleReads) {
  // The raw DIO value is an 8-byte timestamp, 4 bytes of bits and 4 more bytes. The AuxIn value is
  // a timestamp followed by two doubles.
  const std::string dio = test::hexLittleEndian(77, 8) + test::hexLittleEndian(0x12345678, 4) + "ffffffff";
  const std::string auxin = test::hexLittleEndian(5, 8) + test::hexDouble(1.5) + test::hexDouble(-2.5);
  ServerConnection s(serverWith(R"({"nodes": [
      {"path": "/dev1000/dios/0/input", "kind": "raw", "valueType": 6, "hex": ")" + dio + R"("},
      {"path": "/dev1000/auxins/0/sample", "kind": "raw", "valueType": 5, "hex": ")" + auxin + R"("}]})"));
  const qmDioSample d = s.connection->getDIO("/dev1000/dios/0/input");
  EXPECT_EQ(d.timestamp, 77u);
  EXPECT_EQ(d.bits, 0x12345678u);
  const qmAuxInSample a = s.connection->getAuxInSample("/dev1000/auxins/0/sample");
  EXPECT_EQ(a.timestamp, 5u);
  EXPECT_DOUBLE_EQ(a.ch0, 1.5);
  EXPECT_DOUBLE_EQ(a.ch1, -2.5);
}

TEST(CoreConnection, SetsOfEveryKind) {
  ServerConnection s;
  CoreConnection& c = *s.connection;
  c.setDouble("/qm/test/double", 0.25);
  EXPECT_DOUBLE_EQ(s.requests("setDouble").back().decoded.get<double>("value"), 0.25);
  c.setInt("/qm/test/integer", -7);
  EXPECT_EQ(s.requests("setInteger").back().decoded.get<int64_t>("value"), -7);
  c.setComplex("/qm/test/complex", 1.5, -2.5);
  EXPECT_DOUBLE_EQ(s.requests("setComplex").back().decoded.get<double>("imag"), -2.5);
  // syncSetDouble returns the value the server applied. The fake applies 14e6 for a request of
  // 1e9, and 1 for an integer of 5.
  EXPECT_DOUBLE_EQ(c.syncSetDouble("/dev1000/demods/0/rate", 1e9), 14e6);  // the applied value
  EXPECT_EQ(c.syncSetInt("/dev1000/sigouts/0/on", 5), 1);
  c.asyncSetInt("/qm/test/integer", 9);
  c.asyncSetDouble("/qm/test/double", 9.5);
  c.asyncSetString("/qm/test/bytes", "async");
  // sync returns only after the server has handled the earlier asynchronous sets, so the gets
  // below see them.
  c.sync();
  EXPECT_EQ(c.getInt("/qm/test/integer"), 9);
  EXPECT_DOUBLE_EQ(c.getDouble("/qm/test/double"), 9.5);
  c.setByte("/qm/test/bytes", {});
  const auto empty = s.requests("setBytes").back();
  // An empty byte set still sends a request, with length 0.
  EXPECT_EQ(empty.decoded.get<uint32_t>("valueLength"), 0u);
  c.setString("/qm/test/bytes", "it's");
  EXPECT_EQ(s.requests("setBytes").back().decoded.get<std::string>("value"), test::hexOf("it's"));
  const double values[3] = {1, 2, 3};
  c.setVector("/qm/test/bytes", values, 5, 3);
  EXPECT_FALSE(s.requests("setVectorChunk").empty());
}

// syncSetString accepts at most 65536 bytes. One byte more throws QMAPILengthException before any
// frame is sent. Plain setString is limited only by its 32-bit length field.
TEST(CoreConnection, ByteLimits) {
  ServerConnection s;
  CoreConnection& c = *s.connection;
  std::string exact(65536, 'a');
  c.syncSetString("/qm/test/bytes", exact);
  EXPECT_EQ(s.requests("setBytesApplied").back().decoded.get<uint32_t>("valueLength"), 65536u);
  std::string tooLong(65537, 'b');
  const std::size_t before = s.server->frames().size();
  test::expectThrowWith<QMAPILengthException>([&] { c.syncSetString("/qm/test/bytes", tooLong); }, "");
  EXPECT_EQ(s.server->frames().size(), before);  // nothing sent
  c.setString("/qm/test/bytes", tooLong);  // only the 32-bit limit applies here
  EXPECT_EQ(s.requests("setBytes").back().decoded.get<uint32_t>("valueLength"), 65537u);
}

// Time bases are cached per root as written. /dev1000/ reads its timebase node once for two paths.
// /qm/, /session/ and /QM/ each read /qm/clockbase once, which gives 3, while /qm/x reuses the
// /qm/ entry. /DEV1000/ is its own entry. A path without a leading slash, or with a root that is
// not a device or server root, throws.
TEST(CoreConnection, TimeBaseReadOncePerRoot) {
  ServerConnection s;
  CoreConnection& c = *s.connection;
  EXPECT_DOUBLE_EQ(c.getTimeBase("/dev1000/demods/0/sample"), 1.0 / 60e6);
  EXPECT_DOUBLE_EQ(c.getTimeBase("/dev1000/auxins/0/sample"), 1.0 / 60e6);
  EXPECT_EQ(s.requests("get", "/dev1000/system/properties/timebase").size(), 1u);
  EXPECT_DOUBLE_EQ(c.getTimeBase("/qm/about/revision"), 1.0 / 60e6);
  EXPECT_DOUBLE_EQ(c.getTimeBase("/session/anything"), 1.0 / 60e6);
  EXPECT_DOUBLE_EQ(c.getTimeBase("/QM/CLOCKBASE"), 1.0 / 60e6);  // any letter case is the server root
  c.getTimeBase("/qm/x");
  EXPECT_EQ(s.requests("get", "/qm/clockbase").size(), 3u);  // /qm/, /session/ and /QM/
  c.getTimeBase("/DEV1000/demods/0/sample");  // cached apart from /dev1000/
  EXPECT_EQ(s.requests("get", "/DEV1000/system/properties/timebase").size(), 1u);
  for (const char* bad : {"dev1234/demods/0/sample", "/abc/x", "/dev/x"}) {
    test::expectThrowWith<QMAPIException>([&] { c.getTimeBase(bad); },
                                          std::string("Could not extract base path from '") + bad + "'.");
  }
}

// On a current server the transaction is two transaction requests, close 0 at begin and close 1 at
// end, with the sets between them applied.
TEST(CoreConnection, TransactionsOnCurrentServer) {
  ServerConnection s;
  CoreConnection& c = *s.connection;
  c.beginTransaction();
  c.transactionalSetInt("/qm/test/integer", 3);
  c.transactionalSetDouble("/qm/test/double", 4.5);
  c.transactionalSetComplex("/qm/test/complex", 1, 1);
  c.transactionalSetByte("/qm/test/bytes", {'x'});
  c.endTransaction();
  const auto transactions = s.requests("transaction");
  ASSERT_EQ(transactions.size(), 2u);
  EXPECT_EQ(transactions[0].decoded.get<int>("close"), 0);
  EXPECT_EQ(transactions[1].decoded.get<int>("close"), 1);
  EXPECT_EQ(c.getInt("/qm/test/integer"), 3);
  EXPECT_DOUBLE_EQ(c.getDouble("/qm/test/double"), 4.5);
}

// A revision below 63300 gets no transaction requests: each transactional set goes out as a plain
// set and is logged as a plain set line.
TEST(CoreConnection, TransactionsFallBackOnOlderServer) {
  ServerConnection s(serverWith("", "new", 63000));
  CoreConnection& c = *s.connection;
  const std::string log = test::tempHome() + "/fallback.log";
  c.logOn(LOG_ALL, log);
  c.beginTransaction();
  c.transactionalSetInt("/qm/test/integer", 3);
  c.endTransaction();
  c.logOff();
  EXPECT_TRUE(s.requests("transaction").empty());
  EXPECT_EQ(s.requests("setInteger").size(), 1u);
  const std::string text = test::readTextFile(log);
  // Skipping to just after the first blank line drops the preamble.
  EXPECT_EQ(text.substr(text.find("\n\n") + 2), "set /qm/test/integer 3\n");
}

// Asynchronous gets are tagged from 1 upward and tracked until their replies arrive. The sync
// makes sure the server has read both requests before they are inspected. A legacy server falls
// back to synchronous getAsPollData and tracks nothing.
TEST(CoreConnection, AsyncGetAsEventTagsAndTracking) {
  ServerConnection s;
  s.connection->asyncGetAsEvent("/dev1000/demods/0/rate");
  s.connection->asyncGetAsEvent("/dev1000/demods/0/rate");
  s.connection->sync();  // the server has read both requests once it answers this
  const auto sent = s.requests("getAsPollDataAsync");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].decoded.get<uint32_t>("tag"), 1u);
  EXPECT_EQ(sent[1].decoded.get<uint32_t>("tag"), 2u);
  EXPECT_EQ(s.connection->asyncRequests().size(), 2u);

  ServerConnection legacy(serverWith("", "old", 34346), QM_API_V1);
  legacy.connection->asyncGetAsEvent("/dev1000/demods/0/rate");
  EXPECT_EQ(legacy.requests("getAsPollData").size(), 1u);
  EXPECT_TRUE(legacy.connection->asyncRequests().empty());
}

// The first usage event probes for the usage-event node with listNodes, and later events reuse the
// result. Every event is written with setBytes and never appears in the command log, not even as a
// preamble.
TEST(CoreConnection, UsageEventsProbeOnceAndStayOutOfTheLog) {
  ServerConnection s;
  const std::string log = test::tempHome() + "/usage.log";
  s.connection->logOn(LOG_ALL, log);
  const std::string record = "{\"lq-dev3000.local\": {\"Python\": {\"connect\": \"open\"}}}";
  s.connection->sendUsageEvent(record);
  s.connection->sendUsageEvent("second");
  s.connection->logOff();
  EXPECT_EQ(s.requests("listNodes", "/QM/RAW/SYSTEM/USAGEEVENT").size(), 1u);
  const auto writes = s.requests("setBytes", "/QM/RAW/SYSTEM/USAGEEVENT");
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].decoded.get<std::string>("value"), test::hexOf(record));
  EXPECT_EQ(test::readTextFile(log), "");

  // This listing reply answers with a frame of type 3, so the node counts as absent. Events are
  // then dropped without writing, and the probe is not repeated.
  ServerConnection absent(serverWith(
      R"({"rules": [{"code": 2, "path": "/QM/RAW/SYSTEM/USAGEEVENT", "action": "frame", "type": 3, "hex": "00"}]})"));
  absent.connection->sendUsageEvent("x");
  absent.connection->sendUsageEvent("y");
  EXPECT_EQ(absent.requests("listNodes").size(), 1u);
  EXPECT_TRUE(absent.requests("setBytes").empty());
}

class ProgramUpload : public ::testing::Test {
 protected:
  // The program node holds the raw integer 100, which is the available RAM size in bytes.
  ProgramUpload()
      : s(serverWith(R"({"nodes": [{"path": "/dev1000/cpus/0/program", "kind": "raw", "valueType": 2,
                                    "hex": ")" + test::hexLittleEndian(100, 8) + R"("}]})")) {}
  std::string memFile(const std::string& name, const std::string& text) {
    const std::string path = test::tempHome() + "/" + name;
    std::ofstream(path) << text;
    return path;
  }
  ServerConnection s;
};

TEST_F(ProgramUpload, WritesTheImageUpToItsExtent) {
  // "@10 AB" places 0xAB at hex address 0x10, which is offset 16. The image is 16 zero bytes plus
  // one byte, 17 bytes up to its extent, so its hex is 32 zeros followed by ab. The comment line
  // adds nothing.
  s.connection->programRT("dev1000", memFile("ok.mem", "// program\n@10 AB\n"));
  const auto writes = s.requests("setBytes", "/dev1000/cpus/0/program");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].decoded.get<std::string>("value"), std::string(32, '0') + "ab");
  EXPECT_EQ(s.requests("get", "/dev1000/cpus/0/program").size(), 1u);
}

TEST_F(ProgramUpload, Failures) {
  // @64 is offset 100, so one byte there needs 101 bytes, one more than the RAM size of 100.
  test::expectThrowWith<QMException>([&] { s.connection->programRT("dev1000", memFile("big.mem", "@64 00\n")); },
                                     "Program is too large. Available RAM size 100bytes, needed 101bytes.");
  const std::string missing = test::tempHome() + "/missing.mem";
  test::expectThrowWith<QMException>([&] { s.connection->programRT("dev1000", missing); },
                                     "Can't read mem file " + missing + ". IO error. No such file or directory.");
  test::expectThrowWith<QMException>([&] { s.connection->programRT("dev1000", memFile("bad.mem", "G\n")); },
                                     "Syntax error in file.");
  // An address of FFFF is refused as too long before the RAM size is asked for.
  test::expectThrowWith<QMException>([&] { s.connection->programRT("dev1000", memFile("long.mem", "@FFFF 00\n")); },
                                     "Too long file.");
  EXPECT_TRUE(s.requests("setBytes").empty());
  // Only the oversized program got as far as reading the size. The other failures happen while the
  // file is read, and nothing is ever written.
  EXPECT_EQ(s.requests("get").size(), 1u);  // only the oversized program asked for the size
}

}  // namespace
}  // namespace quelmar

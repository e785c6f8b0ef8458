// Connecting against the fake data server: protocol lines, revisions, acknowledgement.
#include "ConnectionState.h"

#include "FakeServer.h"
#include "LogCapture.h"
#include "QMClientException.h"
#include "TestSupport.h"

#include <atomic>
#include <chrono>

using namespace quelmar;
using quelmar::test::expectThrowWith;
using quelmar::test::FakeServer;
using quelmar::test::FakeServerOptions;

namespace {

// Holds the four yes/no answers and the API level read from a connection state at one moment, so
// one snapshot can be compared field by field.
struct Flags {
  bool connected, legacy, transactions, highLevelGet;
  QMAPIVersion_enum level;
};

// The level starts at QM_API_V0 and the not-connected check expects QM_API_V1, so a passing check
// shows that getApiLevel wrote the level and did not leave it untouched.
Flags flagsOf(ConnectionState& c) {
  QMAPIVersion_enum level = QM_API_V0;
  c.getApiLevel(level);
  return {c.isConnected(), c.isLegacyServer(), c.supportsTransactions(), c.supportsHighLevelGet(), level};
}

// The state every failed or closed connection must return to: all four flags false and the level
// back at QM_API_V1. The tests call this after each refused connect to show that nothing from a
// half-made session is left behind.
void expectNotConnected(ConnectionState& c) {
  const Flags f = flagsOf(c);
  EXPECT_FALSE(f.connected);
  EXPECT_FALSE(f.legacy);
  EXPECT_FALSE(f.transactions);
  EXPECT_FALSE(f.highLevelGet);
  EXPECT_EQ(f.level, QM_API_V1);
}

}  // namespace

// A freshly created connection state already reports the disconnected shape, before any connect
// call.
TEST(ConnectionHandshake, NewObjectIsNotConnected) {
  auto c = createConnectionState();
  expectNotConnected(*c);
}

// Each row is the one protocol line the server must receive for a server kind and a requested
// level. Old servers get "proto bin 0" for V0 and a bare "proto bin" for V1. New servers always
// get the revision r64471, and "v4" is added for V4, V5 and V6 alike. The requested level is
// reported back unchanged, and only "old" servers count as legacy.
TEST(ConnectionHandshake, ProtocolLinePerKindAndLevel) {
  struct Case {
    const char* kind;
    QMAPIVersion_enum level;
    const char* line;
  };
  const Case cases[] = {
      {"old", QM_API_V0, "proto bin 0\n"},          {"old", QM_API_V1, "proto bin\n"},
      {"new", QM_API_V0, "proto bin r64471\n"},     {"new", QM_API_V1, "proto bin r64471\n"},
      {"new", QM_API_V4, "proto bin v4 r64471\n"}, {"new", QM_API_V5, "proto bin v4 r64471\n"},
      {"new", QM_API_V6, "proto bin v4 r64471\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " level " + std::to_string(c.level));
    FakeServerOptions options;
    options.kind = c.kind;
    FakeServer server(options);
    auto session = createConnectionState();
    session->connect("127.0.0.1", server.port(), c.level);
    const Flags f = flagsOf(*session);
    EXPECT_TRUE(f.connected);
    EXPECT_EQ(f.level, c.level);
    EXPECT_EQ(f.legacy, std::string(c.kind) == "old");
    // The vector holds exactly one line, so a second protocol line on the same connection would
    // fail this check.
    EXPECT_EQ(server.protocolLines(), std::vector<std::string>{c.line});
  }
}

// Levels 2, 3, 7 and -1 must be refused before any socket is opened, which the zero connection
// count at the end proves; -1 reaches the enum only through the cast.
TEST(ConnectionHandshake, LevelsRefusedBeforeAnyNetworkActivity) {
  FakeServer server;
  auto session = createConnectionState();
  for (int level : {2, 3, 7, -1}) {
    SCOPED_TRACE(level);
    expectThrowWith<QMAPILevelException>(
        [&] { session->connect("127.0.0.1", server.port(), static_cast<QMAPIVersion_enum>(level)); },
        "QMAPILevelException with status code: 32780. Connection invalid.");
  }
  expectNotConnected(*session);
  EXPECT_EQ(server.connections(), 0);
}

// Revision 40000 is above the old-server minimum of 34346, so the refusal of V4 comes from the
// level alone. It happens after the hello is read but before any protocol line goes out.
TEST(ConnectionHandshake, OldServerRefusesHighLevelsAfterHello) {
  FakeServerOptions options;
  options.kind = "old";
  options.revision = 40000;
  FakeServer server(options);
  auto session = createConnectionState();
  expectThrowWith<QMAPILevelException>([&] { session->connect("127.0.0.1", server.port(), QM_API_V4); },
                                       "QMAPILevelException");
  expectNotConnected(*session);
  EXPECT_TRUE(server.protocolLines().empty());
}

// New servers are accepted from revision 27000 and old ones from 34346. Transactions and
// high-level get come only with new servers from 63300 on. For example, new 63299 connects without
// transactions and new 63300 connects with them.
TEST(ConnectionHandshake, RevisionLimits) {
  struct Case {
    const char* kind;
    uint32_t revision;
    bool accepted, transactions;
  };
  const Case cases[] = {
      {"new", 26999, false, false}, {"new", 27000, true, false}, {"new", 63299, true, false},
      {"new", 63300, true, true},   {"new", 64471, true, true},  {"old", 34345, false, false},
      {"old", 34346, true, false},  {"old", 99999, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.revision));
    FakeServerOptions options;
    options.kind = c.kind;
    options.revision = c.revision;
    FakeServer server(options);
    auto session = createConnectionState();
    quelmar::test::LogCapture log;
    if (!c.accepted) {
      const std::string minimum = std::string(c.kind) == "new" ? "27000" : "34346";
      // Counting before the connect makes sure the count of 1 checked later comes from this
      // refused connect alone.
      EXPECT_EQ(log.count("Data Server revision " + std::to_string(c.revision) + " is below minimum " + minimum +
                          " required by API r64471"),
                0u);
      expectThrowWith<QMAPIConnectionException>([&] { session->connect("127.0.0.1", server.port(), QM_API_V1); },
                                                "QMAPIConnectionException with status code: 32780. Connection invalid.");
      expectNotConnected(*session);
      // The revision check ends the handshake before the client writes its protocol line.
      EXPECT_TRUE(server.protocolLines().empty()) << "refused before the protocol line";
      EXPECT_EQ(log.count("Data Server revision " + std::to_string(c.revision) + " is below minimum " + minimum +
                          " required by API r64471"),
                1u)
          << log.text();
      continue;
    }
    session->connect("127.0.0.1", server.port(), QM_API_V1);
    // The warning is expected only for accepted new servers below 63300; old servers lack
    // transactions too but never log it.
    const bool warned = std::string(c.kind) == "new" && !c.transactions;
    EXPECT_EQ(log.count("Data Server without support of transactions and high-level get."), warned ? 1u : 0u);
    const Flags f = flagsOf(*session);
    EXPECT_TRUE(f.connected);
    EXPECT_EQ(f.transactions, c.transactions);
    // High-level get support follows the transactions flag exactly, with the same revision limit.
    EXPECT_EQ(f.highLevelGet, c.transactions);
  }
}

// The hello parser accepts a trailing carriage return and trailing text. It refuses a version
// without a dot ("V19"), an unknown greeting, and an empty line. A revision with too many digits
// is read as revision 0 and then falls below the minimum.
TEST(ConnectionHandshake, HelloLines) {
  struct Case {
    const char* kind;
    const char* helloJson;  // the line as a JSON string, without its line feed
    bool accepted;
  };
  const Case cases[] = {
      {"new", R"("qmDataServer V19.05 revision 64471\r")", true},
      {"new", R"("qmDataServer V1.0 revision 64471 with trailing text")", true},
      {"old", R"("qmServer V1.0 revision 34346")", true},
      {"new", R"("qmDataServer V19 revision 64471")", false},
      {"new", R"("  hello there  ")", false},
      {"new", R"("qmDataServer V19.05 revision 99999999999")", false},  // too many digits: revision 0
      {"new", R"("")", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.helloJson);
    FakeServerOptions options;
    options.kind = c.kind;
    options.script = std::string("{\"hello\": ") + c.helloJson + "}";
    FakeServer server(options);
    auto session = createConnectionState();
    if (c.accepted) {
      session->connect("127.0.0.1", server.port(), QM_API_V1);
      EXPECT_TRUE(session->isConnected());
    } else {
      quelmar::test::LogCapture log;
      expectThrowWith<QMAPIConnectionException>([&] { session->connect("127.0.0.1", server.port(), QM_API_V1); },
                                                "QMAPIConnectionException");
      expectNotConnected(*session);
      if (std::string(c.helloJson) == R"("  hello there  ")") {
        // The logged text is the hello with its surrounding blanks trimmed.
        EXPECT_EQ(log.count("Data Server hello string is not recognized: 'hello there'"), 1u) << log.text();
      }
    }
  }
}

// An error frame as the acknowledgement becomes a QMAPIServerException, with the extended text
// when the server sends one. A frame of any other type becomes a connection exception. Error
// frames that are too short or whose text is cut short are reported as corrupted data. Catching
// QMException lets one call cover every case, and the fragment tells the cases apart.
TEST(ConnectionHandshake, AcknowledgementReplies) {
  struct Case {
    const char* name;
    const char* ack;
    const char* fragment;
  };
  const Case cases[] = {
      {"error status only", R"({"action": "error", "status": 32768})",
       "QMAPIServerException with status code: 32768. Error (general)."},
      {"error with text", R"({"action": "error", "status": 32780, "text": "too many sessions"})",
       "QMAPIServerException with status code: 32780 - Connection invalid. Extended information: too many sessions"},
      {"other type", R"({"action": "frame", "type": 3, "hex": "00"})",
       "QMAPIConnectionException with status code: 32780"},
      {"error of one byte", R"({"action": "frame", "type": 16, "hex": "01"})", "Corrupted data detected"},
      {"error of 4 bytes", R"({"action": "frame", "type": 16, "hex": "01800000"})", "Corrupted data detected"},
      {"error text cut short", R"({"action": "frame", "type": 16, "hex": "0180050000006162"})",
       "Corrupted data detected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServerOptions options;
    options.script = std::string("{\"ack\": ") + c.ack + "}";
    FakeServer server(options);
    auto session = createConnectionState();
    expectThrowWith<QMException>([&] { session->connect("127.0.0.1", server.port(), QM_API_V6); }, c.fragment);
    expectNotConnected(*session);
  }
}

// The acknowledgement bytes ride in the same write as the hello, and the server then sends nothing
// more ("none"). Connect can only succeed if the bytes read past the hello's line feed are kept
// and parsed as the next frame.
TEST(ConnectionHandshake, BytesAfterTheHelloAreKept) {
  // The acknowledgement arrives in the same write as the hello line.
  FakeServerOptions options;
  options.script = R"({"helloExtraHex": "010000000c00000000000000", "ack": {"action": "none"}})";
  FakeServer server(options);
  auto session = createConnectionState();
  session->connect("127.0.0.1", server.port(), QM_API_V6);
  EXPECT_TRUE(session->isConnected());
}

// A connect to a port with no listener surfaces as QMAPIConnectionException and leaves the default
// state.
TEST(ConnectionHandshake, NothingListening) {
  auto session = createConnectionState();
  expectThrowWith<QMAPIConnectionException>(
      [&] { session->connect("127.0.0.1", quelmar::test::unusedPort(), QM_API_V6); }, "QMAPIConnectionException");
  expectNotConnected(*session);
}

// A failed connect leaves the working session open with its flags intact. The later update proves
// the old socket still carries requests.
TEST(ConnectionHandshake, FailedConnectKeepsTheOpenSession) {
  FakeServer server;
  auto session = createConnectionState();
  session->connect("127.0.0.1", server.port(), QM_API_V6);
  EXPECT_THROW(session->connect("127.0.0.1", quelmar::test::unusedPort(), QM_API_V6), QMAPIConnectionException);
  EXPECT_TRUE(session->isConnected());
  EXPECT_TRUE(session->supportsTransactions());
  session->update();  // the old session still works
}

// After reconnecting, requests go only to the second server. waitForFrames gives the second server
// time to receive the update, and the first server has received no request frame at all.
TEST(ConnectionHandshake, ReconnectReplacesTheSession) {
  FakeServer first;
  FakeServer second;
  auto session = createConnectionState();
  session->connect("127.0.0.1", first.port(), QM_API_V6);
  session->connect("localhost", second.port(), QM_API_V1);
  session->update();
  EXPECT_TRUE(second.waitForFrames(1));
  EXPECT_TRUE(first.frames().empty());
}

// closeSession clears the server flags like a disconnect does. A second closeSession and a
// disconnect on a closed state must not throw.
TEST(ConnectionHandshake, CloseSessionResetsTheServerFlags) {
  FakeServer server;
  auto session = createConnectionState();
  session->connect("127.0.0.1", server.port(), QM_API_V6);
  EXPECT_TRUE(session->supportsTransactions());
  session->closeSession();
  expectNotConnected(*session);
  session->closeSession();  // harmless when not connected
  session->disconnect();
  expectNotConnected(*session);
}

// With no acknowledgement, connect gives up after the handshake time-out. The 15–17 s window pins
// that time-out near 15 s.
TEST(ConnectionHandshake, AcknowledgementTimeout) {
  FakeServerOptions options;
  options.script = R"({"ack": {"action": "none"}})";
  FakeServer server(options);
  auto session = createConnectionState();
  const auto start = std::chrono::steady_clock::now();
  expectThrowWith<QMAPITimeoutException>([&] { session->connect("127.0.0.1", server.port(), QM_API_V6); },
                                         "QMAPITimeoutException with status code: 32781. Command timed out.");
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(15000));
  EXPECT_LT(waited, std::chrono::milliseconds(17000));
  expectNotConnected(*session);
}

TEST(ConnectionHandshake, OverlongHelloIsRefused) {
  FakeServerOptions options;
  // A hello of more than 5000 characters is refused instead of being read on and on.
  options.script = "{\"hello\": \"qmDataServer V19.05 revision 64471 " + std::string(5000, 'x') + "\"}";
  FakeServer server(options);
  auto session = createConnectionState();
  expectThrowWith<QMAPIConnectionException>([&] { session->connect("127.0.0.1", server.port(), QM_API_V6); },
                                            "QMAPIConnectionException");
  expectNotConnected(*session);
}

namespace {
// The count is kept at namespace scope because the check is a free function with no state of its
// own. The test resets it right before the connect, so only checks made during that connect are
// counted.
std::atomic<int> g_handshakeChecks{0};
struct HandshakeInterrupted {};
// The thrown type is not a QMException, so the test also shows that connect passes the check's own
// exception through unchanged.
void interruptHandshakeAtTheFifthCheck() {
  if (++g_handshakeChecks == 5) throw HandshakeInterrupted{};
}
}  // namespace

TEST(ConnectionHandshake, InterruptCheckEndsTheWaitForTheAcknowledgement) {
  FakeServerOptions options;
  options.script = R"({"ack": {"action": "none"}})";
  FakeServer server(options);
  auto session = createConnectionState();
  session->setInterruptCheck(&interruptHandshakeAtTheFifthCheck);
  g_handshakeChecks = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(session->connect("127.0.0.1", server.port(), QM_API_V6), HandshakeInterrupted);
  // Ending well under 5 s shows that the wait calls the check again and again while waiting,
  // rather than sleeping through the whole time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "long before the 15 s time-out";
  expectNotConnected(*session);
  // A connect after the interrupted one succeeds, so the interruption left no partial session
  // behind.
  FakeServer answering;
  session->connect("127.0.0.1", answering.port(), QM_API_V6);
  EXPECT_TRUE(session->isConnected());
}

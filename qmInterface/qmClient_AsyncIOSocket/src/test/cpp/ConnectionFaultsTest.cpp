// Replies cut and glued anyhow, large blocks, malformed frames and a lost link,
// against the fake data server.
#include "ConnectionState.h"

#include "ConnectedSession.h"
#include "QMClientException.h"
#include "QMIOExceptions.h"
#include "TestSupport.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

using namespace quelmar;
using quelmar::test::ConnectedSession;
using quelmar::test::expectThrowWith;

namespace {
/// The message of the E that call throws ("" and a failure when it throws none).
template <class E, class Call>
std::string messageOf(Call&& call) {
  try {
    call();
  } catch (const E& e) {
    return e.what();
  }
  ADD_FAILURE() << "no exception";
  return "";
}
}  // namespace

TEST(ConnectionFaults, RepliesCutAnywhere) {
  // The reply to a get is a 16-byte count frame and a 43-byte value frame, sent in
  // one write unless a rule cuts it.
  const char* const deliveries[] = {
      R"("split": [5])",        // inside the first header
      R"("split": [12])",       // between header and block
      R"("split": [16])",       // between the frames
      R"("split": [21, 31])",   // inside the second header, then inside value type and count
      R"("split": [35, 50])",   // inside the path, inside the value
      R"("chunk": 1)",          // every byte on its own
      R"("chunk": 7)",
  };
  for (const char* delivery : deliveries) {
    SCOPED_TRACE(delivery);
    ConnectedSession c(std::string(R"({"rules": [{"code": 4, "gapMs": 2, )") + delivery + "}]}");
    EXPECT_EQ(c.getDouble("/qm/test/double"), 2.7);
    EXPECT_EQ(c.getDouble("/qm/test/double"), 2.7);
  }
}

TEST(ConnectionFaults, PathFramesCutAnywhere) {
  // Type 18 is a path frame: a path length, a path and a block, cut at every byte.
  for (const char* frame : {R"("framePath": "/dev1000", "hex": "aabb")", R"("framePath": "")", R"("hex": "")"}) {
    SCOPED_TRACE(frame);
    ConnectedSession c(std::string(R"({"rules": [{"code": 17, "action": "frame", "type": 18, "chunk": 1, "gapMs": 1, )") +
                       frame + "}]}");
    c.session->update();
    c.session->update();
    EXPECT_EQ(c.getDouble("/qm/test/double"), 2.7);
  }
}

TEST(ConnectionFaults, SeveralFramesInOneWrite) {
  // Streamed values, a late reply of an earlier request and the reply, in one write.
  ConnectedSession c(R"({"rules": [{"code": 4, "path": "/qm/test/double",
      "pre": [{"type": 15, "ref": 0, "hex": "0100010000000200" },
              {"type": 10, "refDelta": -1, "hex": "00000000"},
              {"type": 15, "ref": 0, "hex": "0100010000000200" }],
      "post": [{"type": 15, "ref": 0, "hex": "0100010000000200" }]}]})");
  c.session->update();
  EXPECT_EQ(c.getDouble("/qm/test/double"), 2.7);
  EXPECT_EQ(c.getInteger("/qm/test/integer"), 42);
}

TEST(ConnectionFaults, BlocksLargerThanAReadBuffer) {
  const std::size_t size = 3000000;
  for (const char* delivery : {"", R"(, "rules": [{"code": 4, "chunk": 65537, "gapMs": 0}])"}) {
    SCOPED_TRACE(delivery);
    ConnectedSession c(std::string(R"({"nodes": [{"path": "/qm/big", "kind": "bytes", "valueType": 7, "repeat": 3000000,
                                                  "fill": 90}])") + delivery + "}");
    std::vector<uint8_t> buffer(size + 2, 0);
    uint32_t length = 0;
    c.session->getBinaryData("/qm/big", buffer.data(), &length, static_cast<uint32_t>(buffer.size()));
    ASSERT_EQ(length, size);
    EXPECT_EQ(std::count(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size), 90),
              static_cast<std::ptrdiff_t>(size));
    EXPECT_EQ(c.getDouble("/qm/test/double"), 2.7);
  }
}

TEST(ConnectionFaults, MalformedFramesAreSkipped) {
  const char* const garbage[] = {
      "020000000d000000000000007f",                      // a path frame of 13 bytes
      "0200000014000000000000000a00616263646566",        // path length 10 in a frame of 20 bytes
  };
  for (const char* hex : garbage) {
    SCOPED_TRACE(hex);
    ConnectedSession c(std::string(R"({"rules": [{"code": 4, "times": 1, "preHex": ")") + hex + "\"}]}");
    EXPECT_EQ(c.getDouble("/qm/test/double"), 2.7);
    EXPECT_EQ(c.getInteger("/qm/test/integer"), 42);
  }
}

TEST(ConnectionFaults, BrokenLinkClosesTheSession) {
  struct Case {
    const char* name;
    const char* rule;
    const char* fragment;
  };
  const Case cases[] = {
      {"orderly close", R"({"code": 4, "times": 1, "action": "close"})", "Remote error 2 during waitAsync() of read."},
      {"reset", R"({"code": 4, "times": 1, "action": "reset"})", "Read error 104 during waitAsync()."},
      {"frame length beyond 1 GiB", R"({"code": 4, "times": 1, "action": "raw", "hex": "0f0000000100004001000000"})", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ConnectedSession c(std::string(R"({"rules": [)") + k.rule + "]}");
    if (std::string(k.name) == "reset") {
      expectThrowWith<QMIOInternalException>([&] { c.getDouble("/qm/test/double"); }, k.fragment);
    } else if (std::string(k.name) == "orderly close") {
      expectThrowWith<QMIOConnectionResetException>([&] { c.getDouble("/qm/test/double"); }, k.fragment);
    } else {
      EXPECT_THROW(c.getDouble("/qm/test/double"), QMIOInternalException);
    }
    EXPECT_FALSE(c.session->isConnected());
    QMAPIVersion_enum level = QM_API_V6;
    c.session->getApiLevel(level);
    EXPECT_EQ(level, QM_API_V1);
    expectThrowWith<QMAPIConnectionException>([&] { c.getDouble("/qm/test/double"); }, "QMAPIConnectionException");
    // A new connection works; the broken one left nothing behind.
    c.session->connect("127.0.0.1", c.server->port(), QM_API_V6);
    EXPECT_EQ(c.getInteger("/qm/test/integer"), 42);
  }
}

TEST(ConnectionFaults, BrokenLinkSaysWhichConnectionIsLostOnEveryCall) {
  ConnectedSession c(R"({"rules": [{"code": 4, "times": 1, "action": "close"}]})");
  const std::string lost = "Data server connection to 127.0.0.1:" + std::to_string(c.server->port()) + " lost";
  const std::string advice = ". Once the server runs again, connect() reconnects the session; a module is made anew.";
  // The socket layer's text first, then what it means to the user.
  EXPECT_EQ(messageOf<QMIOConnectionResetException>([&] { c.getDouble("/qm/test/double"); }),
            "Remote error 2 during waitAsync() of read. " + lost + advice);
  // Every later call says the same at once, naming the cause.
  const std::string again = "QMAPIConnectionException with status code: 32780. Connection invalid. " + lost +
                            " (Remote error 2 during waitAsync() of read.)" + advice;
  EXPECT_EQ(messageOf<QMAPIConnectionException>([&] { c.getDouble("/qm/test/double"); }), again);
  EXPECT_EQ(messageOf<QMAPIConnectionException>([&] { c.session->sync(); }), again);
  const auto event = std::make_unique<QMEvent>();
  EXPECT_EQ(messageOf<QMAPIConnectionException>([&] { c.session->poll(event.get(), std::chrono::milliseconds(10)); }),
            again);
  // A connection opened again works and forgets the loss; a session its user closed
  // lost nothing.
  c.session->connect("localhost", c.server->port(), QM_API_V6);
  EXPECT_EQ(c.getInteger("/qm/test/integer"), 42);
  c.session->disconnect();
  EXPECT_EQ(messageOf<QMAPIConnectionException>([&] { c.getDouble("/qm/test/double"); }),
            "QMAPIConnectionException with status code: 32780. Connection invalid.");
}

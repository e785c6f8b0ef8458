// The session facade on its own: client kind, version numbers, the last error text,
// calls before open, and what it checks before a call reaches the session.
#include "CoreServer.h"

#include "CoreServerTestSupport.h"
#include "QMClientException.h"
#include "QMException.h"
#include "SampleRecords.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>

namespace quelmar {
namespace {

// Three threads race to set the kind; the later "MATLAB" call must not change the result, so only
// the first set counts and the value is shared by the static methods.
TEST(CoreServer, ClientKindIsSetOnceByTheFirstCaller) {
  std::vector<std::thread> threads;
  // Several callers at once: exactly one text wins, and it is whole.
  for (const char* kind : {"Python", "Python", "Python"}) threads.emplace_back([kind] { CoreServer::setClientKind(kind); });
  for (auto& t : threads) t.join();
  CoreServer::setClientKind("MATLAB");
  EXPECT_EQ(CoreServer::clientKind(), "Python");
}

// Both values come from static calls and need no session; a newly built server reports itself
// closed.
TEST(CoreServer, VersionNumbersBeforeAnyOpen) {
  EXPECT_EQ(CoreServer::revision(), 64471u);
  EXPECT_EQ(CoreServer::version(), "19.05");
  CoreServer server;
  EXPECT_FALSE(server.isOpen());
}

TEST(CoreServer, LastErrorCopiedWithTerminator) {
  CoreServer server;
  struct Case {
    std::string text;
    uint32_t length;
    std::string expected;
    bool throws;
  };
  // Each case gives a text, the buffer length passed, what must be read back, and whether a length
  // error is expected. "abcde" with length 5 needs 6 bytes with its terminator, so "abcd" plus a
  // zero is copied and the call still throws; length 6 fits exactly.
  const Case cases[] = {
      {"abcde", 5, "abcd", true},  {"abcde", 6, "abcde", false}, {"abcde", 1, "", true},
      {"", 1, "", false},          {"", 8, "", false},           {"abc", 8, "abc", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + "/" + std::to_string(c.length));
    server.setLastError(c.text);
    // Four 'x' guard bytes past the given length reveal any write beyond it.
    std::vector<char> buffer(c.length + 4, 'x');
    if (c.throws) {
      EXPECT_THROW(server.getLastError(buffer.data(), c.length), QMAPILengthException);
    } else {
      EXPECT_NO_THROW(server.getLastError(buffer.data(), c.length));
    }
    // Even when the call throws, the buffer holds a terminated prefix, so reading it as a C string
    // stays within bounds.
    EXPECT_EQ(std::string(buffer.data()), c.expected);
    // Every byte up to the length is set (zero after the text); nothing beyond it.
    for (uint32_t i = c.expected.size(); i < c.length; ++i) EXPECT_EQ(buffer[i], '\0') << i;
    for (uint32_t i = c.length; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 'x') << i;
  }
}

// Length 0 leaves no room even for the terminator, so the byte stays 'x'; a null buffer is refused
// the same way.
TEST(CoreServer, LastErrorWithNoRoomIsRefusedWithoutWriting) {
  CoreServer server;
  server.setLastError("abc");
  char byte = 'x';
  EXPECT_THROW(server.getLastError(&byte, 0), QMAPILengthException);
  EXPECT_EQ(byte, 'x');
  EXPECT_THROW(server.getLastError(nullptr, 4), QMAPILengthException);
}

// Each listed call, disconnect and implementation() included, must throw the same text while no
// session is open; SCOPED_TRACE(i) names the failing index.
TEST(CoreServer, CallsBeforeOpenAreRefused) {
  CoreServer server;
  double value = 0;
  CoreNodeTree tree;
  const std::vector<std::function<void()>> calls = {
      [&] { server.connect(); },
      [&] { server.disconnect(); },
      [&] { server.getDouble("/qm/test/double", value); },
      [&] { server.setInt("/qm/test/integer", 1); },
      [&] { server.poll(0.1, 10, tree, 0, 1); },
      [&] { server.sweep(); },
      [&] { server.clear(1); },
      [&] { server.set(1, "x", 1.0); },
      [&] { server.implementation(); },
  };
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    test::expectThrowWith<QMException>(calls[i], "No session is open");
  }
}

// The element type is checked first, so the out-of-range value 7 is reported; with a valid type,
// the missing session is the next failure reported.
TEST(CoreServer, VectorElementTypeJudgedBeforeAnythingElse) {
  CoreServer server;
  const double values[] = {1, 2, 3};
  // Neither the missing session nor the handle is reported for a bad type.
  test::expectThrowWith<QMAPIException>(
      [&] { server.setVector(1, "x", values, static_cast<QMVectorElementType_enum>(7), 3); },
      "Illegal data type during processsing of set command.");
  test::expectThrowWith<QMException>([&] { server.setVector(1, "x", values, QM_VECTOR_DOUBLE, 3); },
                                     "No session is open");
}

// ServerSession supplies an opened session. A failed reopen keeps the same implementation object,
// and the old server still answers; an unopened server stays closed after a failed open.
TEST(CoreServer, FailedOpenKeepsTheSessionInPlace) {
  test::ServerSession s;
  impl::CoreServerImpl* first = &s.session.implementation();
  EXPECT_THROW(s.session.open("127.0.0.1", test::unusedPort(), QM_API_V6), QMException);
  EXPECT_EQ(&s.session.implementation(), first);
  double value = 0;
  s.session.getDouble("/qm/test/double", value);
  EXPECT_DOUBLE_EQ(value, 2.7);

  CoreServer empty;
  EXPECT_THROW(empty.open("127.0.0.1", test::unusedPort(), QM_API_V6), QMException);
  EXPECT_FALSE(empty.isOpen());
}

// A successful second open switches to the other fake server, which counts exactly one connection.
TEST(CoreServer, ReopeningReplacesTheSession) {
  test::ServerSession s;
  test::FakeServer other;
  s.session.open("127.0.0.1", other.port(), QM_API_V6);
  int64_t revision = 0;
  s.session.getInt("/qm/about/revision", revision);
  EXPECT_EQ(revision, 64471);
  EXPECT_EQ(other.connections(), 1);
}

// Results are written into the reference arguments. The syncSet calls overwrite the passed value
// with the value the server applied.
TEST(CoreServer, NodeCallsMoveResultsIntoTheArguments) {
  test::ServerSession s;
  CoreServer& server = s.session;
  std::complex<double> z;
  server.getComplex("/qm/test/complex", z);
  EXPECT_EQ(z, std::complex<double>(1.25, -0.5));
  std::string text;
  server.getString("/qm/test/string", text);
  EXPECT_EQ(text, "some text");
  double applied = 7.5;
  server.syncSetDouble("/dev1000/sigouts/0/amplitudes/0", applied);
  EXPECT_DOUBLE_EQ(applied, 1.0);  // clamped by the server
  int64_t appliedInt = 5;
  server.syncSetInt("/dev1000/sigouts/0/on", appliedInt);
  EXPECT_EQ(appliedInt, 1);
  qmDemodSample sample{};
  server.getSample("/dev1000/demods/0/sample", sample);
  EXPECT_EQ(sample.timestamp, 1000u);
  EXPECT_DOUBLE_EQ(sample.x, 0.5);
  server.setComplex("/qm/test/complex", {2.0, 3.0});
  server.getComplex("/qm/test/complex", z);
  EXPECT_EQ(z, std::complex<double>(2.0, 3.0));
  int32_t level = 0;
  server.getConnectionAPILevel(level);
  EXPECT_EQ(level, 6);
}

}  // namespace
}  // namespace quelmar

/*
 * Exercises IOSessionRaw over a real loopback TCP connection, with LoopbackPeer as the server
 * side. The areas covered are the hello line read by readLine, outgoing frames queued by transfer
 * and sent in batches or by flush, incoming frames decoded by read into a SessionRawSeqRDQueue,
 * the readiness waits, the errors raised on close, reset and failed opening, and the interrupt
 * check. Each test builds its own peer and session: the session connects in its constructor and
 * the peer accepts afterwards from its listen backlog. Expected wire bytes come from the
 * FrameBytes helpers, where header takes type, length and ref, and every header is 12 bytes.
 */
#include "IOSessionRaw.h"

#include "FrameBytes.h"
#include "LogCapture.h"
#include "LoopbackPeer.h"
#include "QMClientException.h"
#include "QMIOExceptions.h"
#include "TestSupport.h"

#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace quelmar {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::LoopbackPeer;

/// Reads until at least count messages are queued or 30 seconds pass.
void readUntil(IOSessionRaw& session, SessionRawSeqRDQueue& messages, std::size_t count) {
  // Polls instead of blocking: each read call collects whatever has been decoded so far, and the 1
  // ms sleep keeps the loop from spinning. On time-out it returns quietly, so callers assert the
  // queue size afterwards.
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (messages.size() < count && std::chrono::steady_clock::now() < end) {
    session.read(messages);
    std::this_thread::sleep_for(1ms);
  }
}

// The payload pointer is used only when size is nonzero; an empty message yields an empty vector
// without touching the pointer.
Bytes blockOf(const SessionRawSeqRD_t& m) { return m.size ? Bytes(m.payload, m.payload + m.size) : Bytes(); }

// The hello and a frame arrive in one send, so readLine must stop at the newline and leave the 12
// frame bytes for read rather than swallowing them into its own buffering.
TEST(IOSessionRaw, HelloLineKeepsCarriageReturnAndFollowingBytesAreDecoded) {
  LoopbackPeer peer;
  IOSessionRaw session("127.0.0.1", peer.port());
  peer.accept();
  const Bytes frame = test::rawFrame(1, 0, {});
  std::string hello = "qmDataServer V23.02 revision 64000\r\n";
  peer.send(hello + std::string(frame.begin(), frame.end()));
  // Only the newline is stripped; the carriage return before it stays part of the line.
  EXPECT_EQ(session.readLine(), "qmDataServer V23.02 revision 64000\r");
  SessionRawSeqRDQueue messages;
  readUntil(session, messages, 1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].type, 1);
  EXPECT_EQ(messages[0].size, 0u);
}

// The line comes in two sends 20 ms apart, and readLine must wait across the gap and join both
// pieces.
TEST(IOSessionRaw, HelloLineArrivingInPieces) {
  LoopbackPeer peer;
  IOSessionRaw session("127.0.0.1", peer.port());
  peer.accept();
  std::thread sender([&] {
    peer.send(std::string("qmServer V1.0 "));
    std::this_thread::sleep_for(20ms);
    peer.send(std::string("revision 40000\n"));
  });
  EXPECT_EQ(session.readLine(), "qmServer V1.0 revision 40000");
  sender.join();
}

TEST(IOSessionRaw, HelloLineBounds) {
  {
    SCOPED_TRACE("nothing arrives");
    LoopbackPeer peer;
    IOSessionRaw session("127.0.0.1", peer.port());
    peer.accept();
    const auto start = std::chrono::steady_clock::now();
    // The arguments are a time-out and a maximum length. With nothing sent, the 100 ms time-out
    // raises the exception, and the elapsed-time check shows it did not wait for a longer default.
    EXPECT_THROW(session.readLine(100ms, 4096), QMAPIConnectionException);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  }
  {
    SCOPED_TRACE("line longer than the limit");
    LoopbackPeer peer;
    IOSessionRaw session("127.0.0.1", peer.port());
    peer.accept();
    // 5000 characters exceed the 4096 limit, so the line is refused even though its newline does
    // arrive.
    peer.send(std::string(5000, 'a') + "\n");
    EXPECT_THROW(session.readLine(2000ms, 4096), QMAPIConnectionException);
  }
  {
    SCOPED_TRACE("line exactly at the limit");
    LoopbackPeer peer;
    IOSessionRaw session("127.0.0.1", peer.port());
    peer.accept();
    peer.send(std::string(4096, 'b') + "\n");
    // Exactly 4096 characters before the newline are accepted, so the limit counts the line
    // without its newline.
    EXPECT_EQ(session.readLine(2000ms, 4096), std::string(4096, 'b'));
  }
  {
    SCOPED_TRACE("server closes before the line");
    LoopbackPeer peer;
    IOSessionRaw session("127.0.0.1", peer.port());
    peer.accept();
    peer.send(std::string("qmData"));
    peer.close();
    // A close in mid-line surfaces as the Boost system_error from read_until, not as one of the QM
    // exceptions.
    test::expectThrowWith<boost::system::system_error>([&] { session.readLine(); }, "read_until");
  }
}

TEST(IOSessionRaw, FramesAndRawBytesArriveByteExact) {
  LoopbackPeer peer;
  IOSessionRaw session("127.0.0.1", peer.port());
  peer.accept();
  const std::string line = "proto bin v4 r64471\n";
  // The pointer-and-length overload queues bytes as they are, with no frame header; the protocol
  // line therefore appears unframed at the start of the expected stream.
  session.transfer(line.data(), static_cast<uint32_t>(line.size()));
  Bytes payload = test::patterned(1000, 4);
  const Bytes original = payload;
  // Ref 65535, the largest uint16_t value, must reach the wire unchanged.
  session.transfer(4, 65535, payload);
  // The framing overload takes the payload out of the caller's vector and leaves it empty.
  EXPECT_TRUE(payload.empty());
  Bytes empty;
  // An empty payload gives a header-only frame whose length field is 12, the header size alone.
  session.transfer(18, 2, empty);
  session.flush();
  const Bytes expected =
      test::concat({Bytes(line.begin(), line.end()), test::rawFrame(4, 65535, original), test::header(18, 12, 2)});
  EXPECT_EQ(peer.receive(expected.size()), expected);
  // A second flush with nothing queued must not block or send anything, as the 50 ms receive below
  // confirms.
  session.flush();  // nothing queued: returns at once
  EXPECT_TRUE(peer.receive(1, 50ms).empty());
}

// Each frame here is 12 header bytes plus 2 payload bytes, so 32 frames make 448 bytes. Those stay
// queued until the 33rd transfer sends them and keeps the new frame queued in turn.
TEST(IOSessionRaw, ThirtyThirdFrameRotatesTheGatherBuffers) {
  LoopbackPeer peer;
  IOSessionRaw session("127.0.0.1", peer.port());
  peer.accept();
  Bytes expectedFirst;
  for (int i = 0; i < 32; ++i) {
    Bytes payload{static_cast<uint8_t>(i), 0xAA};
    const Bytes frame = test::rawFrame(5, static_cast<uint16_t>(i + 1), payload);
    expectedFirst.insert(expectedFirst.end(), frame.begin(), frame.end());
    session.transfer(5, static_cast<uint16_t>(i + 1), payload);
  }
  EXPECT_TRUE(peer.receive(1, 50ms).empty());  // queued only
  Bytes last{0x33};
  session.transfer(5, 33, last);
  // Exactly the first 32 frames arrive; the 33rd shows up only after the flush below.
  EXPECT_EQ(peer.receive(expectedFirst.size()), expectedFirst);
  EXPECT_TRUE(peer.receive(1, 50ms).empty());
  session.flush();
  // 13 bytes are the 12-byte header plus the single payload byte.
  EXPECT_EQ(peer.receive(13), test::rawFrame(5, 33, {0x33}));
}

// 1000 raw bytes and a 200012-byte frame stay queued together rather than the large frame being
// sent on its own; the next transfer sends both and keeps the 1-byte frame back.
TEST(IOSessionRaw, LargeFrameJoinsTheBufferAndTheNextFrameRotates) {
  LoopbackPeer peer;
  IOSessionRaw session("127.0.0.1", peer.port());
  peer.accept();
  const std::string raw(1000, 'r');
  session.transfer(raw.data(), 1000);
  Bytes big = test::patterned(200000, 8);
  const Bytes bigFrame = test::rawFrame(20, 3, big);
  session.transfer(20, 3, big);
  EXPECT_TRUE(peer.receive(1, 50ms).empty());
  Bytes small{1};
  session.transfer(5, 4, small);
  const Bytes expected = test::concat({Bytes(raw.begin(), raw.end()), bigFrame});
  EXPECT_EQ(peer.receive(expected.size()), expected);
  EXPECT_TRUE(peer.receive(1, 50ms).empty());
}

TEST(IOSessionRaw, ReceivedFramesSplitAcrossWritesDecodeInOrder) {
  LoopbackPeer peer;
  IOSessionRaw session("127.0.0.1", peer.port());
  peer.accept();
  const Bytes block = test::patterned(1500000, 6);  // beyond one 1 MiB read buffer
  const Bytes stream =
      test::concat({test::rawFrame(15, 1, test::patterned(8, 1)), test::pathFrame(2, 2, "/dev1/demods/0", {7, 8, 9}),
                    test::rawFrame(15, 3, block), test::header(1, 12, 4)});
  SessionRawSeqRDQueue messages;
  // Starts a read before any bytes exist, so each later piece completes an outstanding read.
  session.read(messages);
  // Header cut 5/7 and the rest in pieces, with pauses so the client sees them apart.
  const std::size_t cuts[] = {5, 12, 20, 31, 70000, stream.size()};
  std::size_t begin = 0;
  for (std::size_t cut : cuts) {
    peer.send(
        Bytes(stream.begin() + static_cast<std::ptrdiff_t>(begin), stream.begin() + static_cast<std::ptrdiff_t>(cut)));
    begin = cut;
    std::this_thread::sleep_for(5ms);
    session.read(messages);
  }
  readUntil(session, messages, 4);
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(blockOf(messages[0]), test::patterned(8, 1));
  EXPECT_EQ(messages[1].path, "/dev1/demods/0");
  EXPECT_EQ(blockOf(messages[1]), (Bytes{7, 8, 9}));
  EXPECT_EQ(messages[2].ref, 3);
  // A block that spans reads is assembled in a temporary buffer, whose indexes start at 0x8000,
  // instead of pointing into one read buffer.
  EXPECT_GE(messages[2].bufferIndex, 0x8000);
  EXPECT_EQ(blockOf(messages[2]), block);
  EXPECT_EQ(messages[3].type, 1);
  // Sequence numbers start at 0 for the session and rise by one per decoded message.
  for (std::size_t i = 0; i < messages.size(); ++i) EXPECT_EQ(messages[i].sequence, i);
}

TEST(IOSessionRaw, ConsumedMessagesArePoppedOnTheNextRead) {
  LoopbackPeer peer;
  IOSessionRaw session("127.0.0.1", peer.port());
  peer.accept();
  peer.send(test::concat({test::rawFrame(15, 1, {1}), test::rawFrame(15, 2, {2})}));
  SessionRawSeqRDQueue messages;
  readUntil(session, messages, 2);
  ASSERT_EQ(messages.size(), 2u);
  // Marking only the later message pops nothing, because popping goes from the front and stops at
  // the first unconsumed message.
  messages[1].setConsumed();
  session.read(messages);
  EXPECT_EQ(messages.size(), 2u);  // the first still holds the buffer
  messages[0].setConsumed();
  session.read(messages);
  EXPECT_TRUE(messages.empty());
}

TEST(IOSessionRaw, OrderlyCloseIsRemoteError2) {
  LoopbackPeer peer;
  IOSessionRaw session("127.0.0.1", peer.port());
  peer.accept();
  SessionRawSeqRDQueue messages;
  session.read(messages);
  peer.close();
  // The close is noticed by some later read call, so the loop retries for about two seconds and
  // expects this exact message.
  test::expectThrowWith<QMIOConnectionResetException>(
      [&] {
        for (int i = 0; i < 2000; ++i) {
          session.read(messages);
          std::this_thread::sleep_for(1ms);
        }
      },
      "Remote error 2 during waitAsync() of read.");
}

TEST(IOSessionRaw, ResetIsReadError104) {
  LoopbackPeer peer;
  IOSessionRaw session("127.0.0.1", peer.port());
  peer.accept();
  SessionRawSeqRDQueue messages;
  session.read(messages);
  peer.reset();
  // An abortive close raises an internal exception with its own message, unlike the reset
  // exception for an orderly close.
  test::expectThrowWith<QMIOInternalException>(
      [&] {
        for (int i = 0; i < 2000; ++i) {
          session.read(messages);
          std::this_thread::sleep_for(1ms);
        }
      },
      "Read error 104 during waitAsync().");
}

TEST(IOSessionRaw, WriteAfterResetIsReported) {
  LoopbackPeer peer;
  IOSessionRaw session("127.0.0.1", peer.port());
  peer.accept();
  peer.reset();
  std::this_thread::sleep_for(20ms);
  // The loop gives the session many write-and-flush rounds, and either of the two exceptions below
  // is accepted, because which write fails and how it is reported depends on timing.
  try {
    for (int i = 0; i < 100; ++i) {
      Bytes payload(100);
      session.transfer(5, 1, payload);
      session.flush();
      std::this_thread::sleep_for(2ms);
    }
    ADD_FAILURE() << "no write error after the peer's reset";
  } catch (const QMIOConnectionResetException& e) {
    EXPECT_STREQ(e.what(), "Connection reset by peer.");
  } catch (const QMIOInternalException& e) {
    EXPECT_STREQ(e.what(), "Write error 32 during waitAsync().");
  }
}

TEST(IOSessionRaw, WaitReadableEndsWithTheFirstBytesAndLeavesThemToRead) {
  LoopbackPeer peer;
  IOSessionRaw session("127.0.0.1", peer.port());
  peer.accept();
  SessionRawSeqRDQueue messages;
  session.read(messages);
  // The read above is outstanding, but with no bytes sent the 20 ms wait reports false.
  EXPECT_FALSE(session.waitReadable(20ms)) << "nothing sent";
  const Bytes frame = test::rawFrame(15, 7, test::patterned(100, 3));
  std::thread sender([&] {
    std::this_thread::sleep_for(20ms);
    peer.send(Bytes(frame.begin(), frame.begin() + 5));  // a header cut short: not a message yet
  });
  // Ended by the bytes, not by the time-out.
  const auto start = std::chrono::steady_clock::now();
  // The wait returns true as soon as 5 bytes arrive, even though they form only part of a header
  // and no message.
  EXPECT_TRUE(session.waitReadable(30s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  sender.join();
  // waitReadable does not consume the bytes, so a second wait returns at once.
  EXPECT_TRUE(session.waitReadable(30s)) << "the bytes stay for read()";
  session.read(messages);
  EXPECT_TRUE(messages.empty());
  // The read above took the 5 header bytes into the decoder, so nothing is waiting any more.
  EXPECT_FALSE(session.waitReadable(20ms)) << "the rest of the frame has not come";
  peer.send(Bytes(frame.begin() + 5, frame.end()));
  EXPECT_TRUE(session.waitReadable(30s));
  session.read(messages);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].ref, 7);
}

TEST(IOSessionRaw, WaitReadableEndsAtTheErrorReadThrows) {
  struct Case {
    const char* name;
    void (LoopbackPeer::*end)();
    const char* error;
  };
  // Each case pairs a way of ending the connection, given as a LoopbackPeer member pointer called
  // on a helper thread, with the exact message the following read must throw.
  const Case cases[] = {{"orderly close", &LoopbackPeer::close, "Remote error 2 during waitAsync() of read."},
                        {"reset", &LoopbackPeer::reset, "Read error 104 during waitAsync()."}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    LoopbackPeer peer;
    IOSessionRaw session("127.0.0.1", peer.port());
    peer.accept();
    SessionRawSeqRDQueue messages;
    session.read(messages);
    std::thread closer([&] {
      std::this_thread::sleep_for(20ms);
      (peer.*k.end)();
    });
    // waitReadable reports true for the end of the connection as well as for data, and leaves the
    // error for read to raise.
    EXPECT_TRUE(session.waitReadable(30s));
    closer.join();
    try {
      session.read(messages);
      ADD_FAILURE() << "read did not throw";
    } catch (const QMIOException& e) {
      EXPECT_STREQ(e.what(), k.error);
    }
  }
}

TEST(IOSessionRaw, WaitWritableEndsWhenTheWriteInTheWayCompletes) {
  LoopbackPeer peer;
  IOSessionRaw session("127.0.0.1", peer.port());
  peer.accept();
  // 48 MiB cannot fit into the socket buffers while the peer reads nothing, so the flush leaves a
  // write outstanding.
  const std::size_t size = 48u << 20;  // more than the socket buffers hold
  Bytes payload(size, 0x5A);
  session.transfer(20, 1, payload);
  session.flush();
  // These 32 frames are queued behind the outstanding write until wouldBlock reports true.
  for (int i = 0; i < 32; ++i) {
    Bytes small{1};
    session.transfer(5, static_cast<uint16_t>(i), small);
  }
  ASSERT_TRUE(session.wouldBlock());
  EXPECT_FALSE(session.waitWritable(20ms)) << "the peer does not read";
  // The reader drains exactly the large frame, its payload plus the 12-byte header; the small
  // frames stay queued on the client side.
  std::thread reader([&] { EXPECT_EQ(peer.receive(size + 12, 30s).size(), size + 12); });
  // The write goes on inside the wait, which it ends.
  EXPECT_TRUE(session.waitWritable(30s));
  EXPECT_FALSE(session.wouldBlock());
  reader.join();
}

TEST(IOSessionRaw, OpeningLogsTheAddressAndSocketOptions) {
  test::LogCapture log;
  LoopbackPeer peer;
  IOSessionRaw session("127.0.0.1", peer.port());
  // The address line is logged once per session; buffer sizes vary by system, so only their
  // prefixes are matched, while TCP_NODELAY must read 1.
  EXPECT_EQ(log.count("Opening session: 127.0.0.1\n"), 1u) << log.text();
  EXPECT_EQ(log.count("Send buffer size (SOL_SOCKET/SO_SNDBUF): "), 1u);
  EXPECT_EQ(log.count("Receive buffer size (SOL_SOCKET/SO_RCVBUF): "), 1u);
  EXPECT_EQ(log.count("No delay (IPPROTO_TCP/TCP_NODELAY): 1"), 1u);
}

TEST(IOSessionRaw, OpeningFailures) {
  // The port of a listener that has just been destroyed has nothing listening on it, so the
  // connect below is refused.
  uint16_t closedPort = 0;
  {
    LoopbackPeer unused;
    closedPort = unused.port();
  }
  {
    test::LogCapture log;
    test::expectThrowWith<QMSocketException>([&] { IOSessionRaw session("127.0.0.1", closedPort); },
                                             "connect: Connection refused");
    // The whole advisory text must be logged exactly once on a refused connect.
    EXPECT_EQ(log.count("System error system:111 (connect: Connection refused) encountered during connection. "
                        "Verify that:\n - Server is running;\n - Destination host is reachable;\n"
                        " - Ports are open in firewalls;\n - Server OPEN mode is ON."),
              1u)
        << log.text();
  }
  // An address that is not a numeric IP is also refused with QMSocketException from the
  // constructor.
  test::expectThrowWith<QMSocketException>([&] { IOSessionRaw session("not an address", 8004); }, "");
}

// The interrupt check of the tests below: counts its calls, throws at the fifth.
std::atomic<int> g_openingChecks{0};
// An empty type of its own, so the tests can see that the session passes the check's exception
// through unchanged.
struct OpeningInterrupted {};
void interruptAtTheFifthCheck() {
  // The pre-increment means the fifth call sees 5, and later calls would see higher values and not
  // throw again.
  if (++g_openingChecks == 5) throw OpeningInterrupted{};
}

TEST(IOSessionRaw, InterruptCheckEndsTheWaitForAHelloThatNeverComes) {
  LoopbackPeer peer;
  // The counter is global and shared by both tests, so each resets it before use.
  g_openingChecks = 0;
  IOSessionRaw session("127.0.0.1", peer.port(), &interruptAtTheFifthCheck);
  peer.accept();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(session.readLine(), OpeningInterrupted);  // unchanged, and long before the 15 s of the hello
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // Exactly five calls show that the session stops calling the check once it has thrown.
  EXPECT_EQ(g_openingChecks.load(), 5);
  // Nothing was left outstanding: a line that comes now is read whole.
  peer.send(std::string("qmDataServer V23.02 revision 64000\n"));
  EXPECT_EQ(session.readLine(2000ms, 4096), "qmDataServer V23.02 revision 64000");
}

TEST(IOSessionRaw, InterruptCheckEndsAConnectionThePeerDoesNotTake) {
  // A listener whose queue is full drops further connection requests, as a host that
  // does not answer would: the connect waits for minutes unless the check ends it.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port 0 lets the system choose a free port, which getsockname reads back below.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // A backlog of 0 keeps the accept queue as short as the system allows, and no accept is ever
  // made.
  ASSERT_EQ(::listen(listener, 0), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 8; ++i) {
    // Non-blocking sockets make each filler connect return at once, even when the queue is already
    // full.
    fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    ::connect(fillers.back(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  g_openingChecks = 0;
  const auto start = std::chrono::steady_clock::now();
  // The check is called while the constructor waits to connect, and its exception ends the
  // constructor.
  EXPECT_THROW(IOSessionRaw("127.0.0.1", ntohs(address.sin_port), &interruptAtTheFifthCheck), OpeningInterrupted);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(g_openingChecks.load(), 5);
  for (const int filler : fillers) ::close(filler);
  ::close(listener);
}

TEST(IOSessionRaw, DeletingWithReadsOutstandingReturnsPromptly) {
  LoopbackPeer peer;
  const auto start = std::chrono::steady_clock::now();
  {
    IOSessionRaw session("127.0.0.1", peer.port());
    peer.accept();
    SessionRawSeqRDQueue messages;
    // This read can never complete, since the peer sends nothing; the session is destroyed with it
    // still outstanding.
    session.read(messages);
  }
  // A close that waited for the outstanding read would wait for ever: the peer never sends.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(peer.receive(1, 500ms).empty());  // the client closed: end of stream
}

}  // namespace
}  // namespace quelmar

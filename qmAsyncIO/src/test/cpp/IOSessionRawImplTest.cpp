/*
 * Drives the TCP session implementation against a loopback peer and inspects its read-buffer pool
 * and its write timing. The read helpers poll read(), which never blocks, with a 1 ms sleep until
 * enough messages arrive or 30 seconds pass. The buffer tests count pool states to follow a buffer
 * from receiving, to held by an unconsumed message, and back to free. The write tests set
 * TransferTiming with a short deadline, after which a late write is only logged, and a hard limit,
 * after which the session fails and stays failed.
 */
#include "IOSessionRawImpl.h"

#include "FrameBytes.h"
#include "LogCapture.h"
#include "LoopbackPeer.h"
#include "QMIOExceptions.h"
#include "TestSupport.h"

#include <boost/asio/ip/address.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace quelmar {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::LoopbackPeer;
using State = ReadBufferPool::BufferState;

// Builds the endpoint from a numeric address, so no name resolution runs.
boost::asio::ip::tcp::endpoint loopback(uint16_t port) {
  return boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port);
}

// Returns either way once 30 seconds have passed; callers check the queue size themselves.
void readUntil(impl::IOSessionRawImpl& session, SessionRawSeqRDQueue& messages, std::size_t count) {
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (messages.size() < count && std::chrono::steady_clock::now() < end) {
    session.read(messages);
    std::this_thread::sleep_for(1ms);
  }
}

/// Reads until a message with ref is queued (or 30 seconds pass).
bool readUntilRef(impl::IOSessionRawImpl& session, SessionRawSeqRDQueue& messages, uint16_t ref) {
  // Scans the whole queue on each pass, earlier messages included, so a ref must not be reused
  // within a test.
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < end) {
    session.read(messages);
    for (const auto& m : messages) {
      if (m.ref == ref) return true;
    }
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

std::size_t countState(const ReadBufferPool& pool, State state) {
  std::size_t n = 0;
  // Each comparison adds 0 or 1.
  for (std::size_t i = 0; i < pool.bufferCount(); ++i) n += pool.state(i) == state;
  return n;
}

TEST(ReadBufferPool, FirstReadStartsThirteenReceives) {
  LoopbackPeer peer;
  impl::IOSessionRawImpl session(loopback(peer.port()));
  peer.accept();
  SessionRawSeqRDQueue messages;
  // The first read starts the receives: 13 buffers, each with a receive pending; a second read
  // adds no buffer.
  session.read(messages);
  EXPECT_EQ(session.readPool().bufferCount(), 13u);
  EXPECT_EQ(session.readPool().pendingCount(), 13u);
  EXPECT_TRUE(messages.empty());
  session.read(messages);
  EXPECT_EQ(session.readPool().bufferCount(), 13u);
}

TEST(ReadBufferPool, HeldBufferGrowsThePoolUntilConsumed) {
  LoopbackPeer peer;
  impl::IOSessionRawImpl session(loopback(peer.port()));
  peer.accept();
  SessionRawSeqRDQueue messages;
  session.read(messages);
  peer.send(test::rawFrame(15, 1, {1, 2, 3}));
  readUntil(session, messages, 1);
  ASSERT_EQ(messages.size(), 1u);
  const ReadBufferPool& pool = session.readPool();
  // A raw-block payload points into its read buffer, so the buffer stays held while the message is
  // unconsumed.
  EXPECT_EQ(pool.state(messages[0].bufferIndex), State::Held);
  session.read(messages);
  // The pool grows by one buffer so that 13 receives stay outstanding beside the held buffer.
  EXPECT_EQ(pool.bufferCount(), 14u);  // 13 receives outstanding beside the held buffer
  EXPECT_EQ(pool.pendingCount(), 13u);
  const uint16_t held = messages[0].bufferIndex;
  messages[0].setConsumed();
  // Once the message is consumed, read releases it, pops it from the front of the queue and frees
  // its buffer.
  session.read(messages);
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(pool.state(held), State::Free);
}

TEST(ReadBufferPool, SurplusBuffersAreGivenBackOneAtATime) {
  LoopbackPeer peer;
  impl::IOSessionRawImpl session(loopback(peer.port()));
  peer.accept();
  SessionRawSeqRDQueue messages;
  session.read(messages);
  // Hold three buffers at once: the pool grows to 16.
  for (uint16_t ref = 1; ref <= 3; ++ref) {
    peer.send(test::rawFrame(15, ref, {static_cast<uint8_t>(ref)}));
    ASSERT_TRUE(readUntilRef(session, messages, ref));
    session.read(messages);
  }
  ASSERT_EQ(messages.size(), 3u);
  // 13 receive buffers plus the 3 held by unconsumed messages.
  EXPECT_EQ(session.readPool().bufferCount(), 16u);
  for (auto& m : messages) m.setConsumed();
  // Keep traffic going, consuming everything: the pool shrinks back to 14, not below.
  std::size_t smallest = session.readPool().bufferCount();
  for (uint16_t ref = 4; ref < 40; ++ref) {
    peer.send(test::rawFrame(15, ref, {1}));
    ASSERT_TRUE(readUntilRef(session, messages, ref));
    for (auto& m : messages) m.setConsumed();
    session.read(messages);
    smallest = std::min(smallest, session.readPool().bufferCount());
    // As messages are consumed, the pool is expected to shrink and settle at 14 buffers, never
    // going below.
    ASSERT_GE(session.readPool().bufferCount(), 14u);
  }
  EXPECT_EQ(smallest, 14u);
  EXPECT_EQ(countState(session.readPool(), State::Held), 0u);
}

TEST(IOSessionRawImpl, WriteOutlastingTheDeadlineCompletes) {
  test::LogCapture log;
  LoopbackPeer peer;
  TransferTiming timing;
  timing.deadline = 30ms;
  timing.hardLimit = 10s;
  impl::IOSessionRawImpl session(loopback(peer.port()), timing);
  peer.accept();
  const std::size_t size = 48u << 20;  // more than the socket buffers hold
  Bytes payload(size, 0x5A);
  session.transfer(20, 1, payload);
  session.flush();
  std::thread reader([&] {
    std::this_thread::sleep_for(100ms);  // stop reading past the deadline
    EXPECT_EQ(peer.receive(size + 12, 20s).size(), size + 12);
  });
  Bytes next{1};
  session.transfer(5, 2, next);
  const auto start = std::chrono::steady_clock::now();
  session.flush();  // waits for the big write: logged as late, not failed
  // The peer starts reading only after 100 ms, so the flush that waits for the 48 MiB write takes
  // at least 50 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  reader.join();
  // Passing the 30 ms deadline logs the timeout once; the write still completes, because the 10 s
  // hard limit is far off.
  EXPECT_EQ(log.count("Timeout is over but transfer is not marked as finished!"), 1u);
  EXPECT_EQ(log.count("Timeout during TCP write."), 1u);
  EXPECT_EQ(log.count("Recovered from timeout during TCP write."), 0u);
  // Two more rotations: the second waits on the buffer that timed out, whose new
  // write is complete by then.
  for (uint16_t ref = 3; ref <= 4; ++ref) {
    Bytes small{2};
    session.transfer(5, ref, small);
    session.flush();
    // 13 bytes: the 12-byte header and the one-byte payload.
    EXPECT_EQ(peer.receive(13).size(), 13u);
  }
  Bytes small{3};
  session.transfer(5, 5, small);
  session.flush();
  // Recovery is logged once the transfer of ref 5 has been flushed, and the timeout line is not
  // repeated.
  EXPECT_EQ(log.count("Recovered from timeout during TCP write."), 1u);
  EXPECT_EQ(log.count("Timeout during TCP write."), 1u);
}

TEST(IOSessionRawImpl, WriteBeyondTheHardLimitFailsAndStaysFailed) {
  LoopbackPeer peer;
  TransferTiming timing;
  timing.deadline = 30ms;
  timing.hardLimit = 250ms;
  const auto start = std::chrono::steady_clock::now();
  {
    impl::IOSessionRawImpl session(loopback(peer.port()), timing);
    peer.accept();
    // The peer never reads, so 64 MiB cannot leave the socket buffers and the write stays stuck.
    Bytes payload(64u << 20, 0x11);
    session.transfer(20, 1, payload);
    session.flush();
    // Right after the flush, the next transfer would not have to wait yet; the 32 frames queued
    // below change that.
    EXPECT_FALSE(session.wouldBlock());
    for (int i = 0; i < 32; ++i) {
      Bytes small{1};
      session.transfer(5, static_cast<uint16_t>(i), small);
    }
    EXPECT_TRUE(session.wouldBlock());  // the next transfer would wait for the stuck write
    // Past the 250 ms hard limit the flush throws, and every later flush throws the same failure
    // again.
    test::expectThrowWith<QMIOInternalException>([&] { session.flush(); },
                                                 "TCP write did not complete within the limit of 250 ms.");
    test::expectThrowWith<QMIOInternalException>([&] { session.flush(); }, "did not complete");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // closing does not wait for the write
}

}  // namespace
}  // namespace quelmar

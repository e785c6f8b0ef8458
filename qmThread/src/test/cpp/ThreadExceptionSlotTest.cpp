/*
 * ThreadExceptionSlot passes one exception_ptr from worker threads to a consumer. put fills the
 * slot and blocks while it is already full. tryTake and rethrowIfPending empty it, and a second
 * call after either finds nothing. While the slot is closed, offers are dropped and a waiting put
 * is released without storing. captured throws through QM_THROW so the pointer carries a real
 * exception, and messageOf reads the text back.
 */
#include "ThreadExceptionSlot.h"

#include "QMException.h"
#include "TestSupport.h"
#include "WorkerTestSupport.h"

#include <boost/exception_ptr.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace quelmar {
namespace {

using test::waitUntil;

boost::exception_ptr captured(const std::string& message) {
  try {
    QM_THROW(QMException(message));
  } catch (...) {
    return boost::current_exception();
  }
  // Reached only if QM_THROW returns without throwing.
  return {};
}

std::string messageOf(const boost::exception_ptr& e) {
  try {
    boost::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  }
  return {};
}

TEST(ThreadExceptionSlot, StartsEmptyAndOpen) {
  ThreadExceptionSlot slot;
  EXPECT_FALSE(slot.isFull());
  EXPECT_FALSE(slot.isClosed());
  boost::exception_ptr out;
  EXPECT_FALSE(slot.tryTake(out));
  EXPECT_FALSE(out);
  // Rethrowing from an empty slot does nothing.
  EXPECT_NO_THROW(slot.rethrowIfPending());
}

TEST(ThreadExceptionSlot, HandsOverOneExceptionOnce) {
  ThreadExceptionSlot slot;
  slot.put(captured("first"));
  EXPECT_TRUE(slot.isFull());
  // rethrowIfPending empties the slot as it rethrows, so the second call below throws nothing.
  test::expectThrowWith<QMException>([&] { slot.rethrowIfPending(); }, "first");
  EXPECT_FALSE(slot.isFull());
  EXPECT_NO_THROW(slot.rethrowIfPending());

  slot.put(captured("second"));
  boost::exception_ptr out;
  ASSERT_TRUE(slot.tryTake(out));
  EXPECT_EQ(messageOf(out), "second");
  // Once the one stored exception is taken, the slot is empty again and tryTake reports false.
  EXPECT_FALSE(slot.tryTake(out));
}

TEST(ThreadExceptionSlot, ClosedSlotDropsOffers) {
  ThreadExceptionSlot slot;
  slot.setClosed(true);
  EXPECT_TRUE(slot.isClosed());
  // Dropped while closed; reopening does not bring it back, and the next put is kept.
  slot.put(captured("dropped"));
  EXPECT_FALSE(slot.isFull());
  slot.setClosed(false);
  slot.put(captured("kept"));
  test::expectThrowWith<QMException>([&] { slot.rethrowIfPending(); }, "kept");
}

TEST(ThreadExceptionSlot, SecondOfferWaitsUntilFirstIsTaken) {
  ThreadExceptionSlot slot;
  slot.put(captured("first"));
  std::atomic<bool> delivered{false};
  std::thread worker([&] {
    // The slot is full, so this put blocks until the first exception is taken.
    slot.put(captured("second"));
    delivered.store(true);
  });
  // The waiting worker must neither return nor overwrite the pending exception.
  EXPECT_FALSE(waitUntil([&] { return delivered.load(); }, std::chrono::milliseconds(50)));
  boost::exception_ptr out;
  ASSERT_TRUE(slot.tryTake(out));
  EXPECT_EQ(messageOf(out), "first");
  // Taking the first exception lets the waiting put store the second.
  EXPECT_TRUE(waitUntil([&] { return delivered.load(); }));
  worker.join();
  ASSERT_TRUE(slot.tryTake(out));
  EXPECT_EQ(messageOf(out), "second");
}

TEST(ThreadExceptionSlot, ClosingReleasesAWaitingOfferAndDropsIt) {
  ThreadExceptionSlot slot;
  slot.put(captured("first"));
  std::thread worker([&] { slot.put(captured("second")); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Closing wakes the blocked put, which returns without storing, while the first exception stays
  // in the slot.
  slot.setClosed(true);
  worker.join();
  slot.setClosed(false);
  boost::exception_ptr out;
  ASSERT_TRUE(slot.tryTake(out));
  EXPECT_EQ(messageOf(out), "first");
  EXPECT_FALSE(slot.isFull());
}

TEST(ThreadExceptionSlot, StandardExceptionsKeepTheirType) {
  ThreadExceptionSlot slot;
  try {
    throw std::runtime_error("plain");
  } catch (...) {
    // A plain std exception captured by boost::current_exception, not thrown through QM_THROW,
    // must still rethrow as std::runtime_error.
    slot.put(boost::current_exception());
  }
  test::expectThrowWith<std::runtime_error>([&] { slot.rethrowIfPending(); }, "plain");
}

}  // namespace
}  // namespace quelmar

/*
 * Drives ThreadClass through test workers and probes from WorkerTestSupport. The probes count
 * onThreadStart, run and onThreadExit calls and record which thread destroyed the worker. A
 * started thread runs the start hook, repeats run until a stop, then runs the exit hook. An
 * exception that ends a run skips the exit hook, marks the thread illegal and is handed to a
 * ThreadExceptionSlot, with QMIOException wrapped in QMDeviceException. A failure hook may take a
 * failure over instead. Releasing the last facade either ends the loop on the worker thread or
 * joins with a deadline, logging a severe error on timeout.
 */
#include "ThreadClass.h"

#include "QMClientException.h"
#include "QMException.h"
#include "TestSupport.h"
#include "ThreadExceptionSlot.h"
#include "WorkerTestSupport.h"

#include <boost/exception/errinfo_nested_exception.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/exception_ptr.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <iomanip>
#include <sstream>
#include <stdexcept>

namespace quelmar {
namespace {

using test::makeWorker;
using test::Probe;
using test::TestWorker;
using test::waitUntil;

// Snapshot of the three state flags, compared field by field so a failure names each flag that
// differs.
struct Flags {
  bool illegal;
  bool stop;
  bool finished;
};

// The flags are read by three separate calls, so the snapshot is only consistent once the thread
// has settled; the tests call it only then.
Flags flagsOf(const ThreadClass& thread) {
  return {thread.isIllegal(), thread.isStopRequested(), thread.isFinished()};
}

void expectFlags(const ThreadClass& thread, Flags expected) {
  const Flags got = flagsOf(thread);
  EXPECT_EQ(got.illegal, expected.illegal) << "illegal";
  EXPECT_EQ(got.stop, expected.stop) << "stop";
  EXPECT_EQ(got.finished, expected.finished) << "finished";
}

// The ThreadClass is driven directly here; the implementation is held by the test,
// as a facade would hold it.
TEST(ThreadClass, FlagsFollowEachStageOfARun) {
  ThreadExceptionSlot slot;
  // Covers both ways a run ends: requestStop, or an exception thrown from run.
  for (const bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "exception end" : "normal end");
    auto probe = std::make_shared<Probe>();
    auto worker = std::make_shared<TestWorker>("Flags", &slot, probe);
    std::atomic<bool> fail{false};
    // Runs on each pass of the loop; the 1 ms sleep keeps the loop from spinning, and the atomic
    // lets the test thread end it safely.
    worker->runHook = [&fail](TestWorker&) {
      if (fail.load()) throw std::runtime_error("ends the run");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    ThreadClass thread(worker, "Flags", &slot);
    // Before start nothing is running, so the thread already counts as finished.
    expectFlags(thread, {false, false, true});
    thread.start();
    ASSERT_TRUE(waitUntil([&] { return probe->runs.load() > 0; }));
    expectFlags(thread, {false, false, false});
    if (failing) {
      fail.store(true);
    } else {
      thread.requestStop();
    }
    ASSERT_TRUE(waitUntil([&] { return thread.isFinished(); }));
    // Both endings set the stop flag, but only the exception sets illegal.
    expectFlags(thread, {failing, true, true});
    EXPECT_EQ(probe->starts.load(), 1);
    // An exception skips onThreadExit, so exits stays 0 in that case.
    EXPECT_EQ(probe->exits.load(), failing ? 0 : 1);
    EXPECT_EQ(slot.isFull(), failing);
    boost::exception_ptr taken;
    // Empties the shared slot so a failing pass does not leave its exception behind at the end.
    slot.tryTake(taken);
  }
}

TEST(ThreadClass, ReleasingTheLastFacadeEndsTheLoopOnTheWorker) {
  test::LogCapture log;
  ThreadExceptionSlot slot;
  auto made = makeWorker("LastFacade", &slot);
  made.facade->start();
  ASSERT_TRUE(waitUntil([&] { return made.probe->runs.load() > 0; }));
  // The worker thread now holds the last reference, so it ends the loop and destroys the object on
  // its own thread.
  made.facade.reset();
  ASSERT_TRUE(waitUntil([&] { return made.probe->destroyed.load(); }));
  EXPECT_EQ(made.probe->exits.load(), 1);
  // Destroyed by the worker itself, which must not try to join itself.
  EXPECT_EQ(made.probe->destroyer(), made.probe->worker());
  // No join-timeout message, which starts with "Severe error", may be logged.
  EXPECT_EQ(log.text().find("Severe error"), std::string::npos) << log.text();
}

TEST(ThreadClass, StopBeforeTheRunLockSkipsRunButNotTheOtherHooks) {
  test::ThreadHooks hooks(10000, 200, 0);
  auto made = makeWorker("EarlyStop", nullptr);
  made.facade->start();
  // The stop comes before the thread takes its run lock; the start and exit hooks still run once
  // each, and run never does.
  made.facade->stop();
  ASSERT_TRUE(waitUntil([&] { return made.facade->isStopped(); }));
  EXPECT_EQ(made.probe->starts.load(), 1);
  EXPECT_EQ(made.probe->runs.load(), 0);
  EXPECT_EQ(made.probe->exits.load(), 1);
}

// Regression: the destructor must not hold the run lock while joining, or a thread
// that has not yet taken the lock blocks until the join deadline.
TEST(ThreadClass, ReleasingTheFacadeBeforeTheThreadRunsJoinsPromptly) {
  test::ThreadHooks hooks(2000, 100, 0);
  test::LogCapture log;
  auto made = makeWorker("Vanishing", nullptr);
  made.facade->start();
  const auto before = std::chrono::steady_clock::now();
  // Released at once after start; the elapsed time shows the destructor returned well before the
  // join deadline.
  made.facade.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1500));
  EXPECT_TRUE(made.probe->destroyed.load());
  // The object was gone before the thread got to it: no hook ran.
  EXPECT_EQ(made.probe->starts.load(), 0);
  EXPECT_EQ(made.probe->exits.load(), 0);
  EXPECT_TRUE(log.messages("error").empty()) << log.text();
}

TEST(ThreadClass, WorkerIsNeverRestarted) {
  auto made = makeWorker("Once", nullptr);
  made.facade->start();
  ASSERT_TRUE(waitUntil([&] { return made.probe->runs.load() > 0; }));
  // A second start of a running worker neither waits for the run nor runs the hooks again.
  made.facade->start();
  made.facade->stop();
  ASSERT_TRUE(waitUntil([&] { return made.facade->isStopped(); }));
  // A third start after stopping must not start a new thread; the 20 ms pause gives one time to
  // show up.
  made.facade->start();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(made.facade->isStopped());
  EXPECT_FALSE(made.facade->implementation()->isRunning());
  EXPECT_EQ(made.probe->starts.load(), 1);
  EXPECT_EQ(made.probe->exits.load(), 1);
}

TEST(ThreadClass, StartAfterStopRequestCreatesNoThread) {
  auto made = makeWorker("NeverStarted", nullptr);
  // Stopping before any start leaves it stopped, so the following start creates no thread and no
  // hook runs.
  made.facade->stop();
  made.facade->start();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(made.facade->isStopped());
  EXPECT_EQ(made.probe->starts.load(), 0);
}

// Throwing lines are recorded so the report's source line can be checked.
int g_ioThrowLine = 0;

// raise throws the failure, from onThreadStart when inStart is set and otherwise from run; check
// inspects what the slot received.
struct FailureCase {
  const char* name;
  bool inStart;  // thrown from onThreadStart rather than run
  std::function<void()> raise;
  std::function<void(const boost::exception_ptr&)> check;
};

// Expects the QMIOException to arrive as a QMDeviceException with the same text, carrying the
// original as nested info.
void checkDeviceFromIO(const boost::exception_ptr& e) {
  try {
    boost::rethrow_exception(e);
  } catch (const QMDeviceException& device) {
    EXPECT_STREQ(device.what(), "disk gone");
    const boost::exception_ptr* nested = boost::get_error_info<boost::errinfo_nested_exception>(device);
    ASSERT_NE(nested, nullptr);
    test::expectThrowWith<QMIOException>([&] { boost::rethrow_exception(*nested); }, "disk gone");
    // The report shows the innermost cause: the I/O exception's own throw site.
    const std::string report = formatExceptionReport(device);
    EXPECT_NE(report.find("Exception: disk gone"), std::string::npos) << report;
    // The line recorded by raiseIO proves the report points at the inner throw, not at the place
    // where it was wrapped.
    EXPECT_NE(report.find("ThreadClassTest.cpp(" + std::to_string(g_ioThrowLine) + ")"), std::string::npos)
        << report;
  } catch (...) {
    ADD_FAILURE() << "expected QMDeviceException";
  }
}

void raiseIO() {
  // __LINE__ + 1 is the QM_THROW line just below, so the two lines must stay together.
  g_ioThrowLine = __LINE__ + 1;
  QM_THROW(QMIOException("disk gone"));
}

// Only QMIOException is wrapped; std exceptions and QMAPIException, including its timeout
// subclass, reach the slot unchanged.
const FailureCase kFailures[] = {
    {"QMIOException in run becomes QMDeviceException", false, raiseIO, checkDeviceFromIO},
    {"QMIOException in onThreadStart becomes QMDeviceException", true, raiseIO, checkDeviceFromIO},
    {"std::runtime_error unchanged", false, [] { throw std::runtime_error("plain failure"); },
     [](const boost::exception_ptr& e) {
       test::expectThrowWith<std::runtime_error>([&] { boost::rethrow_exception(e); }, "plain failure");
     }},
    {"QMAPIException unchanged", false, [] { QM_THROW(QMAPIException("api failure", 0x8001)); },
     [](const boost::exception_ptr& e) {
       try {
         boost::rethrow_exception(e);
       } catch (const QMDeviceException&) {
         ADD_FAILURE() << "translated";
       } catch (const QMAPIException& api) {
         EXPECT_STREQ(api.what(), "api failure");
         EXPECT_EQ(api.code(), 0x8001);
       }
     }},
    {"QMAPITimeoutException unchanged", false, [] { QM_THROW(QMAPITimeoutException()); },
     [](const boost::exception_ptr& e) {
       test::expectThrowWith<QMAPITimeoutException>([&] { boost::rethrow_exception(e); }, "status code");
     }},
};

TEST(ThreadClass, ExceptionEndingARunReachesTheSlot) {
  for (const auto& c : kFailures) {
    SCOPED_TRACE(c.name);
    ThreadExceptionSlot slot;
    auto raise = [&c](TestWorker&) { c.raise(); };
    // The run hook is empty when the failure is raised from onThreadStart instead.
    auto made = c.inStart ? makeWorker("Failing", &slot, {}, raise) : makeWorker("Failing", &slot, raise);
    made.facade->start();
    ASSERT_TRUE(waitUntil([&] { return made.facade->isStopped(); }));
    EXPECT_TRUE(made.facade->isIllegal());
    EXPECT_FALSE(made.facade->implementation()->isRunning());
    // A failing run skips onThreadExit, whether it failed in onThreadStart or in run.
    EXPECT_EQ(made.probe->exits.load(), 0);
    boost::exception_ptr taken;
    ASSERT_TRUE(slot.tryTake(taken));
    c.check(taken);
  }
}

// A failure hook that returns true takes the failure over: the loop goes on, the thread stays
// legal and the slot stays empty. Returning false sends the failure to the slot as usual.
TEST(ThreadClass, RunFailureTakenOverByTheObjectKeepsTheLoopGoing) {
  for (const bool takeOver : {true, false}) {
    SCOPED_TRACE(takeOver ? "taken over" : "left to the loop");
    ThreadExceptionSlot slot;
    std::atomic<int> failures{0};
    auto made = makeWorker("Failing", &slot, [&](TestWorker&) {
      // Only the first pass fails, since the hook raises the count before any later pass.
      if (failures.load() == 0) throw std::runtime_error("one pass failed");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    std::string seen;
    made.facade->worker().failureHook = [&](const boost::exception_ptr& failure) {
      try {
        boost::rethrow_exception(failure);
      } catch (const std::exception& e) {
        seen = e.what();
      }
      ++failures;
      return takeOver;
    };
    made.facade->start();
    if (takeOver) {
      const int runs = made.probe->runs.load();
      // More than two further runs after the snapshot show the loop outlived the failure.
      ASSERT_TRUE(waitUntil([&] { return made.probe->runs.load() > runs + 2; })) << "the loop went on";
      EXPECT_FALSE(made.facade->isIllegal());
      EXPECT_FALSE(slot.isFull());
      made.facade->stop();
      ASSERT_TRUE(waitUntil([&] { return made.facade->isStopped(); }));
      EXPECT_EQ(made.probe->exits.load(), 1);
    } else {
      ASSERT_TRUE(waitUntil([&] { return made.facade->isStopped(); }));
      EXPECT_TRUE(made.facade->isIllegal());
      // rethrowIfPending rethrows the handed-over exception on the calling thread.
      test::expectThrowWith<std::runtime_error>([&] { slot.rethrowIfPending(); }, "one pass failed");
    }
    EXPECT_EQ(failures.load(), 1);
    EXPECT_EQ(seen, "one pass failed");
  }
}

TEST(ThreadClass, ClosedSlotDropsTheExceptionButMarksIllegal) {
  ThreadExceptionSlot slot;
  // A closed slot drops what is put into it, yet the thread is still marked illegal.
  slot.setClosed(true);
  auto made = makeWorker("Dropped", &slot, [](TestWorker&) { throw std::runtime_error("lost"); });
  made.facade->start();
  ASSERT_TRUE(waitUntil([&] { return made.facade->isStopped(); }));
  EXPECT_TRUE(made.facade->isIllegal());
  EXPECT_FALSE(slot.isFull());
}

TEST(ThreadClass, SecondFailureWaitsWhileTheSlotIsFull) {
  ThreadExceptionSlot slot;
  auto first = makeWorker("First", &slot, [](TestWorker&) { throw std::runtime_error("first"); });
  first.facade->start();
  ASSERT_TRUE(waitUntil([&] { return first.facade->isStopped(); }));
  auto second = makeWorker("Second", &slot, [](TestWorker&) { throw std::runtime_error("second"); });
  second.facade->start();
  // The first exception still fills the slot, so the second worker is marked illegal but blocks
  // inside put.
  ASSERT_TRUE(waitUntil([&] { return second.facade->isIllegal(); }));
  // Blocked in the hand-over: illegal, but its run has not finished.
  EXPECT_FALSE(waitUntil([&] { return second.facade->isStopped(); }, std::chrono::milliseconds(50)));
  // Taking the first exception frees the slot and lets the second worker's put finish.
  test::expectThrowWith<std::runtime_error>([&] { slot.rethrowIfPending(); }, "first");
  ASSERT_TRUE(waitUntil([&] { return second.facade->isStopped(); }));
  test::expectThrowWith<std::runtime_error>([&] { slot.rethrowIfPending(); }, "second");
}

TEST(ThreadClass, JoinTimeoutIsLoggedAndTheDestructorReturns) {
  // A tail long enough that a loaded machine cannot stretch the timed-out join to it.
  constexpr int kTailMs = 1500;
  test::ThreadHooks hooks(20, 0, kTailMs);
  test::LogCapture log;
  auto made = makeWorker("SlowTail", nullptr);
  made.facade->start();
  ASSERT_TRUE(waitUntil([&] { return made.probe->runs.load() > 0; }));
  made.facade->stop();
  // Once the thread has dropped its reference the facade holds the last one, so
  // the join happens here while the thread still sleeps in its tail.
  ASSERT_TRUE(waitUntil([&] { return made.facade->implementation().use_count() == 1; }));
  std::ostringstream handle;
  {
    std::lock_guard<std::mutex> lock(made.probe->mutex);
    // The worker writes the handle, so it is read under the probe's mutex and printed as "0x" plus
    // hex to match the log text.
    handle << "0x" << std::hex << made.probe->workerHandle;
  }
  const auto before = std::chrono::steady_clock::now();
  made.facade.reset();
  const auto waited = std::chrono::steady_clock::now() - before;
  EXPECT_TRUE(made.probe->destroyed.load());
  EXPECT_NE(made.probe->destroyer(), made.probe->worker());
  // The destructor gives up at the join deadline instead of waiting out the 1500 ms tail.
  EXPECT_LT(waited, std::chrono::milliseconds(kTailMs - 500));
  const std::vector<std::string> expected = {"Severe error: Could not join thread SlowTail with id " + handle.str() +
                                             ". Timeout."};
  EXPECT_EQ(log.messages("error"), expected) << log.text();
  // Let the detached thread finish its tail so that no thread outlives the test.
  std::this_thread::sleep_for(std::chrono::milliseconds(kTailMs));
}

}  // namespace
}  // namespace quelmar

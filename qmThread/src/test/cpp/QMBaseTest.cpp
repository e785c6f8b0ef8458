/*
 * Tests QMBaseImpl and the QMBase facade through the TestWorker, TestFacade and Probe test
 * helpers. Covered are exception translation, the running and stopped state with and without a
 * worker, and child handling: addChild starts a child, stop reaches children, and upkeep removes
 * illegal and finished ones. The tests also cover the mapping of priorities to scheduling, the
 * debug log of a refused priority, and the depth-first class-data dump. Threads are observed only
 * through Probe counters (starts, runs, stopCalls, destroyed) and waitUntil polling, so no step
 * assumes a fixed timing.
 */
#include "QMBase.h"

#include "QMBaseImpl.h"
#include "QMClientException.h"
#include "QMException.h"
#include "TestSupport.h"
#include "ThreadExceptionSlot.h"
#include "WorkerTestSupport.h"

#include <boost/exception/errinfo_nested_exception.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/exception_ptr.hpp>
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <stdexcept>
#include <system_error>
#include <string>
#include <vector>

namespace quelmar {
namespace {

using test::makeWorker;
using test::Probe;
using test::TestFacade;
using test::TestWorker;
using test::waitUntil;

/// Clears the calling thread's effective capabilities (kept permitted); false on failure.
bool dropEffectiveCapabilities() {
  // A pid of 0 in the header addresses the calling thread. Version 3 needs
  // _LINUX_CAPABILITY_U32S_3 data words to hold all capability bits.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  for (auto& d : data) d.effective = 0;
  // capset changes only the calling thread, which is why callers run this on a helper thread.
  return syscall(SYS_capset, &header, data) == 0;
}

TEST(QMBaseImpl, TranslateQMExceptionTurnsOnlyIOFailuresIntoDeviceFailures) {
  auto worker = std::make_shared<TestWorker>("Translate", nullptr, std::make_shared<Probe>());
  // translateQMException is expected to rethrow, either translated or unchanged. The ADD_FAILURE
  // after the call catches the case where it returns instead.
  auto translate = [&](auto&& raise) {
    try {
      raise();
    } catch (...) {
      worker->translateQMException(boost::current_exception());
    }
  };
  int ioLine = 0;
  try {
    translate([&] {
      // Records the line of the QM_THROW below. The report built from the translated exception
      // must name this file and line, so the original throw site survives translation.
      ioLine = __LINE__ + 1;
      QM_THROW(QMIOException("socket closed", 0x8003));
    });
    ADD_FAILURE() << "translation returned";
  } catch (const QMDeviceException& e) {
    EXPECT_STREQ(e.what(), "socket closed");
    // The original I/O exception travels as a nested error info, and its code is checked after
    // rethrowing it.
    const boost::exception_ptr* nested = boost::get_error_info<boost::errinfo_nested_exception>(e);
    ASSERT_NE(nested, nullptr);
    try {
      boost::rethrow_exception(*nested);
    } catch (const QMIOException& io) {
      EXPECT_EQ(io.code(), 0x8003);
    }
    const std::string report = formatExceptionReport(e);
    EXPECT_NE(report.find("QMBaseTest.cpp(" + std::to_string(ioLine) + ")"), std::string::npos) << report;
  }
  // Everything else passes unchanged, including subclasses that are not I/O.
  test::expectThrowWith<QMAPIException>([&] { translate([] { QM_THROW(QMAPIException("api", 0x8001)); }); }, "api");
  test::expectThrowWith<QMAPIConnectionException>(
      [&] { translate([] { QM_THROW(QMAPIConnectionException()); }); }, "status code");
  test::expectThrowWith<QMSocketException>([&] { translate([] { QM_THROW(QMSocketException("no route")); }); },
                                           "no route");
  // The device handler comes first, so a translated plain QMException is reported as a failure
  // instead of reaching the general handler.
  try {
    translate([] { QM_THROW(QMException("base")); });
  } catch (const QMDeviceException&) {
    ADD_FAILURE() << "a plain QMException must not be translated";
  } catch (const QMException& e) {
    EXPECT_STREQ(e.what(), "base");
  }
}

TEST(QMBaseImpl, IsRunningWithAndWithoutAWorker) {
  test::LogCapture log;
  // A facade creates the worker without starting it: running until a stop request.
  auto made = makeWorker("NotStarted", nullptr);
  // The facade's implementation counts as running before start and is also reported stopped, and
  // neither state logs an error.
  EXPECT_TRUE(made.facade->implementation()->isRunning());
  EXPECT_TRUE(made.facade->isStopped());
  EXPECT_FALSE(made.facade->isIllegal());
  EXPECT_TRUE(log.messages("error").empty());

  // A TestWorker built without a facade has no thread: isRunning is false and logs the
  // uninitialized-thread warning at error level.
  TestWorker bare("Bare", nullptr, std::make_shared<Probe>());
  EXPECT_FALSE(bare.isRunning());
  EXPECT_EQ(log.messages("error"), std::vector<std::string>{"Warning: Tried to access an uninitialized thread."});
}

TEST(QMBaseImpl, AddChildStartsItAndStopReachesChildren) {
  auto parent = makeWorker("Parent", nullptr);
  auto child = makeWorker("Child", nullptr);
  parent.facade->implementation()->addChild(child.facade);
  EXPECT_EQ(parent.facade->implementation()->childCount(), 1u);
  // addChild starts the child's worker, and this waits until it has run at least once.
  ASSERT_TRUE(waitUntil([&] { return child.probe->runs.load() > 0; }));
  // The parent's own worker has not started, so only the child keeps it from being stopped.
  EXPECT_FALSE(parent.facade->isStopped());
  parent.facade->stop();
  // The child has already been stopped once when stop() returns, before the parent is reported
  // stopped.
  EXPECT_EQ(child.probe->stopCalls.load(), 1);
  ASSERT_TRUE(waitUntil([&] { return parent.facade->isStopped(); }));
  EXPECT_TRUE(child.facade->isStopped());
}

TEST(QMBaseImpl, ChildAddedByTheWorkerAfterAStopIsStoppedToo) {
  // Workers add their children (a saver, say) when their thread starts, which may be
  // after the owner asked them to stop.
  auto child = makeWorker("Child", nullptr);
  std::atomic<bool> stopped{false};
  // The worker waits until after the stop request and only then adds the child. The child must
  // still be stopped and must never run.
  auto parent = makeWorker("Parent", nullptr, {}, [&](TestWorker& self) {
    while (!stopped.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    self.addChild(child.facade);
  });
  parent.facade->start();
  ASSERT_TRUE(waitUntil([&] { return parent.probe->starts.load() == 1; }));
  parent.facade->stop();
  stopped.store(true);
  ASSERT_TRUE(waitUntil([&] { return parent.facade->isStopped(); }));
  EXPECT_EQ(child.probe->stopCalls.load(), 1);
  EXPECT_EQ(child.probe->runs.load(), 0);
  EXPECT_TRUE(child.facade->isStopped());
}

TEST(QMBaseImpl, IsStoppedWaitsForTheOwnWorkerEvenWhenChildrenAreDone) {
  auto parent = makeWorker("Parent", nullptr);
  auto child = makeWorker("Child", nullptr);
  parent.facade->implementation()->addChild(child.facade);
  child.facade->stop();
  ASSERT_TRUE(waitUntil([&] { return child.facade->isStopped(); }));
  parent.facade->start();
  ASSERT_TRUE(waitUntil([&] { return parent.probe->runs.load() > 0; }));
  // The child has already stopped, but the parent's own running worker keeps it from being
  // reported stopped.
  EXPECT_FALSE(parent.facade->isStopped());
  parent.facade->stop();
  ASSERT_TRUE(waitUntil([&] { return parent.facade->isStopped(); }));
}

TEST(QMBaseImpl, UpkeepStopsIllegalChildrenAndRemovesFinishedOnes) {
  ThreadExceptionSlot slot;
  slot.setClosed(true);  // the failing child's exception is not the point here
  auto parent = makeWorker("Parent", &slot);
  // Throws on its first run, which makes this child illegal.
  auto illegal = makeWorker("Illegal", &slot, [](TestWorker&) { throw std::runtime_error("child failed"); });
  // Ends itself after a few passes, with no stop call from the parent.
  auto finished = makeWorker("Finished", &slot, [](TestWorker& self) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    self.stop();
  });
  auto staying = makeWorker("Staying", &slot);
  std::weak_ptr<TestFacade> illegalRef = illegal.facade;
  std::weak_ptr<TestFacade> finishedRef = finished.facade;
  auto& parentImpl = *parent.facade->implementation();
  parentImpl.addChild(staying.facade);
  parentImpl.addChild(illegal.facade);
  parentImpl.addChild(finished.facade);
  // Dropping the test's own references leaves the parent as the only owner. The weak_ptrs and the
  // destroyed flags then show that removal releases the children.
  illegal.facade.reset();
  finished.facade.reset();
  parent.facade->start();
  // Only the staying child remains once the illegal and finished children are removed.
  ASSERT_TRUE(waitUntil([&] { return parentImpl.childCount() == 1; }));
  // Removed children are released by the parent: their objects go away.
  ASSERT_TRUE(waitUntil([&] { return illegal.probe->destroyed.load() && finished.probe->destroyed.load(); }));
  EXPECT_TRUE(illegalRef.expired());
  EXPECT_TRUE(finishedRef.expired());
  // The illegal child gets at least one stop call. The parent never calls stop on the finished
  // child or on the staying one.
  EXPECT_GE(illegal.probe->stopCalls.load(), 1);
  EXPECT_EQ(finished.probe->stopCalls.load(), 0);
  EXPECT_EQ(staying.probe->stopCalls.load(), 0);
  EXPECT_FALSE(staying.facade->isStopped());
  parent.facade->stop();
  ASSERT_TRUE(waitUntil([&] { return parent.facade->isStopped(); }));
}

TEST(QMBaseImpl, PriorityValuesOutsideTheTableChangeNothing) {
  // -2, 2 and 100 are cast into the enum although they are outside its table. The policy and
  // priority read before and after must match.
  for (const int value : {-2, 2, 100}) {
    SCOPED_TRACE(value);
    int policyBefore = 0;
    sched_param before{};
    ASSERT_EQ(pthread_getschedparam(pthread_self(), &policyBefore, &before), 0);
    EXPECT_NO_THROW(impl::QMBaseImpl::setPriorityOfCurrentThread(static_cast<impl::QMBaseImpl::QMPriority>(value)));
    int policyAfter = 0;
    sched_param after{};
    ASSERT_EQ(pthread_getschedparam(pthread_self(), &policyAfter, &after), 0);
    EXPECT_EQ(policyAfter, policyBefore);
    EXPECT_EQ(after.sched_priority, before.sched_priority);
  }
}

struct Schedule {
  int policy;
  int priority;
};

Schedule currentSchedule() {
  int policy = 0;
  sched_param param{};
  pthread_getschedparam(pthread_self(), &policy, &param);
  return {policy, param.sched_priority};
}

// Real-time priority is only tried on an idle helper thread that drops it at once.
TEST(QMBaseImpl, PrioritiesFollowTheTable) {
  std::thread helper([] {
    // Low and normal both map to SCHED_OTHER with priority 0.
    for (const auto priority : {impl::QMBaseImpl::PriorityLow, impl::QMBaseImpl::PriorityNormal}) {
      EXPECT_NO_THROW(impl::QMBaseImpl::setPriorityOfCurrentThread(priority));
      const Schedule s = currentSchedule();
      EXPECT_EQ(s.policy, SCHED_OTHER);
      EXPECT_EQ(s.priority, 0);
    }
    try {
      impl::QMBaseImpl::setPriorityOfCurrentThread(impl::QMBaseImpl::PriorityRealtime);
      const Schedule s = currentSchedule();
      // The schedule is read first and real-time is dropped before anything is checked.
      impl::QMBaseImpl::setPriorityOfCurrentThread(impl::QMBaseImpl::PriorityNormal);
      EXPECT_EQ(s.policy, SCHED_FIFO);
      EXPECT_EQ(s.priority, 50);
    } catch (const QMException& e) {
      // Without the right to real-time scheduling the refusal carries the system's text.
      EXPECT_EQ(std::string(e.what()), std::generic_category().message(EPERM));
    }
    // Both the granted path and the refused path end back at SCHED_OTHER.
    EXPECT_EQ(currentSchedule().policy, SCHED_OTHER);
  });
  helper.join();
}

TEST(QMBaseImpl, RefusedPriorityIsLoggedAtDebug) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_RTPRIO, &limit), 0);
  // If an unprivileged thread may already use priority 50, no refusal could happen and no debug
  // message would be logged.
  if (limit.rlim_cur >= 50) GTEST_SKIP() << "real-time priority 50 allowed without privileges";
  test::LogCapture log(logging::debug);
  TestWorker worker("PriorityWorker", nullptr, std::make_shared<Probe>());
  bool privilegesDropped = false;
  std::thread helper([&] {
    // Capabilities are per thread: dropping them here leaves the test process alone.
    privilegesDropped = dropEffectiveCapabilities();
    if (!privilegesDropped) return;
    // trySetPriorityOfCurrentThread is expected to log the refusal at debug level instead of
    // throwing; an exception escaping this thread would end the process.
    worker.trySetPriorityOfCurrentThread(impl::QMBaseImpl::PriorityRealtime);
    impl::QMBaseImpl::setPriorityOfCurrentThread(impl::QMBaseImpl::PriorityNormal);
  });
  helper.join();
  // privilegesDropped is read only after join, so the helper's write is visible here.
  if (!privilegesDropped) GTEST_SKIP() << "could not drop capabilities";
  const std::vector<std::string> expected = {"Couldn't set priority of thread PriorityWorker: " +
                                             std::generic_category().message(EPERM)};
  EXPECT_EQ(log.messages("debug"), expected) << log.text();
}

TEST(QMBase, LogClassDataDumpsTheTreeDepthFirst) {
  ThreadExceptionSlot slot;
  slot.setClosed(true);
  auto parent = makeWorker("Parent", &slot);  // never started
  auto child = makeWorker("Child", &slot);
  auto grandchild = makeWorker("Grandchild", &slot);
  auto broken = makeWorker("Broken", &slot, {}, [](TestWorker&) { throw std::runtime_error("broken"); });
  parent.facade->implementation()->addChild(child.facade);
  child.facade->implementation()->addChild(grandchild.facade);
  parent.facade->implementation()->addChild(broken.facade);
  // The broken child stops itself by throwing, and the closed slot keeps that exception out of the
  // test.
  ASSERT_TRUE(waitUntil([&] { return broken.facade->isStopped(); }));
  ASSERT_TRUE(waitUntil([&] { return child.probe->runs.load() > 0 && grandchild.probe->runs.load() > 0; }));

  test::LogCapture log;
  // The dump is depth first: Child's subtree, with Grandchild, comes before the second child,
  // Broken.
  parent.facade->logClassData();
  std::vector<std::string> expected;
  auto dump = [&expected](const std::string& name, int children, int illegal, int stopped, int running) {
    expected.push_back("-- Class Log Data Start -----------------------------");
    expected.push_back("Class name:     " + name);
    expected.push_back("Children:       " + std::to_string(children));
    expected.push_back("Flags: Illegal: " + std::to_string(illegal));
    expected.push_back("       Stopped: " + std::to_string(stopped));
    expected.push_back("       Running: " + std::to_string(running));
    expected.push_back("-- Class Log Data End   -----------------------------");
  };
  // Parent shows Running 1 although it was never started, matching the facade state checked in
  // IsRunningWithAndWithoutAWorker.
  dump("Parent", 2, 0, 0, 1);
  dump("Child", 1, 0, 0, 1);
  dump("Grandchild", 0, 0, 0, 1);
  dump("Broken", 0, 1, 1, 0);
  EXPECT_EQ(log.messages("status"), expected) << log.text();
  // The parent is stopped at the end so its child threads do not outlive the test.
  parent.facade->stop();
  ASSERT_TRUE(waitUntil([&] { return parent.facade->isStopped(); }));
}

}  // namespace
}  // namespace quelmar

// The hand-over of API calls to the module's worker thread: the named lock on its
// own, then through the test module (time-outs, a worker that ends, apply errors).
#include "CoreBaseTestSupport.h"
#include "CoreNodeTree.h"
#include "LogCapture.h"
#include "QMClientException.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

namespace quelmar {
namespace test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Tests the hand-over of API calls to a module's worker thread. AsymmetricLock is tested first on
// its own: a requesting thread posts an argument and waits, and a worker's grant runs an action on
// it. The tests cover errors reaching the requester, time-outs, withdrawn reads, null observers
// and an interrupt check. The same paths are then driven through the test module via ModuleRig: a
// held or stopped worker, a worker that ends, and errors from applying queued sets. kMs scales
// millisecond counts to the lock's time-out argument at one million units per millisecond.
constexpr int64_t kMs = 1000000;

/// A worker that grants the lock every 2 ms with the given action until stopped.
template <class T, class Action>
class Granter {
 public:
  // The thread grants, then sleeps 2 ms, until m_stop is set. It holds the lock by reference, so
  // the lock must outlive the Granter.
  Granter(AsymmetricLock<T>& lock, Action action) : m_thread([this, &lock, action] {
    while (!m_stop.load()) {
      lock.grant(action);
      std::this_thread::sleep_for(milliseconds(2));
    }
  }) {}
  // Setting the flag and joining lets any grant already under way finish, so the test thread sees
  // every write made by the action.
  ~Granter() {
    m_stop = true;
    m_thread.join();
  }

 private:
  // Declared before m_thread, so the flag is initialised before the thread that reads it starts.
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// Returning a unique_ptr lets the Action type be deduced from a lambda, which has no name to write
// in a declaration.
template <class T, class Action>
std::unique_ptr<Granter<T, Action>> grantWith(AsymmetricLock<T>& lock, Action action) {
  return std::make_unique<Granter<T, Action>>(lock, action);
}

TEST(AsymmetricLock, GrantRunsTheActionOnTheWorkerWithTheArgument) {
  AsymmetricLock<std::string> lock(1000 * kMs, "subscribe", {});
  std::string seen;
  std::thread::id worker;
  {
    // The inner scope destroys the granter, joining its thread, before the results are checked.
    auto granter = grantWith(lock, [&](const std::string& path) {
      seen = path;
      worker = std::this_thread::get_id();
    });
    EXPECT_TRUE(lock.request("/dev1/demods/0/sample"));
  }
  EXPECT_EQ(seen, "/dev1/demods/0/sample");
  EXPECT_NE(worker, std::this_thread::get_id());
  // Once granted, the request is no longer posted.
  EXPECT_FALSE(lock.isRequested());
}

TEST(AsymmetricLock, ActionErrorReachesTheRequesterSoonAndOnlyOnce) {
  AsymmetricLock<detail::NoType> lock(3000 * kMs, "execute", {});
  std::atomic<int> calls{0};
  auto granter = grantWith(lock, [&](detail::NoType) {
    // Only the first grant throws; every later grant succeeds.
    if (++calls == 1) throw std::runtime_error("first grant failed");
  });
  const auto start = Clock::now();
  expectThrowWith<std::runtime_error>([&] { lock.request({}); }, "first grant failed");
  // The error is reported at the grant, long before the 3000 ms time-out.
  EXPECT_LT(Clock::now() - start, milliseconds(1000));
  // The next request does not see the earlier error.
  EXPECT_TRUE(lock.request({}));
  // One failing grant and one successful grant.
  EXPECT_EQ(calls.load(), 2);
}

TEST(AsymmetricLock, TimedOutRequestRunsAfterGrantAndStaysPosted) {
  int afterGrantCalls = 0;
  // With no worker granting, the 50 ms time-out elapses: request returns false, and the
  // after-grant function still runs once.
  AsymmetricLock<std::string> lock(50 * kMs, "subscribe", [&] { ++afterGrantCalls; });
  EXPECT_FALSE(lock.request("/late"));
  EXPECT_EQ(afterGrantCalls, 1);
  // Granted late, at the worker's next look.
  EXPECT_TRUE(lock.isRequested());
  std::string seen;
  // The grant is made here on the test thread, after the time-out.
  lock.grant([&](const std::string& path) { seen = path; });
  EXPECT_EQ(seen, "/late");
  EXPECT_FALSE(lock.isRequested());
}

TEST(AsymmetricLock, TimedOutReadIsWithdrawnSoTheTreeIsNeverTouched) {
  AsymmetricLock<ObserverPtr<CoreNodeTree>> lock(50 * kMs, "read", {});
  {
    CoreNodeTree callerTree;
    // The caller's tree is destroyed right after the timed-out request, so the request must
    // already have been withdrawn.
    EXPECT_FALSE(lock.request(ObserverPtr<CoreNodeTree>(&callerTree)));
  }
  EXPECT_FALSE(lock.isRequested());
  bool ran = false;
  lock.grant([&](ObserverPtr<CoreNodeTree>) { ran = true; });
  EXPECT_FALSE(ran);
}

TEST(AsymmetricLock, AfterGrantErrorWinsOverTheActionError) {
  // The after-grant function throws a logic_error and the action throws a runtime_error; the
  // requester sees the logic_error.
  AsymmetricLock<detail::NoType> lock(3000 * kMs, "set", [] { throw std::logic_error("stored apply error"); });
  auto granter = grantWith(lock, [](detail::NoType) { throw std::runtime_error("action error"); });
  expectThrowWith<std::logic_error>([&] { lock.request({}); }, "stored apply error");
}

TEST(AsymmetricLock, NullObserverIsRefusedWithItsOwnMessage) {
  AsymmetricLock<ObserverPtr<CoreNodeTree>> lock(3000 * kMs, "read", {});
  auto granter = grantWith(lock, [](ObserverPtr<CoreNodeTree> tree) { tree->clear(); });
  // The null observer is refused before the action could dereference it.
  expectThrowWith<QMException>([&] { lock.request(ObserverPtr<CoreNodeTree>()); },
                               "Attempt to use uninitialized ObserverPtr");
}

// The interrupt check of the tests below: counts its calls, throws at the third.
std::atomic<int> g_handOverChecks{0};
struct HandOverInterrupted {};
// Each test resets the counter before its request, so the third call counted is the one that
// throws.
void interruptTheHandOverAtTheThirdCheck() {
  if (++g_handOverChecks == 3) throw HandOverInterrupted{};
}

TEST(AsymmetricLock, InterruptCheckEndsTheWaitAsATimeOutWould) {
  {
    SCOPED_TRACE("a request that stays posted");
    int afterGrantCalls = 0;
    // The 60 s time-out means only the interrupt can end this wait.
    AsymmetricLock<std::string> lock(60000 * kMs, "subscribe", [&] { ++afterGrantCalls; });
    g_handOverChecks = 0;
    const auto start = Clock::now();
    EXPECT_THROW(lock.request("/late", &interruptTheHandOverAtTheThirdCheck), HandOverInterrupted);
    EXPECT_LT(Clock::now() - start, milliseconds(5000)) << "long before the time-out";
    EXPECT_EQ(g_handOverChecks.load(), 3);
    EXPECT_EQ(afterGrantCalls, 0) << "the interruption leaves instead of the after-grant function's error";
    std::string seen;
    lock.grant([&](const std::string& path) { seen = path; });
    EXPECT_EQ(seen, "/late") << "granted late, as a timed-out request is";
  }
  {
    SCOPED_TRACE("a read, withdrawn");
    // A read is withdrawn on interruption, just as on a time-out.
    AsymmetricLock<ObserverPtr<CoreNodeTree>> lock(60000 * kMs, "read", {});
    g_handOverChecks = 0;
    {
      CoreNodeTree callerTree;
      EXPECT_THROW(lock.request(ObserverPtr<CoreNodeTree>(&callerTree), &interruptTheHandOverAtTheThirdCheck),
                   HandOverInterrupted);
    }
    EXPECT_FALSE(lock.isRequested());
  }
}

TEST(CoreBaseHandOver, InterruptCheckEndsTheWaitsForAStuckWorker) {
  ModuleRig rig;
  rig.module->execute();
  // The interrupt check is set after execute, so execute itself is handed over normally.
  rig.module->setInterruptCheck(&interruptTheHandOverAtTheThirdCheck);
  rig.impl().holdWorker();
  // The worker is held, so this set is queued rather than applied.
  rig.module->set("/rate", 5.0);
  const std::function<void()> calls[] = {
      [&] { rig.module->finish(); },
      [&] { rig.module->subscribe("/dev1000/demods/0/rate"); },
      [&] { rig.module->getDouble("/rate"); },  // hands the queued set over first
  };
  for (const auto& call : calls) {
    g_handOverChecks = 0;
    const auto start = Clock::now();
    EXPECT_THROW(call(), HandOverInterrupted);
    // Each call is ended by the interrupt at its third check, well within the 5 s default
    // hand-over time-out.
    EXPECT_LT(Clock::now() - start, milliseconds(4000)) << "before the 5 s time-out";
  }
  // The module goes on: what was asked is granted once the worker is free.
  rig.module->setInterruptCheck(nullptr);
  rig.impl().releaseWorker();
  // The finish that was posted earlier is granted once the worker runs.
  EXPECT_TRUE(waitUntil([&] { return rig.module->finished(); }));
  EXPECT_DOUBLE_EQ(rig.module->getDouble("/rate"), 5.0);
}

TEST(CoreBaseHandOver, StuckWorkerTimesOutAndIsGrantedLate) {
  // Declared before the rig, so the shorter time-out outlives it.
  ShortHandOverTimeouts shortTimeouts(milliseconds(150));
  ModuleRig rig;
  rig.impl().holdWorker();
  const auto start = Clock::now();
  expectThrowWith<QMAPIException>([&] { rig.module->execute(); }, "Timeout during execute in testModule module.");
  // At least 140 ms, leaving 10 ms of clock slack below the 150 ms time-out.
  EXPECT_GE(Clock::now() - start, milliseconds(140));
  // The time-out leaves the module still finished; the late grant of execute then clears that and
  // causes one reset.
  EXPECT_TRUE(rig.module->finished());
  rig.impl().releaseWorker();
  EXPECT_TRUE(waitUntil([&] { return !rig.module->finished(); }));
  EXPECT_EQ(rig.impl().resetCount(), 1);
}

TEST(CoreBaseHandOver, StuckWorkerTimesOutEveryHandOver) {
  ShortHandOverTimeouts shortTimeouts(milliseconds(200));
  ModuleRig rig;
  rig.module->execute();
  rig.impl().holdWorker();
  struct Case {
    const char* message;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"Timeout during finish in testModule module.", [&] { rig.module->finish(); }},
      {"Timeout during subscribe in testModule module.", [&] { rig.module->subscribe("/dev1000/demods/0/rate"); }},
      {"Timeout during unsubscribe in testModule module.", [&] { rig.module->unsubscribe("/dev1000/demods/0/rate"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    expectThrowWith<QMAPIException>(c.call, c.message);
  }
  rig.module->set("/rate", 5.0);
  // The queued set is handed over before the get, so the time-out message names the set.
  expectThrowWith<QMAPIException>([&] { rig.module->getDouble("/rate"); }, "Timeout during set in testModule module.");
  rig.impl().releaseWorker();
  // After the release, the queued set has been applied.
  EXPECT_DOUBLE_EQ(rig.module->getDouble("/rate"), 5.0);
}

TEST(CoreBaseHandOver, RequestsToAStoppedWorkerReturnAtOnce) {
  ModuleRig rig;
  // With the worker stopped, none of the calls below waits for a grant.
  ASSERT_TRUE(stopAndWait(*rig.module));
  const auto start = Clock::now();
  rig.module->execute();
  rig.module->subscribe("/dev1000/demods/0/rate");
  rig.module->unsubscribe("/dev1000/demods/0/rate");
  EXPECT_LT(Clock::now() - start, milliseconds(1000)) << "each would wait for the 5 s hand-over time-out";
  EXPECT_TRUE(rig.module->finished());
  // No subscribe reached the module.
  EXPECT_TRUE(rig.requestPaths("subscribe").empty());
  // A parameter path still gets its flag changed.
  rig.module->unsubscribe("/rate");
  EXPECT_FALSE(rig.impl().paramRegistry().find("/rate")->subscribed.load());
}

TEST(CoreBaseHandOver, WorkerEndingDuringTheWaitIsOnlyLogged) {
  // A request left on a gone worker is never granted: it waits out its time-out.
  ShortHandOverTimeouts shortTimeouts(milliseconds(500));
  ModuleRig rig;
  LogCapture log(logging::warning);
  rig.impl().holdWorker();
  // After its release, the worker ends without granting the posted execute.
  rig.impl().quitWithoutServing();
  // Released only once the execute waits: a worker gone before the request is another case.
  std::thread releaser([&] {
    EXPECT_TRUE(waitUntil([&] { return rig.impl().handOverPosted("execute"); }));
    rig.impl().releaseWorker();
  });
  // The call returns after its 500 ms time-out and does not throw; the ended worker is only logged
  // as a warning.
  rig.module->execute();
  releaser.join();
  EXPECT_TRUE(log.contains("Thread exited during locked execute of testModule module."));
  EXPECT_TRUE(rig.module->finished());
}

TEST(CoreBaseHandOver, ApplyErrorIsThrownOnceAfterTheExecuteIsGranted) {
  ModuleRig rig;
  rig.module->execute();
  // The restart that a change of /passes causes fails while the queue is applied.
  rig.impl().failNextReset("restart refused");
  rig.module->set("/passes", int64_t{7});
  rig.impl().settle();  // the queue is applied
  const int resets = rig.impl().resetCount();
  // The error stored while the queue was applied is thrown to the next execute, after that execute
  // is granted.
  expectThrowWith<QMException>([&] { rig.module->execute(); }, "restart refused");
  EXPECT_EQ(rig.impl().resetCount(), resets + 1);  // granted before the error was thrown
  CoreNodeTree tree;
  rig.module->read(tree);  // the error is gone
  // The value is kept even though the restart it caused failed.
  EXPECT_EQ(rig.module->getInt("/passes"), 7);
}

TEST(CoreBaseHandOver, FailingPendingSetsStopTheExecute) {
  ModuleRig rig;
  rig.module->execute();
  rig.impl().holdWorker();
  rig.impl().failNextReset("restart refused");
  rig.module->set("/passes", int64_t{7});
  const int resets = rig.impl().resetCount();
  // Released only once the execute waits on the queue: a queue applied before the call
  // would leave the execute itself to be granted.
  std::thread releaser([&] {
    EXPECT_TRUE(waitUntil([&] { return rig.impl().handOverPosted("set"); }));
    rig.impl().releaseWorker();
  });
  // The "set" hand-over applies the queue first; its error ends the call.
  expectThrowWith<QMException>([&] { rig.module->execute(); }, "restart refused");
  releaser.join();
  rig.impl().settle();
  EXPECT_EQ(rig.impl().resetCount(), resets);  // the execute was never requested
  // The failed restart still leaves the new value in place.
  EXPECT_EQ(rig.module->getInt("/passes"), 7);
}

TEST(CoreBaseHandOver, QueuedSetsApplyInOrder) {
  ModuleRig rig;
  LogCapture log(logging::warning);
  rig.impl().holdWorker();
  // These four sets are queued while the worker is held and applied in this order on release.
  rig.module->set("/rate", 5000.0);
  rig.module->set("/label", std::string("a"));
  rig.module->set("/rate", -1.0);
  rig.module->set("/label", std::string("b"));
  rig.impl().releaseWorker();
  // 5000 is clamped to 1000 and then -1 to 0.5; the later set wins, giving 0.5.
  EXPECT_DOUBLE_EQ(rig.module->getDouble("/rate"), 0.5);
  EXPECT_EQ(rig.module->getString("/label"), "b");
  const auto warnings = log.messages("warning");
  // One warning per clamp, in queue order.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], "Module parameter /rate clamped from 5000 to 1000");
  EXPECT_EQ(warnings[1], "Module parameter /rate clamped from -1 to 0.5");
}

}  // namespace
}  // namespace test
}  // namespace quelmar

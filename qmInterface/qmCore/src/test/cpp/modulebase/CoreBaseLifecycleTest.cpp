// The module facade and the implementation's life cycle against the fake data
// server: construction with an own connection and worker, execute, finish, read.
#include "CoreBaseTestSupport.h"
#include "LogCapture.h"
#include "QMBaseImpl.h"
#include "QMClientException.h"
#include "TestSupport.h"

#include <boost/exception_ptr.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace quelmar {
namespace test {
namespace {

using Clock = std::chrono::steady_clock;

TEST(CoreBaseLifecycle, ModuleGetsItsOwnConnectionAndARunningWorker) {
  ModuleRig rig;
  // With only the rig's module built the fake server counts one connection, and the second module
  // below raises the count to 2, so each module of a session opens a connection of its own.
  EXPECT_EQ(rig.server.connections(), 1);
  EXPECT_FALSE(rig.module->isStopped());
  // No execute() has been called yet, and finished() already reads true for the new module.
  EXPECT_TRUE(rig.module->finished());
  EXPECT_EQ(rig.impl().moduleName(), "testModule");
  EXPECT_EQ(rig.impl().sessionName(), "session-1");

  // A second module of the same session opens a connection of its own.
  auto second = std::make_shared<TestModule>(&rig.slot, "127.0.0.1", rig.server.port(), 6, "", "session-1");
  EXPECT_EQ(rig.server.connections(), 2);
  // The extra module is stopped explicitly, and the test expects its worker to end within
  // stopAndWait's wait.
  EXPECT_TRUE(stopAndWait(*second));
}

// Once the facade is reset, the test keeps only a weak pointer to the implementation, and it waits
// until that pointer expires.
TEST(CoreBaseLifecycle, ReleasingTheLastFacadeEndsTheWorker) {
  FakeServer server;
  ChildExceptionSlot slot;
  auto module = std::make_shared<TestModule>(&slot, "127.0.0.1", server.port(), 6, "", "s");
  // A weak_ptr observes without owning, so expired() turns true only when every shared owner, the
  // worker included, has let the implementation go.
  std::weak_ptr<impl::QMBaseImpl> implementation = module->implementation();
  module.reset();
  // The worker notices that only it still holds the implementation and lets it go.
  EXPECT_TRUE(waitUntil([&] { return implementation.expired(); }));
}

// An idle worker whose pass fails would fail on every pass: the error ends it.
TEST(CoreBaseLifecycle, ErrorEndingTheWorkerReachesTheSessionSlot) {
  ModuleRig rig;
  // failRun makes the worker's pass throw while no measurement runs, which is the idle case
  // described above.
  rig.impl().failRun("worker failed");
  EXPECT_TRUE(waitUntil([&] { return rig.module->isStopped(); }));
  EXPECT_TRUE(rig.module->isIllegal());
  boost::exception_ptr taken;
  // The error is parked in the session's ChildExceptionSlot; take() returns true and moves it into
  // the local pointer.
  ASSERT_TRUE(rig.slot.take(taken));
  // Rethrowing the stored boost::exception_ptr must give a QMException whose text holds the
  // failure message.
  expectThrowWith<QMException>([&] { boost::rethrow_exception(taken); }, "worker failed");
}

// A measurement that fails ends; the module and its worker stay usable.
TEST(CoreBaseLifecycle, ErrorEndingAMeasurementIsThrownOnceThenTheModuleIsFinished) {
  ModuleRig rig;
  // execute() starts a measurement, so finished() reads false before the failure is injected.
  rig.module->execute();
  ASSERT_FALSE(rig.module->finished());
  LogCapture log(logging::error);
  rig.impl().failRun("measurement failed");
  int thrown = 0;
  // finished() never reads true before the error has reached a caller.
  ASSERT_TRUE(waitUntil([&] {
    try {
      const bool done = rig.module->finished();
      EXPECT_TRUE(!done || thrown == 1) << "finished before the error was thrown";
      return done;
    } catch (const QMException& e) {
      EXPECT_NE(std::string(e.what()).find("measurement failed"), std::string::npos) << e.what();
      ++thrown;
      return false;
    }
  }));
  // The failure is thrown exactly once, and polls after it see the error consumed.
  EXPECT_EQ(thrown, 1);
  EXPECT_TRUE(rig.module->finished());
  // Exactly one error line names the module and the failure text.
  EXPECT_EQ(log.count(logging::error, "testModule: the measurement ended on an error, the module is finished: "
                                      "measurement failed"),
            1u)
      << log.text();
  // The failed measurement leaves the worker alive, so the module is neither illegal nor stopped.
  EXPECT_FALSE(rig.module->isIllegal());
  EXPECT_FALSE(rig.module->isStopped());
  boost::exception_ptr none;
  // The session slot stays empty because the facade threw the error to its caller instead of
  // parking it.
  EXPECT_FALSE(rig.slot.take(none)) << "the module reports its error itself";

  // finish() after the run already ended must return quickly; the one-second bound tells this
  // apart from waiting out the hand-over time-out.
  const auto start = Clock::now();
  rig.module->finish();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1)) << "a wait would last the 5 s hand-over time-out";

  // The module stays usable, and a fresh execute() starts a new run.
  rig.module->execute();
  EXPECT_FALSE(rig.module->finished());
  // One reset per execute(): the failed run's execute and this one give 2.
  EXPECT_EQ(rig.impl().resetCount(), 2);
  rig.module->finish();
  EXPECT_EQ(rig.impl().events(), (std::vector<std::string>{"reset", "reset", "finish"}));
}

// For each facade call, a running measurement is failed and that call must be the one that throws
// the stored error, after which finished() reads true.
TEST(CoreBaseLifecycle, ErrorEndingAMeasurementIsThrownByTheNextCallWhicheverItIs) {
  struct Case {
    const char* name;
    std::function<void(CoreBase&)> call;
  };
  // All cases share one rig, so each pass also proves that the previous pass's error was consumed
  // and the module can execute again.
  const Case cases[] = {
      {"progress", [](CoreBase& m) { m.progress(); }},
      {"getInt", [](CoreBase& m) { m.getInt("/passes"); }},
      {"set", [](CoreBase& m) { m.set("/rate", 12.0); }},
      {"read",
       [](CoreBase& m) {
         CoreNodeTree tree;
         m.read(tree);
       }},
      {"finish", [](CoreBase& m) { m.finish(); }},
      {"execute", [](CoreBase& m) { m.execute(); }},
  };
  ModuleRig rig;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig.module->execute();
    rig.impl().failRun(std::string("failed before ") + c.name);
    // Waits on the implementation's own finished flag, since the facade's finished() would throw
    // and consume the error before c.call runs; listNodes below also leaves the error pending.
    ASSERT_TRUE(waitUntil([&] { return rig.impl().finished(); }));
    // The listings are no report of the measurement.
    EXPECT_FALSE(rig.module->listNodes("/rate", 0).empty());
    // The expected text holds the case name, so the error caught is this pass's, not an earlier
    // one.
    expectThrowWith<QMException>([&] { c.call(*rig.module); }, std::string("failed before ") + c.name);
    EXPECT_TRUE(rig.module->finished());
  }
}

// The transfer is not done while the worker runs; after a successful stop it reads done, which
// lets a reader waiting on it return.
TEST(CoreBaseLifecycle, StoppedWorkerReleasesAWaitingReader) {
  ModuleRig rig;
  EXPECT_FALSE(rig.impl().transferDone());
  ASSERT_TRUE(stopAndWait(*rig.module));
  EXPECT_TRUE(rig.impl().transferDone());
}

// Constructing against an unused port throws QMAPIException with the connect message, so no
// TestModule object is left behind.
TEST(CoreBaseLifecycle, ConnectionFailureCreatesNoModule) {
  ChildExceptionSlot slot;
  expectThrowWith<QMAPIException>(
      [&] { TestModule module(&slot, "127.0.0.1", unusedPort(), 6, "", "s"); },
      "Could not connect to a Quelmar data server");
}

// The rig asks for API level 0, and the connection reports level 1.
TEST(CoreBaseLifecycle, ApiLevelZeroConnectsWithLevelOne) {
  ModuleRig rig(0);
  int32_t level = -1;
  // The level is read inside runOnWorker, on the worker's side, and written into the local
  // variable before the call returns.
  rig.impl().runOnWorker([&](TestModuleImpl& impl) { level = impl.connection().getConnectionAPILevel(); });
  EXPECT_EQ(level, 1);
}

TEST(CoreBaseLifecycle, EmptyDirectorySelectsTheUserDataFolder) {
  struct Case {
    const char* given;
    std::string expected;
  };
  // An empty directory is replaced by a fixed folder below tempHome(); a directory that is given
  // is kept unchanged.
  const Case cases[] = {{"", tempHome() + "/Quelmar/Solvane/DedUzazaz"}, {"/tmp/given/dir", "/tmp/given/dir"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    ModuleRig rig(6, c.given);
    EXPECT_EQ(rig.impl().directory(), c.expected);
  }
}

TEST(CoreBaseLifecycle, NewModuleFinishesAtOnceWithoutTheWorker) {
  ModuleRig rig;
  // While the worker is held it handles nothing, so a finish() that needed it would block.
  rig.impl().holdWorker();
  const auto start = Clock::now();
  rig.module->finish();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));  // waiting would be for ever
  rig.impl().releaseWorker();
  EXPECT_TRUE(rig.module->finished());
  // The finish() reached no reset or finish in the implementation.
  EXPECT_TRUE(rig.impl().events().empty());
}

// Values set just before execute() are applied first, so the reset sees label "fresh".
TEST(CoreBaseLifecycle, ExecuteSeesValuesSetJustBefore) {
  ModuleRig rig;
  rig.module->set("/label", std::string("fresh"));
  // "testModule/passes" addresses the same parameter as "/passes".
  rig.module->set("testModule/passes", int64_t{0});
  rig.module->execute();
  EXPECT_FALSE(rig.module->finished());
  EXPECT_EQ(rig.impl().labelAtReset(), "fresh");
  EXPECT_EQ(rig.impl().resetCount(), 1);

  // A second execute() during a run resets again instead of being ignored, so resetCount goes from
  // 1 to 2.
  rig.module->execute();
  EXPECT_EQ(rig.impl().resetCount(), 2);
  EXPECT_FALSE(rig.module->finished());

  rig.module->finish();
  EXPECT_TRUE(rig.module->finished());
  // Two resets and a single finish event.
  EXPECT_EQ(rig.impl().events(), (std::vector<std::string>{"reset", "reset", "finish"}));
}

TEST(CoreBaseLifecycle, ParameterChangeRestartsOnlyARunningMeasurement) {
  ModuleRig rig;
  rig.module->set("/passes", int64_t{100000});  // a run far longer than the test
  rig.module->getInt("/passes");               // applied while finished: no restart
  // Applying the set while nothing runs triggers no reset.
  EXPECT_EQ(rig.impl().resetCount(), 0);
  rig.module->execute();
  rig.module->finish();
  rig.module->execute();
  rig.module->set("/passes", int64_t{0});
  rig.module->getInt("/passes");
  // Three resets: the first execute, the execute after finish, and the restart caused by setting
  // /passes during the run.
  EXPECT_EQ(rig.impl().resetCount(), 3);
  // The restart saw the new value 0.
  EXPECT_EQ(rig.impl().passesAtReset(), 0);
  // The same count is visible through the read-only /status/resets parameter.
  EXPECT_EQ(rig.module->getInt("/status/resets"), 3);
}

// With five passes the run ends on its own, and waitUntil polls finished() until it does.
TEST(CoreBaseLifecycle, MeasurementEndsByItself) {
  ModuleRig rig;
  rig.module->set("/passes", int64_t{5});
  rig.module->execute();
  EXPECT_TRUE(waitUntil([&] { return rig.module->finished(); }));
  // A run that completed reports progress 1.0.
  EXPECT_DOUBLE_EQ(rig.module->progress(), 1.0);
  // finish() on a finished module asks the worker nothing.
  rig.module->finish();
  EXPECT_EQ(rig.impl().events(), (std::vector<std::string>{"reset"}));
}

// read() returns only subscribed parameters that changed since the previous read.
TEST(CoreBaseLifecycle, ReadReturnsParametersChangedSinceTheLastRead) {
  ModuleRig rig;
  CoreNodeTree first;
  rig.module->read(first);
  std::vector<std::string> keys;
  for (const auto& entry : first) keys.push_back(entry.first);
  // The first read reports every parameter once.
  EXPECT_EQ(keys, (std::vector<std::string>{"/label", "/passes", "/rate", "/status/resets", "/wave"}));
  // The initial values carry timestamp 1.
  EXPECT_EQ(first.at("/rate")->getLastTimestamp(), 1u);

  CoreNodeTree second;
  rig.module->read(second);
  // Nothing has changed since the first read, so the second read is empty.
  EXPECT_TRUE(second.empty());

  // A set just before the read is applied first and reported once.
  rig.module->set("/rate", 20.0);
  CoreNodeTree third;
  rig.module->read(third);
  ASSERT_EQ(third.size(), 1u);
  EXPECT_DOUBLE_EQ(third.at("/rate")->getLastValue(), 20.0);
  // The set moved /rate's timestamp from 1 to 3.
  EXPECT_EQ(third.at("/rate")->getLastTimestamp(), 3u);

  // An unsubscribed parameter is never returned, changed or not.
  rig.module->unsubscribe("/rate");
  rig.module->set("/rate", 30.0);
  CoreNodeTree fourth;
  rig.module->read(fourth);
  // The value itself still changes, as getDouble shows; only read() leaves it out.
  EXPECT_TRUE(fourth.empty());
  EXPECT_DOUBLE_EQ(rig.module->getDouble("/rate"), 30.0);
}

// checkTimestampChange(last, now) returns true and stores now in last either when now differs from
// last or when a parameter changed; otherwise it returns false.
TEST(CoreBaseLifecycle, TimestampChangeOrChangedParameter) {
  ModuleRig rig;
  CoreNodeTree tree;
  // Consuming the initial changes makes sure that only the set below counts as a changed
  // parameter.
  rig.module->read(tree);  // every parameter reported once
  uint64_t last = 100;
  {
    LogCapture log(logging::debug);
    // 100 against 200 differs: the call returns true, logs at debug level, and last becomes 200.
    EXPECT_TRUE(rig.impl().checkTimestampChange(last, 200));
    EXPECT_TRUE(log.contains("Measurement finished. Timestamp change."));
  }
  EXPECT_EQ(last, 200u);
  // Same timestamp and no parameter changed, so the call returns false and last stays 200.
  EXPECT_FALSE(rig.impl().checkTimestampChange(last, 200));
  rig.module->set("/label", std::string("changed"));
  rig.module->getString("/label");  // waits until the worker applied it
  // After the label change the call returns true, and last takes the given 150.
  EXPECT_TRUE(rig.impl().checkTimestampChange(last, 150));
  EXPECT_EQ(last, 150u);
}

// The facade runs one call of a module at a time, so a second call waits until the first has
// returned.
TEST(CoreBaseLifecycle, FacadeSerialisesCallsOfOneModule) {
  ModuleRig rig;
  rig.impl().holdWorker();
  std::thread executor([&] { rig.module->execute(); });
  // handOverPosted shows that execute reached the hand-over and now waits for the held worker.
  EXPECT_TRUE(waitUntil([&] { return rig.impl().handOverPosted("execute"); }));
  // progress() waits behind the execute that waits for the held worker.
  std::atomic<bool> answered{false};
  std::thread reader([&] {
    rig.module->progress();
    answered = true;
  });
  // For 100 ms progress() gets no answer: it is queued behind the blocked execute.
  EXPECT_FALSE(waitUntil([&] { return answered.load(); }, std::chrono::milliseconds(100)));
  // Releasing the worker lets execute complete, and then progress() answers; both threads are
  // joined before the checks.
  rig.impl().releaseWorker();
  executor.join();
  reader.join();
  EXPECT_TRUE(answered.load());
  // The execute took effect, and a measurement is running.
  EXPECT_FALSE(rig.module->finished());
}

TEST(CoreBaseLifecycle, ErrorOfTheImplementationLeavesTheFacadeUsable) {
  ModuleRig rig;
  // The next resetState throws, and execute() passes that error to its caller.
  rig.impl().failNextReset("reset refused");
  expectThrowWith<QMException>([&] { rig.module->execute(); }, "reset refused");
  EXPECT_TRUE(rig.module->finished());  // resetState threw: finished unchanged
  // Only that one call failed; the next execute() starts a run.
  rig.module->execute();
  EXPECT_FALSE(rig.module->finished());
}

// The base trigger, save and get produce no implementation events, and /label keeps its initial
// "plain".
TEST(CoreBaseLifecycle, TriggerAndSaveDoNothingByDefault) {
  ModuleRig rig;
  rig.module->trigger();
  rig.module->save("name");
  CoreNodeTree tree;
  rig.module->get("/*", tree);
  EXPECT_EQ(rig.module->getString("/label"), "plain");
  EXPECT_TRUE(rig.impl().events().empty());
}

}  // namespace
}  // namespace test
}  // namespace quelmar

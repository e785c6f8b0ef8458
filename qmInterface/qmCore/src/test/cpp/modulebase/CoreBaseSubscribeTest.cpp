// Module subscriptions: parameter paths, device paths with signals and wildcards on
// the module's own connection, user and module halves, rejected signals.
#include "CoreBaseTestSupport.h"
#include "LogCapture.h"
#include "ModuleSubscription.h"
#include "QMClientException.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace quelmar {
namespace test {
namespace {

// Device node shared by the tests; subscribe() records it in lower case.
const std::string kSample = "/dev1000/demods/0/sample";

/// The worker's table, copied on the worker.
SubscribedNodeMap tableOf(TestModuleImpl& impl) {
  // The table is copied inside runOnWorker, on the worker's side, and the test then inspects that
  // snapshot.
  SubscribedNodeMap copy;
  impl.runOnWorker([&](TestModuleImpl& module) { copy = module.subscribedNodes(); });
  return copy;
}

// Returns the mode of one signal, with 99 for a node without an entry and 98 for a missing signal,
// so both cases stand apart from any real mode.
uint32_t modeOf(const SubscribedNodeMap& table, const std::string& node, const std::string& signal) {
  const auto entry = table.find(node);
  if (entry == table.end()) return 99;
  const auto found = entry->second.signals.find(signal);
  return found == entry->second.signals.end() ? 98 : found->second.mode;
}

// The cases read the mode as two halves, 1 user, 2 module, 3 both; adding sets the requested half,
// releasing clears it, e.g. 3 released by the user gives 2.
TEST(ModuleSubscriptionModes, AddAndReleaseFollowTheModeTables) {
  struct Case {
    uint32_t current;
    uint8_t requested;
    uint32_t added;
    uint32_t released;
  };
  const Case cases[] = {
      {0, SUBSCRIBE_USER, 1, 0},   {0, SUBSCRIBE_MODULE, 2, 0}, {1, SUBSCRIBE_USER, 1, 0},
      {1, SUBSCRIBE_MODULE, 3, 1}, {2, SUBSCRIBE_USER, 3, 2},   {2, SUBSCRIBE_MODULE, 2, 0},
      {3, SUBSCRIBE_USER, 3, 2},   {3, SUBSCRIBE_MODULE, 3, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.current) + " " + std::to_string(c.requested));
    SubscribedNodeEntry entry = initSubscribedNodeEntry(kSample);
    entry.signals["x"].mode = c.current;
    const AddSignalResult added = addSignalToNodeEntry(entry, "x", c.requested);
    EXPECT_EQ(added.signal->mode, c.added);
    // changed is true only when adding altered the mode: 0 to 1 counts, 1 to 1 does not.
    EXPECT_EQ(added.changed, c.added != c.current);
    EXPECT_EQ(releasedSignalMode(c.current, c.requested), c.released);
  }
}

// As the cases show, a leading "dev" segment becomes the device id with its case kept, and other
// paths, empty ones included, give an empty id.
TEST(ModuleSubscriptionModes, NewEntryTakesTheDeviceIdFromThePath) {
  const std::pair<const char*, const char*> cases[] = {
      {"/dev1000/demods/0/sample", "dev1000"}, {"/DEV22/x", "DEV22"}, {"/qm/about", ""}, {"/", ""}, {"", ""}};
  for (const auto& c : cases) {
    const SubscribedNodeEntry entry = initSubscribedNodeEntry(c.first);
    EXPECT_EQ(entry.deviceId, c.second) << c.first;
    EXPECT_EQ(entry.path, c.first);
    EXPECT_TRUE(entry.signals.empty());
    EXPECT_FALSE(entry.hasUserSignal || entry.hasModuleSignal);
  }
}

// A path to a module parameter only toggles that parameter's subscribed flag: no server request
// and no implementation event.
TEST(CoreBaseSubscribe, ParameterPathOnlyChangesItsFlag) {
  ModuleRig rig;
  LogCapture log(logging::debug);
  rig.module->subscribe("testModule/label");
  EXPECT_TRUE(log.contains("Module: subscribed to /label"));
  rig.module->unsubscribe("/label");
  EXPECT_TRUE(log.contains("Module: unsubscribed to /label"));
  // The flag sits in the parameter registry as an atomic read with load().
  EXPECT_FALSE(rig.impl().paramRegistry().find("/label")->subscribed.load());
  EXPECT_TRUE(rig.requestPaths("subscribe").empty());
  EXPECT_TRUE(rig.impl().events().empty());
}

// The upper-case path is sent lower-cased, and its entry holds the user half (mode 1) of the plain
// signal "".
TEST(CoreBaseSubscribe, DevicePathInCapitalsIsRecordedLowerCased) {
  ModuleRig rig;
  rig.module->subscribe("/DEV1000/DEMODS/0/SAMPLE");
  EXPECT_EQ(rig.requestPaths("subscribe"), (std::vector<std::string>{kSample}));
  const SubscribedNodeMap table = tableOf(rig.impl());
  ASSERT_EQ(table.size(), 1u);
  const SubscribedNodeEntry& entry = table.at(kSample);
  EXPECT_EQ(entry.deviceId, "dev1000");
  EXPECT_TRUE(entry.hasUserSignal);
  EXPECT_FALSE(entry.hasModuleSignal);
  EXPECT_EQ(modeOf(table, kSample, ""), 1u);
  // The implementation is told once, with the node and an empty signal name.
  EXPECT_EQ(rig.impl().events(), (std::vector<std::string>{"subscribeSignal " + kSample + "  0"}));
}

// The wildcard is expanded into the nodes the server lists, each with an entry of its own.
TEST(CoreBaseSubscribe, WildcardPathRecordsEveryListedNode) {
  ModuleRig rig;
  rig.module->subscribe("/dev1000/*/0/*");
  const SubscribedNodeMap table = tableOf(rig.impl());
  std::vector<std::string> nodes;
  for (const auto& entry : table) nodes.push_back(entry.first);
  // Sorted so the comparison does not depend on the table's order.
  std::sort(nodes.begin(), nodes.end());
  EXPECT_EQ(nodes, (std::vector<std::string>{"/dev1000/demods/0/enable", "/dev1000/demods/0/rate", kSample,
                                             "/dev1000/impedance/0/value", "/dev1000/sigouts/0/on"}));
  // A wildcard unsubscribe removes only the matching entry and sends exactly that node to the
  // server.
  rig.module->unsubscribe("/dev1000/demods/*/rate");
  const SubscribedNodeMap after = tableOf(rig.impl());
  EXPECT_EQ(after.size(), 4u);
  EXPECT_EQ(after.count("/dev1000/demods/0/rate"), 0u);
  EXPECT_EQ(rig.requestPaths("unsubscribe"), (std::vector<std::string>{"/dev1000/demods/0/rate"}));
}

// execute() gives reset 1, and a subscription change during the run restarts it, giving 2.
TEST(CoreBaseSubscribe, ChangesRestartARunningMeasurementOnce) {
  ModuleRig rig;
  rig.module->execute();
  rig.module->subscribe(kSample);
  EXPECT_EQ(rig.impl().resetCount(), 2);
  rig.module->subscribe(kSample);  // the same signal again changes nothing
  EXPECT_EQ(rig.impl().resetCount(), 2);
  EXPECT_EQ(modeOf(tableOf(rig.impl()), kSample, ""), 1u);
  // A path naming no node is still sent to the server, but it makes no entry and no restart.
  rig.module->subscribe("/dev1000/nothing/here");  // names no node: no entry, no restart
  EXPECT_EQ(rig.requestPaths("subscribe").back(), "/dev1000/nothing/here");
  EXPECT_EQ(tableOf(rig.impl()).size(), 1u);
  EXPECT_EQ(rig.impl().resetCount(), 2);
  rig.module->unsubscribe(kSample);
  // Dropping the subscription is also a change and restarts the run: reset 3.
  EXPECT_EQ(rig.impl().resetCount(), 3);
}

// "sample.x" is recorded as signal "x" of the node, and the plain subscription adds signal "".
TEST(CoreBaseSubscribe, SignalSuffixIsRecordedUnderItsName) {
  ModuleRig rig;
  rig.module->subscribe(kSample + ".x");
  rig.module->subscribe(kSample);
  const SubscribedNodeMap table = tableOf(rig.impl());
  EXPECT_EQ(modeOf(table, kSample, "x"), 1u);
  EXPECT_EQ(modeOf(table, kSample, ""), 1u);
  rig.module->unsubscribe(kSample + ".x");
  // The plain signal still holds the node.
  EXPECT_EQ(modeOf(tableOf(rig.impl()), kSample, ""), 1u);
  EXPECT_EQ(rig.impl().events().back(), "unsubscribeSignal " + kSample + ".x none 0");
  // The plain signal still holds the node, so no unsubscribe request goes to the server.
  EXPECT_TRUE(rig.requestPaths("unsubscribe").empty());
}

// Operations after the signal name reach the implementation as one signal name, "x.fft.avg",
// recorded apart from "x".
TEST(CoreBaseSubscribe, OperationsReachTheModuleAndMakeASignalOfTheirOwn) {
  ModuleRig rig;
  rig.module->subscribe(kSample + ".x.fft.avg");
  EXPECT_EQ(rig.impl().events().back(), "subscribeSignal " + kSample + " x.fft.avg 0");
  rig.module->subscribe(kSample + ".x");
  EXPECT_EQ(modeOf(tableOf(rig.impl()), kSample, "x.fft.avg"), 1u);
  EXPECT_EQ(modeOf(tableOf(rig.impl()), kSample, "x"), 1u);
  rig.module->unsubscribe(kSample + ".x.fft.avg");
  EXPECT_EQ(rig.impl().events().back(), "unsubscribeSignal " + kSample + ".x.fft.avg none 0");
  // After the unsubscribe the lookup gives 0 rather than 98: the signal is still listed with no
  // half held.
  EXPECT_EQ(modeOf(tableOf(rig.impl()), kSample, "x.fft.avg"), 0u);
  EXPECT_EQ(modeOf(tableOf(rig.impl()), kSample, "x"), 1u);
}

// User and module count as separate halves of one signal, and the server unsubscribe goes out only
// when the last half is released.
TEST(CoreBaseSubscribe, UserAndModuleHoldTheirOwnHalves) {
  ModuleRig rig;
  rig.module->subscribe(kSample);
  // doSubscribe with SUBSCRIBE_MODULE runs on the worker, the way the module's own subscriptions
  // do.
  rig.impl().runOnWorker([](TestModuleImpl& module) { module.doSubscribe(kSample, SUBSCRIBE_MODULE); });
  SubscribedNodeMap table = tableOf(rig.impl());
  // Mode 3: both halves held, and both entry flags set.
  EXPECT_EQ(modeOf(table, kSample, ""), 3u);
  EXPECT_TRUE(table.at(kSample).hasModuleSignal && table.at(kSample).hasUserSignal);

  rig.module->unsubscribe(kSample);
  table = tableOf(rig.impl());
  // Mode 2: only the module half is left.
  EXPECT_EQ(modeOf(table, kSample, ""), 2u);
  EXPECT_FALSE(table.at(kSample).hasUserSignal);
  EXPECT_TRUE(rig.requestPaths("unsubscribe").empty());

  rig.impl().runOnWorker([](TestModuleImpl& module) { module.doUnsubscribe(kSample, SUBSCRIBE_MODULE); });
  EXPECT_TRUE(tableOf(rig.impl()).empty());
  // With the last half gone, the entry is removed and the node is unsubscribed at the server.
  EXPECT_EQ(rig.requestPaths("unsubscribe"), (std::vector<std::string>{kSample}));
}

// A module unsubscribe of "*" empties the table and sends one "*" request rather than one per
// node.
TEST(CoreBaseSubscribe, ModuleDropsEverythingWithAStar) {
  ModuleRig rig;
  rig.module->subscribe("/dev1000/demods/0/*");
  // Clearing the subscribe events leaves only the unsubscribe to compare.
  rig.impl().clearEvents();
  rig.impl().runOnWorker([](TestModuleImpl& module) { module.doUnsubscribe("*", SUBSCRIBE_MODULE); });
  EXPECT_TRUE(tableOf(rig.impl()).empty());
  EXPECT_EQ(rig.impl().events(), (std::vector<std::string>{"unsubscribeSignal * none 1"}));
  EXPECT_EQ(rig.requestPaths("unsubscribe"), (std::vector<std::string>{"*"}));
}

// When the implementation rejects the plain signal, a warning is logged and the node keeps an
// entry with no signals.
TEST(CoreBaseSubscribe, RejectedSignalLeavesAnEmptyEntryUntilUnsubscribed) {
  ModuleRig rig;
  rig.impl().rejectSignal("");
  {
    LogCapture log(logging::warning);
    rig.module->subscribe("/DEV1000/demods/0/sample");
    EXPECT_TRUE(log.contains("Subscription to " + kSample + " rejected by the module."));
  }
  SubscribedNodeMap table = tableOf(rig.impl());
  ASSERT_EQ(table.count(kSample), 1u);
  // The signal-less entry remains, and the unsubscribe below removes it and releases the node at
  // the server.
  EXPECT_TRUE(table.at(kSample).signals.empty());

  rig.impl().clearEvents();
  rig.module->unsubscribe(kSample);
  EXPECT_TRUE(tableOf(rig.impl()).empty());
  EXPECT_EQ(rig.impl().events(), (std::vector<std::string>{"unsubscribeSignal " + kSample + " none 0"}));
  EXPECT_EQ(rig.requestPaths("unsubscribe"), (std::vector<std::string>{kSample}));
}

// A kind that has nothing to measure without a node the user subscribed.
TEST(CoreBaseSubscribe, KindThatNeedsASubscriptionRefusesToExecuteAndEndsWithoutOne) {
  ModuleRig rig;
  // Refused makes execute() throw while no user signal is subscribed.
  rig.impl().setUnsubscribedExecute(impl::UnsubscribedExecute::Refused);
  const std::string refusal =
      "Nothing is subscribed: the testModule module has no signal to measure. Subscribe a node (for example "
      "/dev1/demods/0/sample) before execute().";
  expectThrowWith<QMAPIException>([&] { rig.module->execute(); }, refusal);
  // The refusal leaves the module finished.
  EXPECT_TRUE(rig.module->finished());
  // What the module subscribes itself is no signal of the user's.
  rig.impl().runOnWorker([](TestModuleImpl& m) { m.doSubscribe(kSample, SUBSCRIBE_MODULE); });
  // A module-held subscription is not a user signal, so the refusal repeats.
  expectThrowWith<QMAPIException>([&] { rig.module->execute(); }, refusal);
  // Neither refused execute reset the implementation.
  EXPECT_EQ(rig.impl().resetCount(), 0);

  rig.module->subscribe(kSample + ".x");
  rig.module->execute();
  EXPECT_FALSE(rig.module->finished());
  EXPECT_EQ(rig.impl().resetCount(), 1);
  LogCapture log(logging::warning);
  rig.module->unsubscribe(kSample + ".x");
  EXPECT_TRUE(rig.module->finished()) << "a run without signals would wait for ever";
  // Ending the run caused no further reset.
  EXPECT_EQ(rig.impl().resetCount(), 1);
  EXPECT_EQ(log.count(logging::warning, "Nothing is subscribed any more: the testModule module ends its run."), 1u);
}

// Warned and Allowed both run with nothing subscribed; only Warned logs, once for each execute
// made with nothing subscribed.
TEST(CoreBaseSubscribe, KindStartedBeforeItsNodesAreSubscribedSaysSo) {
  const std::string warning = "Executed with nothing subscribed: the testModule module records nothing until a "
                              "node is subscribed.";
  for (const auto rule : {impl::UnsubscribedExecute::Warned, impl::UnsubscribedExecute::Allowed}) {
    const bool warned = rule == impl::UnsubscribedExecute::Warned;
    SCOPED_TRACE(warned ? "warned" : "allowed");
    ModuleRig rig;
    rig.impl().setUnsubscribedExecute(rule);
    LogCapture log(logging::warning);
    rig.module->execute();
    EXPECT_EQ(log.count(logging::warning, warning), warned ? 1u : 0u);
    // Each subscription restarts the run, the last one's going too.
    rig.module->subscribe(kSample);
    rig.module->unsubscribe(kSample);
    EXPECT_FALSE(rig.module->finished());
    // Three resets: execute, subscribe, and the unsubscribe that left nothing subscribed.
    EXPECT_EQ(rig.impl().resetCount(), 3);
    rig.module->execute();
    // The second execute with nothing subscribed warns again, bringing the count to 2 under
    // Warned.
    EXPECT_EQ(log.count(logging::warning, warning), warned ? 2u : 0u);
    rig.module->subscribe(kSample);
    rig.module->execute();
    // With a node subscribed, this execute adds no warning.
    EXPECT_EQ(log.count(logging::warning, warning), warned ? 2u : 0u) << "a subscribed node: no warning";
  }
}

}  // namespace
}  // namespace test
}  // namespace quelmar

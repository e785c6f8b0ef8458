// The sweep's device list and the subscription hooks, on a module whose worker never
// starts (the test thread plays the worker) against simulated devices.
#include "SweeperModuleImpl.h"

#include "FakeServer.h"
#include "LogCapture.h"
#include "PathSignalPair.h"
#include "QMException.h"
#include "SweeperTestAccess.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace quelmar {
namespace {

using impl::SweeperModuleImpl;
using test::expectThrowWith;

// Each test must call start first, because it alone fills server and module; the helpers below
// work on whatever start built.
class SweeperDeviceListTest : public ::testing::Test {
 protected:
  // The argument is spliced raw into the simulation's "devices" array, so it must be a
  // comma-separated run of JSON values: bare serial strings, or objects with "id" and optional
  // "values" or "omit" maps.
  void start(const std::string& devices) {
    test::FakeServerOptions options;
    options.script = R"({"sweepSim": {"devices": [)" + devices + "]}}";
    server = std::make_unique<test::FakeServer>(options);
    module = std::make_shared<SweeperModuleImpl>(nullptr, "127.0.0.1", server->port(), 6,
                                                 test::tempHome() + "/devices", "session");
  }
  // Writing the parameter directly rebuilds the device list in the same call, which is why the
  // tests can assert on devices() right after and catch the ill-formed-list exception here.
  void setDevice(const std::string& list) { module->deviceParam->set(list); }
  void subscribe(const std::string& path) { module->subscribeSignal(PathSignalPair(path), SUBSCRIBE_USER); }
  void unsubscribe(const std::string& path) {
    std::shared_ptr<ModuleSigInfo> none;
    // An empty ModuleSigInfo pointer is passed, so unsubscribing needs only the path and the
    // SUBSCRIBE_USER kind.
    module->unsubscribeSignal(PathSignalPair(path), none, SUBSCRIBE_USER);
  }

  // inspect() gives only a const view, so this accessor is the way to plant state, such as the
  // grid path at the wildcard unsubscribe below.
  impl::SweeperTestAccess arrange() { return impl::SweeperTestAccess(*module); }
  const std::vector<SweepDevice>& devices() const { return module->inspect().devices; }

  std::unique_ptr<test::FakeServer> server;
  std::shared_ptr<SweeperModuleImpl> module;
};

TEST_F(SweeperDeviceListTest, ListFormsAndDeviceProperties) {
  start(R"("dev1", {"id": "dev2", "values": {"system/properties/maxfreq": 5e6,
            "system/properties/mintimeconstant": 2e-6, "system/properties/minfreq": 3}})");
  // A stop of 1e7 lies above dev2's maxfreq of 5e6, so the clamp to 5e6 shows up in both the field
  // and the parameter below.
  module->stopParam->set(1e7);
  // The empty entry between the two commas is skipped and yields two devices, whereas a trailing
  // comma, as in "dev1,", is rejected below.
  setDevice("dev1,,dev2");
  ASSERT_EQ(devices().size(), 2u);
  EXPECT_EQ(devices()[0].id, "dev1");
  EXPECT_EQ(devices()[1].id, "dev2");
  EXPECT_EQ(devices()[0].family, VRZ);
  EXPECT_DOUBLE_EQ(devices()[0].timeBase, 1 / 210e6);
  EXPECT_DOUBLE_EQ(devices()[0].frequencyResolution, 420e6 / 281474976710656.0);
  // The limits combine: the narrowest range and the longest shortest time constant.
  EXPECT_EQ(module->maxFrequency, 5e6);
  EXPECT_EQ(module->minFrequency, 3);
  EXPECT_EQ(module->minTimeConstant, 2e-6);
  EXPECT_FALSE(module->negativeFrequencies);
  EXPECT_EQ(module->stop, 5e6);
  EXPECT_EQ(module->stopParam->value, 5e6);

  // The cases are a semicolon separator, a serial of one letter and a trailing comma; each message
  // quotes the whole list, and SCOPED_TRACE names the failing case.
  for (const char* bad : {"dev1;dev2", "dev1,x", "dev1,"}) {
    SCOPED_TRACE(bad);
    expectThrowWith<QMAPIException>([&] { setDevice(bad); },
                                    std::string("One or more device serials in device list '") + bad +
                                        "' is ill formed");
    // The entries of before stay.
    EXPECT_EQ(devices().size(), 2u);
  }
  // A new list replaces the old one outright, and the serial keeps its upper case.
  setDevice("DEV1");
  ASSERT_EQ(devices().size(), 1u);
  EXPECT_EQ(devices()[0].id, "DEV1");
}

TEST_F(SweeperDeviceListTest, MissingPropertiesOnlyWarn) {
  // "omit" drops that property from the simulated device, so reading the properties meets a
  // missing node.
  start(R"({"id": "dev1", "omit": ["system/properties/mintimeconstant"]})");
  // The capture starts before setDevice, so it holds the warning logged while the properties are
  // read.
  test::LogCapture log;
  setDevice("dev1");
  ASSERT_EQ(devices().size(), 1u);
  // The other properties are still read, so the sweep limits come from the simulation even with
  // one property missing.
  EXPECT_EQ(module->maxFrequency, 5e8);
  EXPECT_TRUE(log.contains("This warning is most likely triggered due an outdated Solvane Data Server version."));
}

TEST_F(SweeperDeviceListTest, SubscribingAddsTheDeviceAndItsChannel) {
  start(R"("dev1", "dev5")");
  setDevice("dev1");
  test::LogCapture log;
  // dev5 is not in the list, so the subscription appends it to both the device field and the
  // parameter instead of failing.
  subscribe("/dev5/demods/3/sample");
  EXPECT_TRUE(log.contains("Tried to subscribe a node '/dev5/demods/3/sample' of device 'dev5' which is not found in "
                           "the active device list. Will add it"));
  EXPECT_EQ(module->device, "dev1,dev5");
  EXPECT_EQ(module->deviceParam->value, "dev1,dev5");
  ASSERT_EQ(devices().size(), 2u);
  // Records are grown up to the index: channel 3 leaves four demodulator records, of which only
  // the fourth is marked subscribed, with harmonic 1.
  ASSERT_EQ(devices()[1].demods.size(), 4u);
  EXPECT_TRUE(devices()[1].demods[3].subscribed);
  EXPECT_FALSE(devices()[1].demods[0].subscribed);
  EXPECT_EQ(devices()[1].demods[3].harmonic, 1u);
  // The filter order of the demodulator comes along.
  EXPECT_EQ(module->subscribedNodes().count("/dev5/demods/3/order"), 1u);

  subscribe("/dev1/demods/0/sample");
  // The second identical subscription adds no record; one stays, still subscribed.
  subscribe("/dev1/demods/0/sample");
  ASSERT_EQ(devices()[0].demods.size(), 1u);
  EXPECT_TRUE(devices()[0].demods[0].subscribed);
  subscribe("/dev1/imps/1/sample");
  subscribe("/dev1/boxcars/0/sample");
  // at() throws if the record is missing, so these lines also check that imps 1 and boxcars 0 were
  // created.
  EXPECT_TRUE(devices()[0].imps.at(1).subscribed);
  EXPECT_TRUE(devices()[0].boxcars.at(0).subscribed);
  // An index no device has makes no record.
  subscribe("/dev1/demods/99999999999/sample");
  EXPECT_EQ(devices()[0].demods.size(), 1u);

  // The grid path is planted here so that the wildcard unsubscribe can be seen to clear it.
  arrange().devices()[0].gridPath = "/dev1/oscs/0/freq";
  // "*" clears the subscription flags on every device and the grid path, but keeps the records, as
  // the size check below shows.
  unsubscribe("*");
  EXPECT_FALSE(devices()[0].demods[0].subscribed);
  EXPECT_FALSE(devices()[1].demods[3].subscribed);
  EXPECT_FALSE(devices()[0].imps[1].subscribed);
  EXPECT_TRUE(devices()[0].gridPath.empty());
  EXPECT_EQ(devices()[1].demods.size(), 4u);
}

TEST_F(SweeperDeviceListTest, SubscribingWithoutDevice) {
  start(R"("dev5")");
  // With no device set beforehand, the subscription makes the list exactly "dev5", without a
  // leading comma.
  subscribe("/dev5/demods/0/sample");
  EXPECT_EQ(module->device, "dev5");
  ASSERT_EQ(devices().size(), 1u);
}

TEST_F(SweeperDeviceListTest, Unsubscribing) {
  start(R"("dev1")");
  setDevice("dev1");
  subscribe("/dev1/demods/0/sample");
  EXPECT_EQ(module->subscribedNodes().count("/dev1/demods/0/order"), 1u);
  // Unsubscribing the sample also drops the filter-order node that the subscription added.
  unsubscribe("/dev1/demods/0/sample");
  EXPECT_FALSE(devices()[0].demods[0].subscribed);
  EXPECT_EQ(module->subscribedNodes().count("/dev1/demods/0/order"), 0u);
  // A channel beyond the records changes nothing.
  unsubscribe("/dev1/demods/7/sample");
  EXPECT_EQ(devices()[0].demods.size(), 1u);
  test::LogCapture log;
  // An unknown serial only logs, and the list is left as it was.
  unsubscribe("/dev9/demods/0/sample");
  EXPECT_TRUE(log.contains("Tried to unsubscribe a node '/dev9/demods/0/sample' of device 'dev9' which is not found "
                           "in the active device list."));
  // A path without a device serial only logs a different message.
  unsubscribe("/zi/about");
  EXPECT_TRUE(log.contains("Tried to unsubscribe a node '/zi/about', but was not able to extract the device serial."));
}

TEST_F(SweeperDeviceListTest, ProbingTheShortestTimeConstantRestoresTheSetting) {
  start(R"({"id": "dev1", "values": {"system/properties/mintimeconstant": 5e-6,
            "demods/0/timeconstant": 0.01}}, "dev2")");
  setDevice("dev1,dev2");
  // Both devices clamp to their smallest time constant (the simulation's is 1e-6).
  EXPECT_DOUBLE_EQ(module->probeMinTimeConstant(0), 1e-6);
  // After the probe, each device gets back the time constant it held before: 0.01 as scripted for
  // dev1 and 1e-3 for dev2.
  EXPECT_DOUBLE_EQ(module->connection().getDouble("/dev1/demods/0/timeconstant"), 0.01);
  EXPECT_DOUBLE_EQ(module->connection().getDouble("/dev2/demods/0/timeconstant"), 1e-3);
}

}  // namespace
}  // namespace quelmar

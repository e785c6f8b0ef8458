// The impedance module through its facade with its worker running: values set from the
// test thread reach the worker, its reactions and publications reach the test thread.
#include "ImpedanceModule.h"

#include "ChildExceptionSlot.h"
#include "CoreBaseTestSupport.h"
#include "FakeServer.h"
#include "ImpedanceCalibration.h"
#include "ImpedanceTestRig.h"
#include "SweeperModuleImpl.h"
#include "TestSupport.h"
#include "WaitStopped.h"

#include <boost/exception_ptr.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace quelmar {
namespace impl {
namespace {

// Each test gets its own fake LQ server and a module connected to it on localhost. The worker
// priority is set before the module is built. TearDown stops the module and waits for it to stop.
// Only after the module is released does it check the exception slot, so an exception the worker
// ended with fails the test.
class ImpedanceModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SweeperModuleImpl::setWorkerPriorityForTest(QMBaseImpl::PriorityNormal);
    test::FakeServerOptions options;
    options.script = test::impedanceScript("LQ");
    server = std::make_unique<test::FakeServer>(options);
    module = std::make_shared<ImpedanceModule>(&slot, "127.0.0.1", server->port(), 6,
                                               test::tempHome() + "/impedance", "session_test");
  }
  void TearDown() override {
    module->stop();
    test::waitUntilStopped(*module);
    EXPECT_TRUE(module->isStopped());
    module.reset();
    boost::exception_ptr error;
    EXPECT_FALSE(slot.take(error)) << "the worker ended with an exception";
  }

  // Reads an integer parameter by its name under impedanceModule/.
  int64_t integer(const std::string& name) { return module->getInt("impedanceModule/" + name); }

  ChildExceptionSlot slot;
  std::unique_ptr<test::FakeServer> server;
  std::shared_ptr<ImpedanceModule> module;
};

// SOL with the high-impedance flag gives expected status 15 and a sweep from 80 Hz to 5 MHz. These
// are read straight after the sets, and execute is never called, yet finished() reports true.
TEST_F(ImpedanceModuleTest, SetsReachTheWorkerAndItsReactionsComeBack) {
  module->set("impedanceModule/device", std::string("dev1"));
  module->set("impedanceModule/highimpedanceload", int64_t{1});
  module->set("impedanceModule/mode", int64_t{SOL});
  EXPECT_EQ(integer("expectedstatus"), 15);
  EXPECT_EQ(module->getDouble("impedanceModule/freq/start"), 80.0);
  EXPECT_EQ(module->getDouble("impedanceModule/freq/stop"), 5e6);
  EXPECT_TRUE(module->finished());
}

// R1 = 0.05 is below the short limit, so the calibrate trigger is refused. The worker resets
// calibrate to 0 and publishes the message, status stays 0 and progress stays 0. Both waits allow
// 30 s because the worker publishes asynchronously.
TEST_F(ImpedanceModuleTest, RejectedLoadsArePublishedByTheRunningWorker) {
  module->set("impedanceModule/device", std::string("dev1"));
  module->set("impedanceModule/mode", int64_t{LLL});
  module->set("impedanceModule/loads/0/r", 0.05);
  module->execute();
  module->set("impedanceModule/calibrate", int64_t{1});
  EXPECT_TRUE(test::waitUntil([&] { return integer("calibrate") == 0; }, std::chrono::seconds(30)));
  EXPECT_TRUE(test::waitUntil(
      [&] { return !module->getString("impedanceModule/message").empty(); }, std::chrono::seconds(30)));
  EXPECT_EQ(module->getString("impedanceModule/message"),
            "Load R1 is too close to the Short. Please set it above 100m&#8486;.");
  EXPECT_EQ(integer("status"), 0);
  EXPECT_EQ(module->progress(), 0.0);
}

}  // namespace
}  // namespace impl
}  // namespace quelmar

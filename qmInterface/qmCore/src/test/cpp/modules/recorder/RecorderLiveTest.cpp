// The whole run loop against the fake server's clocked device: a ramp streamed paced
// to wall time, a forced trigger, the period step on the wall clock and the read
// hand-over. What the unit tests cannot show: the parts wired together.
#include "RecorderModule.h"

#include "ChildExceptionSlot.h"
#include "FakeServer.h"
#include "LogCapture.h"
#include "SampleNodes.h"
#include "TestSupport.h"
#include "WaitStopped.h"
#include "WorkerWake.h"

#include <boost/exception_ptr.hpp>
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace quelmar {
namespace {

using test::LogCapture;

constexpr const char* kLiveDemod = "/dev1/demods/0/sample";
// 60 MHz clock, one sample every 100 us: x is the sample's index.
const char* const kScript = R"({"devices": [{"id": "dev1", "clockbase": 60e6, "streams": [
  {"path": "demods/0/sample", "kind": "demod", "spacing": 6000, "fields": {"x": {"gen": "ramp"}}},
  {"path": "impedance/0/stream", "kind": "complex", "spacing": 60000}]}]})";

class RecorderLiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::FakeServerOptions options;
    options.script = kScript;
    server = std::make_unique<test::FakeServer>(options);
    module = std::make_shared<RecorderModule>(&slot, "127.0.0.1", server->port(), 6, test::tempHome() + "/rec",
                                              "session");
  }
  void TearDown() override {
    module->stop();
    test::waitUntilStopped(*module);
  }
  void rethrowWorkerError() {
    boost::exception_ptr error;
    if (slot.take(error)) boost::rethrow_exception(error);
  }

  ChildExceptionSlot slot;
  std::unique_ptr<test::FakeServer> server;
  std::shared_ptr<RecorderModule> module;
};

TEST_F(RecorderLiveTest, ForcedTriggerRecordsTheRampAroundItsTime) {
  LogCapture log;
  module->set("trigger/device", std::string("dev1"));
  module->set("trigger/buffersize", 0.3);
  module->set("trigger/0/triggernode", std::string(kLiveDemod) + ".x");
  module->set("trigger/0/level", 1e15);  // never crossed: only the forced trigger fires
  module->subscribe(kLiveDemod);
  module->subscribe("/dev1/impedance/0/stream");  // complex values: no input node
  module->execute();
  // The forced trigger is stamped at the newest sample the worker holds: the ramp must
  // have been streaming to it for a while, however long the subscription took to go out.
  ASSERT_TRUE(test::waitUntil(
      [&] {
        return !server->requests("subscribe", kLiveDemod).empty() ||
               !server->requests("subscribeAsync", kLiveDemod).empty();
      },
      std::chrono::seconds(60)))
      << "the worker never subscribed";
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  module->trigger();

  std::shared_ptr<qmData<qmDemodSample>> segment;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!segment && std::chrono::steady_clock::now() < deadline) {
    rethrowWorkerError();
    CoreNodeTree tree;
    module->read(tree);
    auto found = tree.find(kLiveDemod);
    if (found != tree.end() && found->second->chunkCount() != 0) {
      segment = std::dynamic_pointer_cast<qmData<qmDemodSample>>(found->second);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ASSERT_TRUE(segment) << "no segment within 10 s; progress " << module->progress();
  ASSERT_EQ(segment->chunkCount(), 1u);
  const auto& chunk = *segment->chunks().front();
  // Delay -1 ms and duration 10 ms at 60 MHz: the 100 samples from T - 60000 ticks on,
  // and one neighbour each side.
  const uint64_t start = chunk.trigger - 60000;
  const uint64_t end = start + 600000;
  ASSERT_EQ(chunk.samples.size(), 102u);
  EXPECT_LT(chunk.samples.front().timestamp, start);
  EXPECT_GE(chunk.samples[1].timestamp, start);
  EXPECT_LT(chunk.samples[100].timestamp, end);
  EXPECT_GE(chunk.samples.back().timestamp, end);
  for (std::size_t i = 1; i < chunk.samples.size(); ++i) {
    EXPECT_EQ(chunk.samples[i].x, chunk.samples[i - 1].x + 1) << "no sample lost or doubled at " << i;
    EXPECT_EQ(chunk.samples[i].timestamp, chunk.samples[i - 1].timestamp + 6000);
  }
  for (int i = 0; i < 300 && !module->finished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(module->finished()) << "count 1 ends the recording";
  EXPECT_EQ(module->progress(), 1.0);
  EXPECT_EQ(log.count("Unknown event type."), 1u) << "the complex stream is reported once";
  rethrowWorkerError();
}


// Idle pauses longer than any test waits: a finished recorder that serves a request
// in time can only have been woken by it.
class LongIdlePause {
 public:
  LongIdlePause() { setIdlePauseForTest(std::chrono::hours(1)); }
  ~LongIdlePause() { setIdlePauseForTest(std::chrono::nanoseconds(0)); }
};

// Looked at while the save writes: its temporary may be renamed away under the walk,
// which only means "not yet".
bool holdsFile(const std::string& folder) {
  boost::system::error_code error;
  boost::filesystem::recursive_directory_iterator entry(folder, error);
  const boost::filesystem::recursive_directory_iterator end;
  while (!error && entry != end) {
    boost::system::error_code statusError;
    if (boost::filesystem::is_regular_file(entry->path(), statusError)) return true;
    entry.increment(error);
  }
  return false;
}

TEST_F(RecorderLiveTest, FinishedRecorderIsWokenBySaveSetsAndReads) {
  const LongIdlePause pause;
  const std::string folder = test::tempHome() + "/woken";
  boost::filesystem::remove_all(folder);
  module->set("trigger/device", std::string("dev1"));
  module->set("trigger/buffersize", 0.1);
  module->set("trigger/0/triggernode", std::string(kLiveDemod) + ".x");
  module->set("trigger/0/level", 1e15);  // never crossed: only the forced trigger fires
  module->subscribe(kLiveDemod);
  module->execute();
  // The forced trigger is repeated until it fell into a period that records it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!module->finished() && std::chrono::steady_clock::now() < deadline) {
    rethrowWorkerError();
    module->trigger();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(module->finished()) << "no segment within 60 s";

  // Queued sets alone, no hand-over waited for: the worker must wake for them.
  module->set("trigger/save/directory", folder);
  module->save("woken");
  const auto saveDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!holdsFile(folder) && std::chrono::steady_clock::now() < saveDeadline) {
    rethrowWorkerError();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(holdsFile(folder)) << "the save waited for the idle pause";
  while (module->getInt("trigger/save/save") != 0 && std::chrono::steady_clock::now() < saveDeadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(module->getInt("trigger/save/save"), 0);

  // A read times out unless the worker wakes for it.
  CoreNodeTree tree;
  ASSERT_NO_THROW(module->read(tree));
  const auto found = tree.find(kLiveDemod);
  ASSERT_NE(found, tree.end());
  EXPECT_EQ(found->second->chunkCount(), 1u);
  rethrowWorkerError();
}

}  // namespace
}  // namespace quelmar

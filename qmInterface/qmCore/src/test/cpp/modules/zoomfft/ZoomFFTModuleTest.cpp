// The zoom FFT module against the fake data server: calculators per subscribed
// demodulator (found under the lower-cased device id), spectra and loop counting, the
// device's filter changes, and the read hand-over. Most tests play the worker on the
// test thread with a module whose worker never runs.
#include "ZoomFFTModule.h"

#include "ChildExceptionSlot.h"
#include "CoreBaseTestSupport.h"
#include "EventBuilder.h"
#include "FakeServer.h"
#include "LogCapture.h"
#include "ModuleParamString.h"
#include "QMClientException.h"
#include "ResultWaveNodes.h"
#include "SampleRecords.h"
#include "TestSupport.h"
#include "ValueNodes.h"
#include "ZoomFFTModuleImpl.h"
#include "ZoomFFTTestAccess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace quelmar {
namespace {

using impl::ZoomFFTModuleImpl;
using impl::ZoomFFTTestAccess;
using test::EventBuilder;
using test::LogCapture;

// The lower-cased path under which the module keys its calculators and results, whatever case the
// device id was given in.
constexpr const char* kDemod0 = "/dev1000/demods/0/sample";
// Timestamp step between generated samples: a batch of 16 spans 16 * 100 = 1600 ticks, so the next
// batch starts 1600 later.
constexpr uint64_t kSpacing = 100;

// The default device's demodulators 0, 3 and 9 with their filter settings.
std::string demodNodes(int demod, double tc, int order) {
  // Each demodulator gets a sample node plus its time constant and filter order; the tests below
  // read only the last two from the server.
  const std::string base = "/dev1000/demods/" + std::to_string(demod) + "/";
  return R"({"path": ")" + base + R"(sample", "kind": "raw", "valueType": 3, "hex": ")" + std::string(128, '0') +
         R"("}, {"path": ")" + base + R"(timeconstant", "kind": "double", "valueType": 1, "value": )" +
         std::to_string(tc) + R"(}, {"path": ")" + base + R"(order", "kind": "integer", "valueType": 2, "value": )" +
         std::to_string(order) + "}";
}

// Demodulator 0 has only its filter settings (0.001 s, order 4), which resetState picks up for its
// calculator; 3 and 9 are full entries for the subscription test.
std::string script() {
  return R"({"nodes": [{"path": "/dev1000/demods/0/timeconstant", "kind": "double", "valueType": 1, "value": 0.001},
    {"path": "/dev1000/demods/0/order", "kind": "integer", "valueType": 2, "value": 4}, )" +
         demodNodes(3, 0.002, 2) + ", " + demodNodes(9, 0.003, 1) + "]}";
}

/// n demodulator samples spaced kSpacing from first.
EventBuilder demods(const std::string& path, uint64_t first, uint32_t n) {
  // The event declares n samples up front; each put appends one.
  EventBuilder event(QM_VALUE_DEMOD_SAMPLE, path, n);
  for (uint32_t i = 0; i < n; ++i) {
    qmDemodSample sample{};
    sample.timestamp = first + i * kSpacing;
    // x cycles through 1.0, 1.1 and 1.2 (i % 3), while y and the frequency stay constant.
    sample.x = 1.0 + 0.1 * static_cast<double>(i % 3);
    sample.y = 0.5;
    sample.frequency = 1e5;
    event.put(sample);
  }
  return event;
}

class ZoomFFTModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::FakeServerOptions options;
    options.script = script();
    // The server answers the module's setting reads from the script above.
    server = std::make_unique<test::FakeServer>(options);
    // Never started: the test thread plays the worker.
    module = std::make_shared<ZoomFFTModuleImpl>(&slot, "127.0.0.1", server->port(), 6, test::tempHome() + "/zoom",
                                                 "session");
    // Gives the test thread the worker's intake step and the module's internal tables.
    access = std::make_unique<ZoomFFTTestAccess>(*module);
  }

  /// Device set and demodulator 0 enrolled, then restarted as execute does; amplitude
  /// spectra (mode 1: 9 points from a 16-point record).
  void startOnDemod0(const std::string& device, int64_t bit, int64_t loopcount) {
    // The parameter sets happen before resetState, so the calculators it builds already see this
    // device, mode and record size.
    module->deviceParam->set(device);
    module->modeParam->set(int64_t{1});
    // The record holds 2^bit points: bit 5 gives 32, so 16 samples make progress 16 / 32, and bit
    // 4 gives 16, so each 16-sample batch completes a spectrum.
    module->bitParam->set(bit);
    module->loopcountParam->set(loopcount);
    // Marked directly in the table, without doSubscribe; resetState then builds a calculator only
    // for this entry, not for demodulators 3 and 9.
    access->demodInfos()[0].subscribed = true;
    module->resetState();
    // Cleared as execute would, so finished() afterwards reflects only what the intakes cause.
    access->setFinished(false);
  }

  ChildExceptionSlot slot;
  std::unique_ptr<test::FakeServer> server;
  std::shared_ptr<ZoomFFTModuleImpl> module;
  std::unique_ptr<ZoomFFTTestAccess> access;
};

TEST_F(ZoomFFTModuleTest, CalculatorPathsUseTheLowerCasedDeviceId) {
  // Upper-case device id, while the calculator and result keys stay lower-case.
  startOnDemod0("DEV1000", 5, 1);
  ASSERT_EQ(access->calculators().size(), 1u);
  EXPECT_EQ(access->calculators().count(kDemod0), 1u);
  // Time constant and order come from the script's demodulator 0 settings.
  EXPECT_EQ(access->calculators()[kDemod0]->timeConstant, 0.001);
  EXPECT_EQ(access->calculators()[kDemod0]->order, 4u);
  // The server sends the path as the user typed it; the module lower-cases it.
  access->intake(demods("/DEV1000/demods/0/sample", 1000, 16).event());
  ASSERT_EQ(access->results().count(kDemod0), 1u);
  auto node = std::dynamic_pointer_cast<qmData<CoreSpectrumWave>>(access->results()[kDemod0]);
  ASSERT_TRUE(node);
  ASSERT_EQ(node->chunkCount(), 1u);
  // Mode 1 keeps 16 / 2 + 1 = 9 points of a 16-point record.
  EXPECT_EQ(node->lastChunk().samples.back().samplecount, 9u) << "a 16-point preview";
  EXPECT_DOUBLE_EQ(module->progress(), 16.0 / 32.0);
}

TEST_F(ZoomFFTModuleTest, LoopcountFullSpectraFinishTheModule) {
  LogCapture log;
  // Bit 4: each 16-sample batch fills a record, so the three batches give three full spectra and
  // reach loopcount 3.
  startOnDemod0("dev1000", 4, 3);
  uint64_t t = 1000;
  // t advances by 16 * kSpacing, so the batches follow each other without overlap.
  for (int k = 0; k < 3; ++k, t += 16 * kSpacing) {
    EXPECT_FALSE(module->finished()) << k;
    access->intake(demods(kDemod0, t, 16).event());
  }
  EXPECT_TRUE(module->finished());
  EXPECT_TRUE(log.contains("Finished loop 3 out of 3")) << log.text();
  auto node = access->results()[kDemod0];
  EXPECT_EQ(node->chunkCount(), 3u) << "one chunk per full spectrum";
  EXPECT_DOUBLE_EQ(module->progress(), 1.0);

  // Finished: every read gets the same results.
  CoreNodeTree first, second;
  // Two reads in a row: once finished, handing the results over does not use them up.
  module->readSpecifics(first);
  module->readSpecifics(second);
  ASSERT_EQ(first.count(kDemod0), 1u);
  EXPECT_EQ(first[kDemod0]->chunkCount(), 3u);
  EXPECT_EQ(second[kDemod0]->chunkCount(), 3u);
}

TEST_F(ZoomFFTModuleTest, AFilterChangeOnTheDeviceRestartsThePreviews) {
  // Bit 6 gives a 64-point record; the first 32 samples yield a 16-point preview and the next 32 a
  // 32-point one.
  startOnDemod0("dev1000", 6, 1);
  access->intake(demods(kDemod0, 1000, 32).event());
  auto& calculator = *access->calculators()[kDemod0];
  EXPECT_EQ(calculator.length(), 16u);
  access->intake(demods(kDemod0, 1000 + 32 * kSpacing, 32).event());
  EXPECT_EQ(calculator.length(), 32u);

  // One timestamped double, value 0.25 at tick 5000.
  access->intake(EventBuilder(QM_VALUE_DOUBLE_TS, "/dev1000/demods/0/timeconstant").doubles({{5000, 0.25}}).event());
  EXPECT_EQ(calculator.timeConstant, 0.25);
  // A timestamped integer built by hand: the timestamp, then the value, with the count set to 1.
  access->intake(EventBuilder(QM_VALUE_INTEGER_TS, "/dev1000/demods/0/order").put<uint64_t>(5000).put<int64_t>(6).count(1).event());
  EXPECT_EQ(calculator.order, 6u);
  // Samples after the change start a new record: a 16-point preview first.
  access->intake(demods(kDemod0, 1000 + 64 * kSpacing, 16).event());
  EXPECT_EQ(calculator.length(), 16u);
  auto node = std::dynamic_pointer_cast<qmData<CoreSpectrumWave>>(access->results()[kDemod0]);
  ASSERT_TRUE(node);
  const CoreSpectrumWave& wave = node->lastChunk().samples.back();
  EXPECT_EQ(wave.samplecount, 9u);
  // Order 6 at 0.25 s: the filter has fallen far at the first bin already.
  EXPECT_NEAR(wave.doubleSignals.at("filter")[1], std::pow(1.0 + std::pow(2 * M_PI * wave.resolution * 0.25, 2), -3.0),
              1e-12);
}

TEST_F(ZoomFFTModuleTest, MalformedSettingEventsAreIgnored) {
  LogCapture log;
  // The record size and filter settings are as in the filter-change test, so a change would show
  // at once.
  startOnDemod0("dev1000", 6, 1);
  // Declares a value but carries no bytes of it.
  access->intake(EventBuilder(QM_VALUE_DOUBLE_TS, "/dev1000/demods/0/timeconstant").count(1).event());
  EXPECT_EQ(access->calculators()[kDemod0]->timeConstant, 0.001);
  EXPECT_TRUE(log.contains("carries no value")) << log.text();
  // Paths of other shapes or demodulators without calculator change nothing.
  access->intake(EventBuilder(QM_VALUE_DOUBLE_TS, "/dev1000/demods/0/x/timeconstant").doubles({{1, 9.0}}).event());
  // Demodulator 5 has no calculator, so its setting has nowhere to go.
  access->intake(EventBuilder(QM_VALUE_DOUBLE_TS, "/dev1000/demods/5/timeconstant").doubles({{1, 9.0}}).event());
  EXPECT_EQ(access->calculators()[kDemod0]->timeConstant, 0.001);
}

TEST_F(ZoomFFTModuleTest, SubscribingADemodulatorEnrolsItAndItsFilterNodes) {
  module->doSubscribe("/dev1000/demods/3/sample", SUBSCRIBE_USER);
  // Demodulator 3 fits in the table as it starts; demodulator 9 below grows it to index + 1 = 10
  // entries.
  ASSERT_EQ(access->demodInfos().size(), 8u) << "the table grows only beyond 7";
  EXPECT_TRUE(access->demodInfos()[3].subscribed);
  // Subscribing the sample also subscribes the demodulator's order and timeconstant nodes.
  EXPECT_EQ(module->subscribedNodes().count("/dev1000/demods/3/order"), 1u);
  EXPECT_EQ(module->subscribedNodes().count("/dev1000/demods/3/timeconstant"), 1u);

  module->doSubscribe("/dev1000/demods/9/sample", SUBSCRIBE_USER);
  ASSERT_EQ(access->demodInfos().size(), 10u);
  EXPECT_TRUE(access->demodInfos()[9].subscribed);

  // The wildcard unsubscribe leaves the subscribed flags as they were.
  module->doUnsubscribe("*", SUBSCRIBE_USER);
  EXPECT_TRUE(access->demodInfos()[3].subscribed) << "\"*\" leaves the flags";
  module->doSubscribe("/dev1000/demods/3/sample", SUBSCRIBE_USER);
  // Unsubscribing the one sample path clears the flag and drops its filter nodes.
  module->doUnsubscribe("/dev1000/demods/3/sample", SUBSCRIBE_USER);
  EXPECT_FALSE(access->demodInfos()[3].subscribed);
  EXPECT_EQ(module->subscribedNodes().count("/dev1000/demods/3/order"), 0u);
}

TEST_F(ZoomFFTModuleTest, SaveQueuesTheFileNameAndTheSave) {
  module->save("spec");
  // save only queues; the values appear once the pending requests are handled.
  module->handleRequests();
  EXPECT_EQ(module->getString("zoomFFT/save/filename"), "spec");
  EXPECT_EQ(module->getInt("zoomFFT/save/save"), 1);
}

/// A zoom FFT whose worker can be held between passes.
class HeldZoomFFT : public ZoomFFTModuleImpl {
 public:
  using ZoomFFTModuleImpl::ZoomFFTModuleImpl;
  // While hold is set, each call only reports held and sleeps 1 ms without running a pass, so
  // pending reads are not served.
  void run() override {
    if (hold.load()) {
      held.store(true);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return;
    }
    // held is cleared before the real pass, so waiting on it means the worker is parked.
    held.store(false);
    ZoomFFTModuleImpl::run();
  }
  std::atomic<bool> hold{false};
  std::atomic<bool> held{false};
};

TEST(ZoomFFTModuleRead, ATimedOutReadIsWithdrawnAndTheResultsStay) {
  test::FakeServer server;
  ChildExceptionSlot slot;
  auto impl = std::make_shared<HeldZoomFFT>(&slot, "127.0.0.1", server.port(), 6, test::tempHome() + "/zoom", "s");
  // The CoreBase wrapper starts the impl's worker on execute.
  auto module = std::make_shared<CoreBase>(impl);
  module->execute();
  ASSERT_FALSE(module->finished());
  impl->hold.store(true);
  // Wait until the worker is parked, so the read below cannot be served.
  ASSERT_TRUE(test::waitUntil([&] { return impl->held.load(); }));
  ZoomFFTTestAccess access(*impl);
  // A result planted while the worker is parked, for the later read to find.
  access.results()[kDemod0] = std::make_shared<qmData<CoreSpectrumWave>>(true);

  CoreNodeTree tree;
  // A marker node, so the test can show that the failed read left the reader's tree untouched.
  tree["/reader"] = std::make_shared<qmData<CoreInteger>>(false);
  {
    // Shortens the hand-over timeout to 50 ms for this scope only.
    test::ShortHandOverTimeouts shortWait(std::chrono::milliseconds(50));
    test::expectThrowWith<QMAPIException>([&] { module->read(tree); }, "Timeout during read.");
  }
  // The timed-out read withdrew its transfer request instead of leaving it for the worker.
  EXPECT_FALSE(impl->resultTransferRequested()) << "no request is left behind";
  EXPECT_EQ(tree.count("/reader"), 1u) << "the reader's tree is as before";

  // Releasing the worker lets the next read be served from the kept results.
  impl->hold.store(false);
  CoreNodeTree next;
  module->read(next);
  EXPECT_EQ(next.count(kDemod0), 1u) << "the worker kept its results for the next read";
  module->stop();
  // Stop is asynchronous; wait up to 10 s for the worker to end.
  EXPECT_TRUE(test::waitUntil([&] { return module->isStopped(); }, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace quelmar

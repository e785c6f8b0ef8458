// The data acquisition module against the fake data server, driven on a module whose
// worker never runs: intake of polled events, the watched demodulator settings, the
// trigger and segment step without and with a device clock, the low-pass entry, and the
// end of a run.
#include "DataAcquisitionModule.h"

#include "ChildExceptionSlot.h"
#include "DataAcquisitionModuleImpl.h"
#include "DataAcquisitionTestAccess.h"
#include "EventBuilder.h"
#include "FakeServer.h"
#include "GridBuffer.h"
#include "GridSize.h"
#include "LogCapture.h"
#include "ModuleNodeProps.h"
#include "ModuleParamDouble.h"
#include "ModuleParamInt.h"
#include "NodeProps.h"
#include "QMException.h"
#include "SampleRecords.h"
#include "TestSupport.h"
#include "ValueNodes.h"
#include "WaitStopped.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quelmar {
namespace impl {
namespace {

using test::EventBuilder;
using test::LogCapture;

// The fake server's default device, with its own time base node.
constexpr const char* kDaqDemodPath = "/dev1000/demods/0/sample";

class DataAcquisitionModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<test::FakeServer>();
    // Never started: the test thread plays the worker.
    module = std::make_shared<DataAcquisitionModuleImpl>(&slot, "127.0.0.1", server->port(), 6,
                                                         test::tempHome() + "/daq", "session");
    access = std::make_unique<DataAcquisitionTestAccess>(*module);
  }

  static EventBuilder demods(const std::string& path, uint64_t first, uint64_t step, int count) {
    EventBuilder event(QM_VALUE_DEMOD_SAMPLE, path, static_cast<uint32_t>(count));
    for (int i = 0; i < count; ++i) {
      qmDemodSample sample{};
      sample.timestamp = first + static_cast<uint64_t>(i) * step;
      sample.x = static_cast<double>(i);
      event.put(sample);
    }
    return event;
  }

  ChildExceptionSlot slot;
  std::unique_ptr<test::FakeServer> server;
  std::shared_ptr<DataAcquisitionModuleImpl> module;
  std::unique_ptr<DataAcquisitionTestAccess> access;
};

TEST_F(DataAcquisitionModuleTest, WithoutADeviceClockNoSegmentOrFrameIsMade) {
  access->subscribe(kDaqDemodPath, "x", SUBSCRIBE_USER);
  access->intake(demods(kDaqDemodPath, 1000, 1000, 10).event());
  ASSERT_EQ(access->inputs().count(kDaqDemodPath), 1u);
  module->trigger();
  LogCapture log;
  access->processTriggersNow();
  access->processTriggersNow();
  EXPECT_EQ(access->queues().pendingSize(), 0u);
  EXPECT_EQ(access->events().size(), 1u) << "the forced event waits for the clock";
  EXPECT_EQ(log.count("'dataAcquisitionModule/device'"), 1u) << "throttled: " << log.text();

  // Continuous mode: the frame clock does not start, so its loop cannot run away. (The
  // nearest grid: the exact one would first wait for the sample spacing to set the duration.)
  module->settings.type = 0;
  module->settings.gridMode = 1;
  module->settings.duration = 0.0;
  access->processTriggers();
  EXPECT_FALSE(access->continuousStarted());

  // With a clock a duration of 0 still gives frames at least one tick apart; the loop ends.
  module->timeBase = 1.0 / 60e6;
  access->processTriggers();
  ASSERT_TRUE(access->continuousStarted());
  EXPECT_GE(access->continuousSpan(), 1u);
  access->lastDataTimestamp() += 1000000000000ull;
  access->processTriggers();
  EXPECT_GT(access->events().size(), 1u);
  EXPECT_LE(access->events().size(), 100001u) << "the queue stays bounded";
}

TEST_F(DataAcquisitionModuleTest, ExactGridModeStepsByTheMeasuredSpacing) {
  module->timeBase = 1.0 / 60e6;
  module->gridColsParam->set(int64_t{1000});
  access->subscribe(kDaqDemodPath, "x", SUBSCRIBE_USER);
  access->intake(demods(kDaqDemodPath, 1000, 1000, 50).event());
  module->trigger();
  LogCapture log;
  access->processTriggersNow();
  EXPECT_TRUE(module->sampleSpacingKnown);
  EXPECT_EQ(module->sampleSpacing, 1000u);
  // 1000 ticks x 1000 columns at 60 MHz; the truncated quotient would step 999 ticks.
  EXPECT_NEAR(module->durationParam->value, 1000.0 * 1000.0 / 60e6, 1e-15);
  EXPECT_TRUE(log.contains("to get samples on grid.")) << log.text();
  auto segment = access->queues().popPending();
  ASSERT_TRUE(segment) << log.text();
  EXPECT_EQ(segment->gridStep, 1000u);
  ASSERT_EQ(segment->nodes.count(kDaqDemodPath), 1u);
  EXPECT_EQ(segment->nodes[kDaqDemodPath]->values.size(), 1u) << "one row per signal index";
}

// Continuous capture on the exact grid: 100 columns of a stream 1000 ticks apart make
// frames of 100000 ticks, each beginning where the one before ended.
TEST_F(DataAcquisitionModuleTest, FrameClockStartsOnDataWithTheSpacingsDurationAndRestartsWhenItChanges) {
  module->timeBase = 1.0 / 60e6;
  module->settings.type = 0;
  module->gridColsParam->set(int64_t{100});
  access->subscribe(kDaqDemodPath, "x", SUBSCRIBE_USER);
  // Data time left by an earlier run: no frame is cut before this run's first sample.
  access->lastDataTimestamp() = 5000;
  access->processTriggersNow();
  access->processTriggersInPeriod();
  EXPECT_FALSE(access->continuousStarted());

  uint64_t next = 1000000;
  const auto feed = [&](int count, uint64_t step) {
    access->intake(demods(kDaqDemodPath, next, step, count).event());
    next += static_cast<uint64_t>(count) * step;
  };
  feed(50, 1000);
  access->processTriggersInPeriod();
  EXPECT_FALSE(access->continuousStarted()) << "the exact grid waits for the sample spacing";
  access->processTriggersNow();  // the period step measures the spacing: duration 100 x 1000 ticks
  EXPECT_NEAR(module->durationParam->value, 100000.0 / 60e6, 1e-15);
  access->processTriggersInPeriod();
  ASSERT_TRUE(access->continuousStarted());
  EXPECT_EQ(access->continuousSpan(), 100000u);
  const uint64_t start = access->lastDataTimestamp();
  feed(350, 1000);
  access->processTriggersInPeriod();
  std::vector<uint64_t> frames;
  for (const TriggerEvent& event : access->events()) frames.push_back(event.timestamp);
  EXPECT_EQ(frames, (std::vector<uint64_t>{start + 100000, start + 200000, start + 300000}));

  // Twice the rate: the duration follows, and the frames of the old length are dropped
  // before they are cut on the refitted grid.
  feed(400, 500);
  access->processTriggersNow();
  EXPECT_NEAR(module->durationParam->value, 50000.0 / 60e6, 1e-15);
  EXPECT_TRUE(access->events().empty());
  access->processTriggersInPeriod();
  EXPECT_EQ(access->continuousSpan(), 50000u);
  const uint64_t restart = access->lastDataTimestamp();
  feed(200, 500);
  access->processTriggersInPeriod();
  frames.clear();
  for (const TriggerEvent& event : access->events()) frames.push_back(event.timestamp);
  EXPECT_EQ(frames, (std::vector<uint64_t>{restart + 50000}));
}

// Continuous frames of 100 columns, 1000 ticks apart, on the linear grid: frames of
// 100000 ticks from the first sample on, one row each.
class DataAcquisitionEndTest : public DataAcquisitionModuleTest {
 protected:
  // Each run later in the device's time than the run before, as a device's runs are.
  uint64_t runStart = 0;

  void SetUp() override {
    DataAcquisitionModuleTest::SetUp();
    module->timeBase = 1.0 / 60e6;
    access->subscribe(kDaqDemodPath, "x", SUBSCRIBE_USER);
    // The segments pass through the module's own FFT worker, as in a running module.
    access->startFftWorker();
  }
  void TearDown() override { access->stopFftWorker(); }

  /// A new run of rows x 100 cells whose buffers then hold 400 samples 1000 ticks apart, the
  /// frame clock started at the 50th: three frame events, two of whose frames end within
  /// the data; no period is over. (Late enough in the device's time that no event is ready
  /// by the margin alone.)
  void startRunWithTwoFramesHeld(int32_t rows, bool ended) {
    module->resetState();
    module->settings.type = 0;
    module->settings.gridMode = 2;
    module->settings.gridCols = 100;
    module->settings.gridRows = rows;
    module->settings.delay = 0.0;
    module->settings.duration = 100000.0 / 60e6;
    module->settings.count = 1;
    module->endless = !ended;
    module->settings.endless = !ended;
    runStart += 1000000000;
    access->intake(demods(kDaqDemodPath, runStart, 1000, 50).event());
    access->processTriggersInPeriod();  // the frame clock starts at the last sample
    access->intake(demods(kDaqDemodPath, runStart + 50000, 1000, 350).event());
    access->processTriggersInPeriod();
    ASSERT_EQ(access->events().size(), 3u);
  }

  /// Rows of the output grid of the stream's x that hold a value, and their first values.
  std::vector<double> filledRowStarts() {
    std::vector<double> starts;
    const CoreNodeTree& output = access->output();
    const auto found = output.find(std::string(kDaqDemodPath) + ".x");
    if (found == output.end()) return starts;
    const auto& node = static_cast<const qmData<CoreDouble>&>(*found->second);
    for (const auto& chunk : node.chunks()) {
      for (std::size_t first = 0; first + 100 <= chunk->samples.size(); first += 100) {
        if (!std::isnan(chunk->samples[first].value)) starts.push_back(chunk->samples[first].value);
      }
    }
    return starts;
  }
};

// The frames of the last buffer periods wait for a period step that never comes once the
// module is finished: the end of the run writes those its buffers hold whole. Frames start
// 99000, 199000 and 299000 ticks after the first sample, the data end 399000 after it,
// and x is the sample's index in its event: 99 at the start of the first frame.
TEST_F(DataAcquisitionEndTest, AnEndWritesEveryFrameTheBuffersHoldWholeOnce) {
  struct End {
    const char* name;
    std::function<void(DataAcquisitionTestAccess&)> end;
  };
  const End ends[] = {{"finish", [](DataAcquisitionTestAccess& a) { a.grantFinish(); }},
                      {"enable 0", [](DataAcquisitionTestAccess& a) { a.module.enableParam->set(int64_t{0}); }}};
  for (const End& first : ends) {
    SCOPED_TRACE(first.name);
    startRunWithTwoFramesHeld(5, false);
    EXPECT_TRUE(filledRowStarts().empty()) << "a new run starts without the ended run's grid";
    first.end(*access);
    EXPECT_TRUE(module->finished());
    EXPECT_EQ(filledRowStarts(), (std::vector<double>{99.0, 199.0}));
    EXPECT_EQ(access->events().size(), 1u) << "the frame the data do not cover is not cut";
    // A second end finds the run's result complete and adds nothing.
    for (const End& again : ends) again.end(*access);
    EXPECT_EQ(filledRowStarts(), (std::vector<double>{99.0, 199.0}));
  }
}

TEST_F(DataAcquisitionEndTest, ARunEndedByItsCountKeepsItsResultThroughAFinish) {
  startRunWithTwoFramesHeld(1, true);
  // Two period steps: the first notes where the data end, the second cuts the frames
  // that began before; the first frame fills the one grid the count asks for.
  access->processTriggersNow();
  access->processTriggersNow();
  ASSERT_TRUE(access->queues().waitUntilPassedOn(std::chrono::seconds(30)));
  access->runGridOutput();
  ASSERT_TRUE(module->finished());
  ASSERT_EQ(filledRowStarts(), std::vector<double>{99.0});
  access->grantFinish();
  EXPECT_EQ(filledRowStarts(), std::vector<double>{99.0}) << "the frames queued after the count stay queued";
}

TEST_F(DataAcquisitionModuleTest, AGridNoMachineHoldsIsRefusedWhenTheRunStarts) {
  module->gridRowsParam->set(int64_t{16381});
  module->gridColsParam->set(int64_t{8388608});
  test::expectThrowWith<QMAPIException>(
      [&] { module->resetState(); },
      "Grid too large: 16381 rows ('dataAcquisitionModule/grid/rows') x 8388608 columns "
      "('dataAcquisitionModule/grid/cols') take 6595861807104 bytes (6.6 TB) per recorded signal, more than the "
      "limit of 8589934592 bytes (8.59 GB).");
  EXPECT_EQ(module->enableParam->value, 0) << "refused before anything changed";
  module->gridRowsParam->set(int64_t{1});
  EXPECT_NO_THROW(module->resetState());
}

TEST(DataAcquisitionDocumentation, GridSizesNameTheirLimit) {
  auto props = makeModuleNodeProps();
  for (const char* path : {"dataAcquisitionModule/grid/rows", "dataAcquisitionModule/grid/cols"}) {
    SCOPED_TRACE(path);
    const std::string desc = props->getProperty(path, "desc");
    EXPECT_NE(desc.find(std::to_string(kDaqGridCellBytes) + " bytes a cell"), std::string::npos) << desc;
    EXPECT_NE(desc.find("(" + std::to_string(kMaxGridBytes) + " bytes)"), std::string::npos) << desc;
  }
}

TEST_F(DataAcquisitionModuleTest, TheLowpassEntryReadsFieldZero) {
  module->device = "dev1000";
  module->settings.type = 4;
  access->transferTriggerSettings();
  const auto entry = access->subscribed().find("/dev1000/trigger/lowpass");
  ASSERT_NE(entry, access->subscribed().end());
  EXPECT_EQ(signalIndicesOf(entry->second.sigInfos), (std::vector<uint64_t>{0}));
  LogCapture log;
  std::vector<GridSignal> signals;
  ASSERT_TRUE(access->lookupGridSignals("/dev1000/trigger/lowpass", signals));
  ASSERT_EQ(signals.size(), 1u);
  EXPECT_EQ(signals[0].valueRow, 0u);
  EXPECT_FALSE(log.contains("Unknown signal index")) << log.text();
}

TEST_F(DataAcquisitionModuleTest, UnknownEventTypesAreDroppedAndLoggedOncePerPath) {
  const std::string odd = "/dev1000/odd/0/value";
  access->subscribe(odd, "", SUBSCRIBE_USER);
  module->settings.nodePath = odd;
  LogCapture log;
  for (int i = 0; i < 3; ++i) access->intake(EventBuilder(999, odd, 1).zeros(16).event());
  EXPECT_EQ(log.count("Unknown event type."), 1u) << log.text();
  EXPECT_EQ(access->inputs().count(odd), 0u);
  EXPECT_EQ(access->triggers().count(odd), 0u);
  // Other nodes go on.
  access->subscribe(kDaqDemodPath, "x", SUBSCRIBE_USER);
  access->intake(demods(kDaqDemodPath, 1000, 1000, 2).event());
  EXPECT_EQ(access->inputs().count(kDaqDemodPath), 1u);
}

TEST_F(DataAcquisitionModuleTest, ADemodulatorIndexBeyond64BitsDropsItsUpdate) {
  module->spectrumEnable = true;
  const std::string huge = "/dev1000/demods/123456789012345678901234567890";
  LogCapture log;
  for (const char* leaf : {"/rate", "/order", "/timeconstant"}) {
    access->subscribe(huge + leaf, "", SUBSCRIBE_MODULE);
    access->events().push_back(TriggerEvent{5, 0});
    access->intake(EventBuilder(QM_VALUE_DOUBLE_TS, huge + leaf).doubles({{100, 26785.7}}).event());
    EXPECT_EQ(access->events().size(), 1u) << leaf << ": no restart";
    access->events().clear();
  }
  EXPECT_EQ(log.count("is not a number; the update is ignored."), 3u) << log.text();
}

TEST_F(DataAcquisitionModuleTest, RateUpdatesRestartOnlyWhenTheSpanChanges) {
  const std::string rate = "/dev1000/demods/0/rate";
  access->subscribe(rate, "", SUBSCRIBE_MODULE);
  access->demods()["dev1000"].resize(1);
  access->demods()["dev1000"][0].settingsSubscribed = true;
  module->spectrumEnable = true;
  module->frequencySpan = 13000.0;
  LogCapture log;
  access->events().push_back(TriggerEvent{5, 0});
  access->intake(EventBuilder(QM_VALUE_DOUBLE_TS, rate).doubles({{100, 13000.0}}).event());
  EXPECT_EQ(access->events().size(), 1u) << "same span, no restart";
  access->intake(EventBuilder(QM_VALUE_DOUBLE_TS, rate).doubles({{200, 26785.7}}).event());
  EXPECT_TRUE(access->events().empty()) << "restarted";
  EXPECT_EQ(module->frequencySpan, 26785.7);
  EXPECT_EQ(module->frequencySpanParam->value, 26785.7);
  EXPECT_EQ(log.count("Detected sampling rate change on subscribed demodulator /dev1000/demods/0/rate: "), 2u)
      << log.text();

  module->spectrumEnable = false;
  LogCapture quiet;
  access->intake(EventBuilder(QM_VALUE_DOUBLE_TS, rate).doubles({{300, 1000.0}}).event());
  EXPECT_FALSE(quiet.contains("Detected sampling rate change")) << quiet.text();
}

TEST_F(DataAcquisitionModuleTest, NodesWithoutSubscriptionAreWarnedAbout) {
  LogCapture log;
  access->intake(demods("/dev1000/demods/3/sample", 1000, 1000, 2).event());
  EXPECT_TRUE(log.contains("Found not subscribed node '/dev1000/demods/3/sample'.")) << log.text();
  EXPECT_TRUE(access->inputs().empty());
  EXPECT_EQ(access->triggers().count("/dev1000/demods/3/sample"), 1u) << "a base trigger all the same";
}

TEST(DataAcquisitionProgress, RowsRepetitionsAndCount) {
  // 2 rows x 3 repetitions, 3 segments and half a row: 3.5 / 6, over 2 grids unless endless.
  EXPECT_NEAR(dataAcquisitionProgress(3, 0.5, 6, 0, 2, false), 3.5 / 6.0 / 2.0, 1e-15);
  EXPECT_NEAR(dataAcquisitionProgress(3, 0.5, 6, 0, 2, true), 3.5 / 6.0, 1e-15);
  EXPECT_EQ(dataAcquisitionProgress(12, 0.0, 6, 5, 2, false), 1.0);
}

TEST(DataAcquisitionModuleLive, AReadOnANewModuleIsServedAndEmpty) {
  test::FakeServer server;
  ChildExceptionSlot slot;
  auto module = std::make_shared<DataAcquisitionModule>(&slot, "127.0.0.1", server.port(), 6,
                                                        test::tempHome() + "/daq-live", "session");
  CoreNodeTree tree;
  module->read(tree);
  EXPECT_TRUE(tree.empty() || tree.count("/dataacquisitionmodule") == 0) << "no grid yet";
  EXPECT_EQ(module->getInt("dataAcquisitionModule/grid/mode"), 4);
  // The worker and its children use the slot and the server: they end before either goes.
  module->stop();
  test::waitUntilStopped(*module);
  EXPECT_TRUE(module->isStopped());
}

}  // namespace
}  // namespace impl
}  // namespace quelmar

// The recorder module against the fake data server: its factories, and the intake of
// polled events (node kinds, ignored paths and value types, the timestamp rule, the
// triggers, forced and frame events) driven on a module whose worker never runs.
#include "RecorderModule.h"

#include "ChildExceptionSlot.h"
#include "EventBuilder.h"
#include "FakeServer.h"
#include "GridSize.h"
#include "ModuleNodeProps.h"
#include "NodeProps.h"
#include "LogCapture.h"
#include "QMException.h"
#include "RecorderModuleImpl.h"
#include "RecorderTestAccess.h"
#include "SampleRecords.h"
#include "TestSupport.h"
#include "WaitStopped.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace quelmar {
namespace {

using impl::RecorderModuleImpl;
using impl::RecorderTestAccess;
using test::EventBuilder;
using test::LogCapture;

// The fake server's default device, with its own time base node.
constexpr const char* kDefaultDemod = "/dev1000/demods/0/sample";

class RecorderModuleTest : public ::testing::Test {
 protected:
  // The server is made first because the module is built against its port; each test starts from a
  // fresh server and module.
  void SetUp() override {
    server = std::make_unique<test::FakeServer>();
    makeModule();
  }
  /// A new module on the same server. Never started: the test thread plays the worker.
  void makeModule() {
    // The accessor is made from the module it reaches into, so it is dropped before that module is
    // replaced and made anew after. Tests that loop over cases call this to get a clean module for
    // each case.
    access.reset();
    // A RecorderModuleImpl rather than the public RecorderModule, and never executed as a thread:
    // intake, period steps and finishes happen only when the test calls them through the accessor.
    module = std::make_shared<RecorderModuleImpl>(&slot, "127.0.0.1", server->port(), 6, test::tempHome() + "/rec",
                                                  "session", 0.0, 1);
    access = std::make_unique<RecorderTestAccess>(*module);
  }

  // Each sample's x is its own timestamp, so a recorded value shows which instant it came from.
  // For example, {1000, 2000} gives two samples with x 1000.0 and 2000.0. The event's sample count
  // is the list's length.
  static EventBuilder demods(const std::string& path, std::initializer_list<uint64_t> timestamps) {
    EventBuilder event(QM_VALUE_DEMOD_SAMPLE, path, static_cast<uint32_t>(timestamps.size()));
    for (uint64_t ts : timestamps) {
      qmDemodSample sample{};
      sample.timestamp = ts;
      sample.x = static_cast<double>(ts);
      event.put(sample);
    }
    return event;
  }
  // Every auxiliary-input sample carries the same two values, 1.0 and 2.0; only the timestamps
  // tell them apart.
  static EventBuilder auxins(const std::string& path, std::initializer_list<uint64_t> timestamps) {
    EventBuilder event(QM_VALUE_AUXIN_SAMPLE, path, static_cast<uint32_t>(timestamps.size()));
    for (uint64_t ts : timestamps) event.put(qmAuxInSample{ts, 1.0, 2.0});
    return event;
  }

  // Receives exceptions from the module's worker. In this fixture the worker never runs, so tests
  // that need errors read them from the calls directly.
  ChildExceptionSlot slot;
  std::unique_ptr<test::FakeServer> server;
  std::shared_ptr<RecorderModuleImpl> module;
  std::unique_ptr<RecorderTestAccess> access;
};

// Both grid-size descriptions must quote the per-cell byte count and the overall byte limit from
// the same constants the code uses, so the text cannot drift from them.
TEST(RecorderDocumentation, GridSizesNameTheirLimit) {
  auto props = makeModuleNodeProps();
  for (const char* path : {"trigger/0/grid/rows", "trigger/0/grid/cols"}) {
    SCOPED_TRACE(path);
    const std::string desc = props->getProperty(path, "desc");
    EXPECT_NE(desc.find(std::to_string(impl::kRecorderGridCellBytes) + " bytes a cell"), std::string::npos) << desc;
    EXPECT_NE(desc.find("(" + std::to_string(kMaxGridBytes) + " bytes)"), std::string::npos) << desc;
  }
}

// The grid size is checked only when a run's state is reset, and only while a grid mode is set.
// Rows times columns above the byte limit refuse the run, and the message names both parameters.
TEST_F(RecorderModuleTest, AGridNoMachineHoldsIsRefusedWhenTheRunStarts) {
  module->gridRowsParam->set(int64_t{16381});
  module->gridColsParam->set(int64_t{8388608});
  // Without a grid mode the rows and columns make no grid.
  EXPECT_NO_THROW(module->resetState());
  module->gridModeParam->set(int64_t{1});
  test::expectThrowWith<QMAPIException>(
      [&] { module->resetState(); },
      "Grid too large: 16381 rows ('trigger/0/grid/rows') x 8388608 columns ('trigger/0/grid/cols') take "
      "11542758162432 bytes (11.5 TB) per recorded signal, more than the limit of 8589934592 bytes (8.59 GB).");
  // The widest row the columns allow fits.
  module->gridRowsParam->set(int64_t{1});
  // One row of 8388608 columns stays under the limit, so the column count alone is not what
  // refuses the grid.
  EXPECT_NO_THROW(module->resetState());
}

// Value types with no input node kind (complex, trigger samples, or an unknown code) are dropped
// without creating any input, result or trigger. The message is logged once per path.
TEST_F(RecorderModuleTest, EventTypesWithoutAnInputNodeAreLoggedOncePerPathAndDropped) {
  LogCapture log;
  const std::pair<uint32_t, const char*> odd[] = {{QM_VALUE_COMPLEX_TS, "/dev1000/impedance/0/value"},
                                                  {QM_VALUE_TRIGGER_SAMPLE, "/dev1000/triggers/streams/0/sample"},
                                                  {999, "/dev1000/unknown"}};
  // Three rounds over three paths make nine intakes but only three log lines. Repeats on a path
  // that has already been reported stay silent.
  for (int round = 0; round < 3; ++round) {
    for (const auto& o : odd) access->intake(EventBuilder(o.first, o.second, 1).zeros(40).event());
  }
  EXPECT_EQ(log.count("Unknown event type."), 3u) << log.text();
  EXPECT_TRUE(access->recording().inputs.empty());
  EXPECT_TRUE(access->recording().results.empty());
  EXPECT_TRUE(access->recording().triggers.empty());

  // A known type after the dropped ones still creates its input and its result, so one bad path
  // does not stop the rest.
  access->intake(demods(kDefaultDemod, {1000, 2000}).event());
  ASSERT_EQ(access->recording().inputs.count(kDefaultDemod), 1u) << "other nodes go on";
  EXPECT_EQ(access->recording().inputs[kDefaultDemod]->chunkCount(), 2u);
  EXPECT_EQ(access->recording().results.count(kDefaultDemod), 1u);
}

// Paths under raw are skipped quietly: unlike an unknown type, they are not reported.
TEST_F(RecorderModuleTest, RawPathsMakeNoNode) {
  LogCapture log;
  access->intake(demods("/dev1000/raw/stream", {1000}).event());
  EXPECT_TRUE(access->recording().inputs.empty());
  EXPECT_TRUE(access->recording().results.empty());
  EXPECT_FALSE(log.contains("Unknown event type.")) << log.text();
}

// Both events are double values on the same PID stream. Only the value is treated as evenly
// sampled; the setpoint is not.
TEST_F(RecorderModuleTest, PidValuesAreEquisampledSetpointsNot) {
  access->intake(EventBuilder(QM_VALUE_DOUBLE_TS, "/dev1000/pids/0/stream/value").doubles({{100, 1.0}}).event());
  access->intake(EventBuilder(QM_VALUE_DOUBLE_TS, "/dev1000/pids/0/stream/setpoint").doubles({{100, 1.0}}).event());
  auto& inputs = access->recording().inputs;
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_TRUE(inputs["/dev1000/pids/0/stream/value"]->equisampled());
  EXPECT_FALSE(inputs["/dev1000/pids/0/stream/setpoint"]->equisampled());
}

// The recording's latest time starts at 1. With device family 1 only demodulator samples advance
// it, so the auxiliary input at 5000 and the later one at 9000 leave it alone. With family 2, any
// timestamped node advances it.
TEST_F(RecorderModuleTest, OnPx2OnlyDemodulatorsMoveTime) {
  module->deviceFamily = 1;
  access->intake(auxins("/dev1000/auxins/0/sample", {5000}).event());
  EXPECT_EQ(access->recording().latestTimestamp, 1u) << "an auxiliary input does not move time";
  access->intake(demods(kDefaultDemod, {7000}).event());
  EXPECT_EQ(access->recording().latestTimestamp, 7000u);
  access->intake(auxins("/dev1000/auxins/0/sample", {9000}).event());
  EXPECT_EQ(access->recording().latestTimestamp, 7000u);

  module->deviceFamily = 2;
  access->intake(auxins("/dev1000/auxins/0/sample", {9500}).event());
  EXPECT_EQ(access->recording().latestTimestamp, 9500u) << "other families: every timestamped node";
}

// With a trigger source set and type 1, every node that arrives gets a trigger. Only the source
// gets a working subclass; the others get a plain qmTrigger. A lowpass input node for trigger 0 is
// also added.
TEST_F(RecorderModuleTest, TheSourceGetsAWorkingTriggerAndTheLowpassNode) {
  module->settings.nodePath = kDefaultDemod;
  module->settings.type = 1;
  access->intake(demods(kDefaultDemod, {1000}).event());
  access->intake(auxins("/dev1000/auxins/0/sample", {1000}).event());
  auto& rec = access->recording();
  EXPECT_EQ(rec.triggers.size(), 2u);
  EXPECT_EQ(rec.inputs.count("/dev1000/trigger/0/lowpass"), 1u);
  EXPECT_NE(typeid(*rec.triggers[kDefaultDemod]), typeid(qmTrigger)) << "the source's trigger is a working kind";
  EXPECT_EQ(typeid(*rec.triggers["/dev1000/auxins/0/sample"]), typeid(qmTrigger));
}

// Type 0 records continuously and builds no trigger, even for the source node.
TEST_F(RecorderModuleTest, ContinuousRecordingMakesNoTriggers) {
  module->settings.nodePath = kDefaultDemod;
  module->settings.type = 0;
  access->intake(demods(kDefaultDemod, {1000}).event());
  EXPECT_TRUE(access->recording().triggers.empty());
}

// Two public trigger requests and two queueing passes still leave a single event. Before any data
// arrives, its time is the initial latest time, 1.
TEST_F(RecorderModuleTest, ForcedTriggerIsQueuedOnceAtTheLatestTime) {
  module->trigger();
  module->trigger();
  access->queueForcedTrigger();
  access->queueForcedTrigger();
  auto& events = access->recording().events;
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events.front().timestamp, 1u) << "before any data: the initial time";
  EXPECT_EQ(events.front().trigger, 0u);
}

// The frame clock needs the device time base. Without it, the clock logs a message naming
// 'trigger/device' and queues nothing.
TEST_F(RecorderModuleTest, FrameClockWaitsForTheDeviceClock) {
  module->settings.type = 0;
  module->settings.gridMode = 1;
  module->settings.gridCols = 10;
  module->settings.duration = 0.0;  // the column step stays one tick
  auto& rec = access->recording();
  LogCapture log;
  access->runFrameClock();
  EXPECT_TRUE(log.contains("'trigger/device'")) << log.text();
  EXPECT_TRUE(rec.events.empty());

  module->deviceTimeBase = 1e-6;
  rec.latestTimestamp = 1000;
  // The first call only records the start time. The period is 10 columns × 1 tick = 10 ticks, so
  // 51 ticks later five whole periods have passed, and the last frame is at 1000 + 50 = 1050.
  access->runFrameClock();  // starts the clock: no frame yet
  rec.latestTimestamp = 1000 + 5 * 10 + 1;
  access->runFrameClock();
  ASSERT_EQ(rec.events.size(), 5u) << "one frame per elapsed period of 10 columns x 1 tick";
  EXPECT_EQ(rec.events.back().timestamp, 1050u);

  // 200000 more ticks are 20000 periods at once, more pending frames than allowed, so the clock
  // throws instead of queueing them.
  rec.latestTimestamp += 10 * 20000;
  test::expectThrowWith<QMException>([&] { access->runFrameClock(); },
                                     "Too many pending frame events during continuous grid transfer.");
}

TEST_F(RecorderModuleTest, HistoryClearEmptiesTheResultsAndKeepsPendingEvents) {
  access->intake(demods(kDefaultDemod, {1000}).event());
  auto& rec = access->recording();
  rec.results[kDefaultDemod]->setChunkCount(3);
  rec.historySize = 3;
  auto clearHistory = module->paramRegistry().find("/clearhistory");
  clearHistory->set(int64_t{1});
  // Setting the clear-history parameter dropped any events queued before it. This event is pushed
  // afterwards, so it shows what the clear itself keeps.
  rec.events.push_back(TriggerEvent{1000, 0});  // after the set, which dropped the earlier ones
  // The clear empties every result, zeroes the history size and writes the parameter back to 0.
  // That write-back does not count as a settings change, so the pending event survives. A second
  // call without a new request clears nothing.
  access->clearHistoryIfRequested();
  EXPECT_EQ(rec.results[kDefaultDemod]->chunkCount(), 0u);
  EXPECT_EQ(rec.historySize, 0u);
  EXPECT_EQ(module->getInt("trigger/clearhistory"), 0);
  EXPECT_EQ(rec.events.size(), 1u) << "returning the parameter to 0 is no settings change";
  rec.results[kDefaultDemod]->setChunkCount(2);
  access->clearHistoryIfRequested();
  EXPECT_EQ(rec.results[kDefaultDemod]->chunkCount(), 2u) << "one request, one clear";
}

// A found trigger level is written into both the settings and the parameters, and the trigger's
// find state is reset. The found hysteresis 0.125 becomes -0.125 rising and 0.125 falling, while
// the parameter keeps the positive value.
TEST_F(RecorderModuleTest, FoundLevelIsHandedBackToTheParameters) {
  auto& s = module->settings;
  s.findLevel = true;
  s.edge = 3;
  qmTrigger trigger(1e-6, &s);
  trigger.levelFound = true;
  trigger.findCount = 7;
  trigger.foundLevel = 0.5;
  trigger.foundHysteresis = 0.125;
  access->handBackFoundLevel(trigger);
  EXPECT_FALSE(trigger.levelFound);
  EXPECT_EQ(trigger.findCount, 0u);
  EXPECT_FALSE(s.findLevel);
  EXPECT_EQ(s.level, 0.5);
  EXPECT_EQ(s.risingHysteresis, -0.125);
  EXPECT_EQ(s.fallingHysteresis, 0.125);
  EXPECT_EQ(module->getInt("trigger/0/findlevel"), 0);
  EXPECT_EQ(module->getDouble("trigger/0/level"), 0.5);
  EXPECT_EQ(module->getDouble("trigger/0/hysteresis"), 0.125);
}

// doExecute first, so resetState acts as a restart of a running recorder. Triggers, bookkeeping
// and counters are rebuilt from scratch, but results not yet read and queued events are kept.
TEST_F(RecorderModuleTest, RestartKeepsResultsAndPendingEvents) {
  module->settings.nodePath = kDefaultDemod;
  module->doExecute();  // running: what follows restarts it, it does not start a new run
  access->intake(demods(kDefaultDemod, {1000}).event());
  auto& rec = access->recording();
  rec.results[kDefaultDemod]->setChunkCount(2);
  rec.events.push_back(TriggerEvent{1000, 0});
  rec.triggerCount = 4;
  rec.completedRecordings = 3;
  rec.gridRowIndex = 2;
  rec.bookkeeping[kDefaultDemod] = ChunkMetaData();
  module->resetState();
  EXPECT_TRUE(rec.triggers.empty()) << "made anew with the settings of the restart";
  EXPECT_TRUE(rec.bookkeeping.empty());
  EXPECT_EQ(rec.triggerCount, 0u);
  EXPECT_EQ(rec.completedRecordings.load(), 0u);
  EXPECT_EQ(rec.gridRowIndex.load(), 0u);
  EXPECT_EQ(rec.results[kDefaultDemod]->chunkCount(), 2u);
  EXPECT_EQ(rec.events.size(), 1u);
}

/// The timestamps of every sample a node holds, chunk by chunk.
template <class T>
std::vector<std::vector<uint64_t>> stampsOf(const qmNode::Ptr_t& node) {
  // One inner vector per chunk, empty or not, so an empty chunk shows as {} and stays
  // distinguishable from a missing one.
  std::vector<std::vector<uint64_t>> stamps;
  for (const auto& chunk : std::dynamic_pointer_cast<qmData<T>>(node)->chunks()) {
    stamps.emplace_back();
    for (const auto& sample : chunk->samples) stamps.back().push_back(sample.timestamp);
  }
  return stamps;
}

using Stamps = std::vector<std::vector<uint64_t>>;

// A finish moves the samples gathered since the last period step into the results, but only for a
// plain continuous recording. Segment recording (type 1) and grid mode leave the results empty.
TEST_F(RecorderModuleTest, FinishingAContinuousRecordingMovesItsRunningPeriodIntoTheResult) {
  const char* const auxin = "/dev1000/auxins/0/sample";
  struct Case {
    const char* name;
    int64_t type;
    int32_t gridMode;
    uint64_t demodAfterStep;  // 0: none, only the auxiliary input's 2600
    Stamps demod;
    Stamps aux;
    uint64_t stamp;  // of the finish's chunk
  };
  const Case cases[] = {
      {"continuous: the samples since the last period step", 0, 0, 3500, {{1000, 2000}, {3500}},
       {{1500}, {2600}}, 3500},
      // The newest time, 2600, lags the step's stamp: the chunk must still come after it.
      {"continuous, since the step only a stream behind the other", 0, 0, 0, {{1000, 2000}, {}},
       {{1500}, {2600}}, 3001},
      {"segments are cut by events alone", 1, 0, 3500, {}, {}, 0},
      {"a continuous grid is filled by frames alone", 0, 1, 3500, {}, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    makeModule();
    module->deviceFamily = 2;  // every timestamped node moves time
    module->settings.type = c.type;
    module->settings.gridMode = c.gridMode;
    module->doExecute();
    auto& rec = access->recording();
    access->intake(auxins(auxin, {1500}).event());
    access->intake(demods(kDefaultDemod, {1000, 2000}).event());
    // Set by hand above every sample taken so far, as if some stream had already reached 3000 when
    // the step ran.
    rec.latestTimestamp = 3000;  // as a stream the step saw last had left it
    access->periodStep();
    access->intake(auxins(auxin, {2600}).event());
    // A demodulator sample at 3500 after the step makes it the newest time, so the finished chunk
    // is stamped 3500. Without it, the newest time is 2600, which lags the step at 3000, and the
    // stamp becomes 3001 so the chunk still follows the step.
    if (c.demodAfterStep != 0) access->intake(demods(kDefaultDemod, {c.demodAfterStep}).event());
    access->grantFinish();
    EXPECT_EQ(stampsOf<qmDemodSample>(rec.results[kDefaultDemod]), c.demod);
    EXPECT_EQ(stampsOf<qmAuxInSample>(rec.results[auxin]), c.aux);
    // Header and stamp checks apply only to the plain continuous cases; the other cases have no
    // result chunks to inspect.
    if (c.type != 0 || c.gridMode != 0) continue;
    const auto header = rec.results[kDefaultDemod]->getLastChunkHeader();
    EXPECT_EQ(header->createdtimestamp, c.stamp);
    EXPECT_EQ(rec.results[auxin]->getLastChunkHeader(), header) << "one header for the period, as a step gives";
    EXPECT_EQ(rec.lastResultTimestamp.load(), c.stamp);
    for (const auto& entry : rec.inputs) EXPECT_TRUE(entry.second->allChunksEmpty()) << entry.first;
    // A second finish with nothing new since the first adds no chunk, so the demodulator result
    // keeps its two.
    access->grantFinish();
    EXPECT_EQ(rec.results[kDefaultDemod]->chunkCount(), 2u) << "an empty period adds no chunk";
  }
}

// Whether a run ended by finish or by reaching its count, the next doExecute drops the queued
// events and empties the input buffers. Results that have not been read stay.
TEST_F(RecorderModuleTest, ARunStartedAfterTheEndBeginsWithoutTheEndedRunsLeftovers) {
  struct Case {
    const char* name;
    void (RecorderTestAccess::*end)();
  };
  const Case cases[] = {{"ended by finish", &RecorderTestAccess::grantFinish},
                        {"ended by its count", &RecorderTestAccess::endRun}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    makeModule();
    module->settings.nodePath = kDefaultDemod;
    module->doExecute();
    auto& rec = access->recording();
    access->intake(demods(kDefaultDemod, {1000, 2000}).event());
    rec.results[kDefaultDemod]->setChunkCount(1);
    rec.events.push_back(TriggerEvent{1500, 0});
    ((*access).*(c.end))();
    module->doExecute();
    EXPECT_TRUE(rec.events.empty()) << "recorded now, the event would cut the ended run's samples";
    EXPECT_EQ(rec.inputs[kDefaultDemod]->chunkCount(), 2u);
    EXPECT_TRUE(rec.inputs[kDefaultDemod]->allChunksEmpty());
    EXPECT_EQ(rec.results[kDefaultDemod]->chunkCount(), 1u) << "the results stay until read or cleared";
    // Far later, as after a pause: the buffers take it without filling the time between.
    access->intake(demods(kDefaultDemod, {9000000, 9001000}).event());
    // After the restart, samples far later than the old ones land in the current chunk alone;
    // nothing is filled in for the time between.
    EXPECT_EQ(stampsOf<qmDemodSample>(rec.inputs[kDefaultDemod]), (Stamps{{}, {9000000, 9001000}}));
  }
}

// Two of four rows filled gives 0.25 while count is 2 and 0.5 once endless is set. That fits rows
// done over rows × count (2/(4×2)), and over rows alone when endless.
TEST_F(RecorderModuleTest, ProgressOfAGridBeingFilled) {
  const auto set = [this](const char* key, int64_t value) { module->paramRegistry().find(key)->set(value); };
  set("/0/grid/rows", 4);
  set("/0/count", 2);
  access->recording().gridRowIndex = 2;
  EXPECT_DOUBLE_EQ(module->progress(), 0.25);
  set("/endless", 1);
  EXPECT_DOUBLE_EQ(module->progress(), 0.5);
}

TEST_F(RecorderModuleTest, SaveQueuesTheFileNameAndTheRequest) {
  // save only queues its request. The file name and the save flag show up in the parameters after
  // requests are handled, as the worker's next pass would do.
  module->save("segments");
  module->handleRequests();  // as the worker's next pass would
  EXPECT_EQ(module->getString("trigger/save/filename"), "segments");
  EXPECT_EQ(module->getInt("trigger/save/save"), 1);
}

// The plain constructor gives a 1.0 buffer and flags 1; the one taking a duration and flags passes
// 5.0 and 3 through. Both share the other defaults checked below.
TEST(RecorderModuleFactory, DurationAndFlagsReachTheParameters) {
  test::FakeServer server;
  ChildExceptionSlot slot;
  struct Case {
    const char* name;
    std::shared_ptr<RecorderModule> module;
    double buffer;
    int64_t flags;
  };
  const std::string directory = test::tempHome() + "/rec";
  Case cases[] = {
      {"plain factory", std::make_shared<RecorderModule>(&slot, "127.0.0.1", server.port(), 6, directory, "s"), 1.0,
       1},
      {"duration 5, flags 3",
       std::make_shared<RecorderModule>(&slot, "127.0.0.1", server.port(), 6, 5.0, 3, directory, "s"), 5.0, 3},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.module->getDouble("trigger/buffersize"), c.buffer);
    EXPECT_EQ(c.module->getInt("trigger/flags"), c.flags);
    EXPECT_EQ(c.module->getInt("trigger/0/grid/cols"), 512);
    EXPECT_EQ(c.module->getDouble("trigger/0/delay"), -0.001);
    EXPECT_EQ(c.module->getInt("trigger/historylength"), 100000);
    // These are public modules and are stopped and waited for here. The server, declared first,
    // outlives them all.
    c.module->stop();
    test::waitUntilStopped(*c.module);
    EXPECT_TRUE(c.module->isStopped());
  }
}

}  // namespace
}  // namespace quelmar

// The recorder's period step on input trees built here: which samples a segment holds,
// when an event is ready, retrigger, history limits, grids and continuous recording.
// Time base 1 us per tick, so delay -0.001 s is -1000 ticks, duration 0.01 s is 10000
// ticks and half the 0.1 s margin is 50000 ticks. The ramp's value is its sample index.
#include "RecorderRecording.h"

#include "ChunkNameGenerator.h"
#include "LogCapture.h"
#include "QMClientException.h"
#include "TestSupport.h"
#include "TriggerSettings.h"
#include "ValueNodes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace quelmar {
namespace {

using impl::RecorderPeriodContext;
using impl::RecorderRecording;
using test::LogCapture;

// One microsecond per tick, the figure behind every tick count in this file.
constexpr double kTimeBase = 1e-6;
// Timestamp of ramp sample 0. Sample k sits at kT0 + kSpacing·k.
constexpr uint64_t kT0 = 1000000;
constexpr uint64_t kSpacing = 100;
// With 100 ticks spacing, the ramp's last sample is at kT0 + 199900.
constexpr std::size_t kRampLength = 2000;
constexpr const char* kSegmentPath = "/dev1/demods/0/sample";

using DoubleNode = qmData<CoreDouble>;

/// Two input chunks as the run loop keeps them; the current one holds the ramp.
std::shared_ptr<DoubleNode> rampNode(std::size_t length = kRampLength, uint64_t spacing = kSpacing) {
  // The chunk count 2 gives the previous and the current chunk. The ramp goes into the back chunk,
  // which is the current one.
  auto node = std::make_shared<DoubleNode>(true);
  node->setChunkCount(2);
  auto& samples = node->chunks().back()->samples;
  for (std::size_t i = 0; i < length; ++i) samples.push_back(CoreDouble{kT0 + spacing * i, static_cast<double>(i)});
  return node;
}

TriggerSettings segmentSettings() {
  TriggerSettings s;
  s.type = 1;
  // Count 1000 keeps the count from ending most tests. Delay and duration give the -1000 and 10000
  // ticks used in the worked bounds.
  s.count = 1000;
  s.delay = -0.001;
  s.duration = 0.01;
  s.gridCols = 512;
  s.gridRows = 1;
  s.gridRepetitions = 1;
  s.gridOperation = 1;
  return s;
}

class RecorderSegmentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rec.inputs[kSegmentPath] = rampNode();
    // The period start is placed on the last sample. By the readiness rule T + delay − 50000 ≤
    // start, every event up to kT0 + 250900 is ready.
    rec.latestTimestamp = kT0 + kSpacing * (kRampLength - 1);
    rec.periodStartTimestamp = rec.latestTimestamp;
  }

  // The context is rebuilt from the fixture fields on each call, so tests change settings between
  // steps. The result becomes true once the count is reached, as
  // CountEndsTheRecordingAndLeavesTheRestQueued shows.
  bool step(double timeBase = kTimeBase) {
    const RecorderPeriodContext context{settings, timeBase, historyLength, awgControl, endless, names};
    return rec.processBufferPeriod(context);
  }
  // Returns null when no result exists for the path, or when it is not a double node.
  std::shared_ptr<DoubleNode> result(const std::string& path = kSegmentPath) {
    auto found = rec.results.find(path);
    if (found == rec.results.end()) return nullptr;
    return std::dynamic_pointer_cast<DoubleNode>(found->second);
  }
  static std::vector<double> values(const DoubleNode::Chunk& chunk) {
    std::vector<double> out;
    for (const auto& s : chunk.samples) out.push_back(s.value);
    return out;
  }
  // Both ends are included: range(490, 591) has 102 values.
  static std::vector<double> range(int first, int last) {
    std::vector<double> out;
    for (int i = first; i <= last; ++i) out.push_back(i);
    return out;
  }

  RecorderRecording rec;
  TriggerSettings settings = segmentSettings();
  int64_t historyLength = 100000;
  bool awgControl = false;
  bool endless = false;
  ChunkNameGenerator names;
};

TEST_F(RecorderSegmentsTest, SegmentHoldsTheDurationAndOneNeighbourEachSide) {
  // Bounds by numpy: ts = T0 + 100 k; start = T + delay = T0 + 49050, end = start + 10000;
  // searchsorted gives samples 491..590 inside, 490 and 591 the neighbours.
  rec.events.push_back(TriggerEvent{kT0 + 50050, 0});
  // False, because one recording is far below the count of 1000.
  EXPECT_FALSE(step());
  auto node = result();
  ASSERT_TRUE(node);
  ASSERT_EQ(node->chunkCount(), 1u);
  const auto& chunk = *node->chunks().back();
  EXPECT_EQ(values(chunk), range(490, 591));
  EXPECT_EQ(chunk.trigger, kT0 + 50050);
  EXPECT_EQ(chunk.header->flags & ChunkHeader::kFlagFinished, ChunkHeader::kFlagFinished);
  EXPECT_EQ(chunk.header->triggernumber, 0u);
  EXPECT_EQ(chunk.header->gridrepetitions, 1u);
  EXPECT_EQ(rec.triggerCount, 1u);
  EXPECT_EQ(rec.historySize, 1u);
  // completedRecordings is read with load(), since it is an atomic counter.
  EXPECT_EQ(rec.completedRecordings.load(), 1u);
  EXPECT_TRUE(rec.events.empty());
}

TEST_F(RecorderSegmentsTest, ZeroDurationKeepsOnlyTheTwoNeighbours) {
  // numpy as above with end = start: samples 490 and 491.
  settings.duration = 0;
  // With end = start = kT0 + 49050 no sample lies inside, so only the neighbours kT0 + 49000 and
  // kT0 + 49100 (samples 490 and 491) remain.
  rec.events.push_back(TriggerEvent{kT0 + 50050, 0});
  step();
  ASSERT_TRUE(result());
  EXPECT_EQ(values(*result()->chunks().back()), range(490, 491));
}

TEST_F(RecorderSegmentsTest, AnEventWaitsUntilItsDataHaveArrived) {
  // Ready when T + delay - halfMargin <= the period's start: T <= start + 1000 + 50000.
  const uint64_t t = kT0 + 100000;
  // One tick early: t − 1000 − 50000 = start + 1, so the event is not ready yet.
  rec.periodStartTimestamp = t - 1000 - 50000 - 1;
  rec.events.push_back(TriggerEvent{t, 0});
  step();
  EXPECT_EQ(rec.events.size(), 1u) << "one tick early";
  EXPECT_EQ(rec.triggerCount, 0u);
  rec.periodStartTimestamp += 1;
  step();
  EXPECT_TRUE(rec.events.empty());
  EXPECT_EQ(rec.triggerCount, 1u);
}

TEST_F(RecorderSegmentsTest, ForcedTriggerBeforeAnyDataIsRecordedAtOnceAndEmpty) {
  // Stamped 1 (no data yet): start and ready test saturate at 0 instead of wrapping.
  rec.inputs[kSegmentPath] = rampNode(0);
  rec.latestTimestamp = 1;
  rec.periodStartTimestamp = 1;
  rec.events.push_back(TriggerEvent{1, 0});
  rec.events.push_back(TriggerEvent{2, 0});
  step();
  EXPECT_TRUE(rec.events.empty()) << "nothing blocks the queue";
  ASSERT_TRUE(result());
  // Without retrigger the two events give two chunks, and both are empty because the input holds
  // no samples.
  ASSERT_EQ(result()->chunkCount(), 2u);
  EXPECT_TRUE(result()->chunks().front()->samples.empty());
  EXPECT_EQ(rec.triggerCount, 2u);
}

TEST_F(RecorderSegmentsTest, RetriggerMergesEventsOfOnePeriodStep) {
  settings.retrigger = true;
  rec.events.push_back(TriggerEvent{kT0 + 50050, 0});
  rec.events.push_back(TriggerEvent{kT0 + 51050, 0});  // 1 ms later
  step();
  ASSERT_TRUE(result());
  ASSERT_EQ(result()->chunkCount(), 1u);
  // The first segment (490..591) extended to the second's end: T2 + delay + duration =
  // T0 + 60050, so samples up to 600 plus the neighbour 601.
  EXPECT_EQ(values(*result()->chunks().back()), range(490, 601));
  // Merged into one chunk, both events still count as triggers, history entries and completed
  // recordings.
  EXPECT_EQ(rec.triggerCount, 2u);
  EXPECT_EQ(rec.historySize, 2u);
  EXPECT_EQ(rec.completedRecordings.load(), 2u);
}

TEST_F(RecorderSegmentsTest, RetriggerAcrossPeriodStepsGivesTwoChunks) {
  settings.retrigger = true;
  rec.events.push_back(TriggerEvent{kT0 + 50050, 0});
  step();
  // The first step rotated the ramp into the previous chunk, so the current chunk is refilled
  // before the second event.
  rec.inputs[kSegmentPath] = rampNode();
  rec.events.push_back(TriggerEvent{kT0 + 51050, 0});
  step();
  ASSERT_TRUE(result());
  EXPECT_EQ(result()->chunkCount(), 2u);
}

TEST_F(RecorderSegmentsTest, HistoryLengthKeepsTheNewest) {
  historyLength = 2;
  const uint64_t times[] = {kT0 + 50050, kT0 + 60050, kT0 + 70050};
  for (uint64_t t : times) rec.events.push_back(TriggerEvent{t, 0});
  step();
  ASSERT_TRUE(result());
  ASSERT_EQ(result()->chunkCount(), 2u);
  // The three chunks made in one step are trimmed to the newest two.
  EXPECT_EQ(result()->chunks().front()->trigger, times[1]) << "the oldest is dropped";
  EXPECT_EQ(result()->chunks().back()->trigger, times[2]);

  // A later period: still the newest two chunks, the node never grows past the limit.
  rec.inputs[kSegmentPath] = rampNode();
  rec.events.push_back(TriggerEvent{kT0 + 80050, 0});
  step();
  ASSERT_EQ(result()->chunkCount(), 2u);
  EXPECT_EQ(result()->chunks().front()->trigger, times[2]);
  EXPECT_EQ(result()->chunks().back()->trigger, kT0 + 80050);
  EXPECT_EQ(rec.historySize, 2u);
}

TEST_F(RecorderSegmentsTest, HistoryLengthZeroRecordsNothing) {
  historyLength = 0;
  rec.events.push_back(TriggerEvent{kT0 + 50050, 0});
  step();
  // The event is taken from the queue but not counted as a trigger.
  EXPECT_TRUE(rec.events.empty());
  EXPECT_EQ(rec.triggerCount, 0u);
}

TEST_F(RecorderSegmentsTest, CountEndsTheRecordingAndLeavesTheRestQueued) {
  settings.count = 2;
  // The events are at kT0 + 50050, 60050 and 70050. The third waits in the queue once two complete
  // the count, and the step returns true.
  for (uint64_t k = 0; k < 3; ++k) rec.events.push_back(TriggerEvent{kT0 + 50050 + 10000 * k, 0});
  EXPECT_TRUE(step());
  EXPECT_EQ(rec.completedRecordings.load(), 2u);
  EXPECT_EQ(rec.events.size(), 1u);
}

TEST_F(RecorderSegmentsTest, InputsRotateEveryPeriod) {
  step();
  auto input = std::dynamic_pointer_cast<DoubleNode>(rec.inputs[kSegmentPath]);
  ASSERT_EQ(input->chunkCount(), 2u);
  // Rotation makes the ramp the previous chunk and leaves an empty current chunk for the next
  // period.
  EXPECT_EQ(input->chunks().front()->samples.size(), kRampLength) << "the current period became the previous";
  EXPECT_TRUE(input->chunks().back()->samples.empty());
}

TEST_F(RecorderSegmentsTest, WithoutADeviceClockEventsWaitAndBuffersStillRotate) {
  rec.events.push_back(TriggerEvent{kT0 + 50050, 0});
  LogCapture log;
  // A time base of 0 counts as no clock. The step logs a message naming the device parameter and
  // returns false.
  EXPECT_FALSE(step(0.0));
  EXPECT_EQ(rec.events.size(), 1u) << "kept for when the device is set";
  EXPECT_EQ(rec.triggerCount, 0u);
  EXPECT_TRUE(log.contains("'trigger/device'")) << log.text();
  auto input = std::dynamic_pointer_cast<DoubleNode>(rec.inputs[kSegmentPath]);
  EXPECT_TRUE(input->chunks().back()->samples.empty()) << "rotated";
  // NaN is treated the same way as 0: the event stays queued.
  step(std::nan(""));
  EXPECT_EQ(rec.events.size(), 1u);
}

TEST_F(RecorderSegmentsTest, ContinuousRecordingGivesOneChunkPerPeriodEvenWithoutADevice) {
  // Type 0 records whole periods: each input path gets one chunk per step, with no events and no
  // clock.
  settings.type = 0;
  rec.inputs["/dev1/auxins/0/sample"] = rampNode(10);
  step(0.0);
  auto input = std::dynamic_pointer_cast<DoubleNode>(rec.inputs[kSegmentPath]);
  // The first step emptied the current chunk, so this single sample is all the second period
  // holds.
  input->chunks().back()->samples.push_back(CoreDouble{5, 1.0});  // the second period's data
  step(0.0);
  for (const char* path : {kSegmentPath, "/dev1/auxins/0/sample"}) {
    SCOPED_TRACE(path);
    auto node = result(path);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->chunkCount(), 2u);
  }
  EXPECT_EQ(result()->chunks().front()->samples.size(), kRampLength);
  EXPECT_EQ(result()->chunks().back()->samples.size(), 1u);
  // Equal pointers, so both nodes share one header object for the period.
  EXPECT_EQ(result()->getLastChunkHeader(), result("/dev1/auxins/0/sample")->getLastChunkHeader())
      << "one header for every node of a period";
  EXPECT_EQ(rec.triggerCount, 0u);
  EXPECT_EQ(rec.inputs[kSegmentPath]->chunkCount(), 2u);
}

class RecorderGridTest : public RecorderSegmentsTest {
 protected:
  void SetUp() override {
    RecorderSegmentsTest::SetUp();
    settings.gridMode = 1;
    settings.gridCols = 10;
    settings.gridRows = 4;
  }
  // Stamps follow the queue's current size. After a step has emptied it, the next event starts
  // again at kT0 + 50000.
  void queue(int events, uint32_t trigger = 0) {
    for (int k = 0; k < events; ++k) {
      rec.events.push_back(TriggerEvent{kT0 + 50000 + 10000 * static_cast<uint64_t>(rec.events.size()), trigger});
    }
  }
};

TEST_F(RecorderGridTest, FourRowsCountTwoCompleteOnTheFifthEvent) {
  settings.count = 2;
  queue(4);
  EXPECT_FALSE(step());
  auto node = result();
  ASSERT_TRUE(node);
  ASSERT_EQ(node->chunkCount(), 1u);
  auto header = node->getLastChunkHeader();
  EXPECT_EQ(header->flags & ChunkHeader::kFlagFinished, 0u) << "rows 0 to 3 filled, not complete yet";
  EXPECT_EQ(header->activerow, 3u);
  EXPECT_EQ(header->gridrows, 4u);
  EXPECT_EQ(header->gridcols, 10u);
  // The column step is the duration over the columns: 10000 / 10 ticks.
  EXPECT_DOUBLE_EQ(header->gridcoldelta, 1000 * kTimeBase);
  EXPECT_DOUBLE_EQ(header->gridcoloffset, -0.001);
  // 4 rows × 10 columns = 40 samples in one grid chunk.
  EXPECT_EQ(node->chunks().back()->samples.size(), 40u);
  EXPECT_EQ(rec.completedRecordings.load(), 0u);

  rec.inputs[kSegmentPath] = rampNode();
  // The queue was emptied by the step, so the fifth event is again stamped kT0 + 50000.
  queue(1);
  EXPECT_FALSE(step());
  ASSERT_EQ(node->chunkCount(), 2u);
  EXPECT_EQ(node->chunks().front()->header->flags & ChunkHeader::kFlagFinished, ChunkHeader::kFlagFinished);
  EXPECT_EQ(node->getLastChunkHeader()->activerow, 0u) << "the fifth event starts the next grid";
  EXPECT_EQ(rec.completedRecordings.load(), 1u);
  EXPECT_EQ(rec.triggerCount, 2u);
}

TEST_F(RecorderGridTest, CountOneFinishesWithoutANewGrid) {
  settings.count = 1;
  settings.gridRows = 2;
  queue(3);
  // Rows 0 and 1 complete the only grid the count allows. The step returns true, and the third
  // event opens no second chunk.
  EXPECT_TRUE(step());
  ASSERT_EQ(result()->chunkCount(), 1u);
  EXPECT_EQ(result()->getLastChunkHeader()->flags & ChunkHeader::kFlagFinished, ChunkHeader::kFlagFinished);
}

TEST_F(RecorderGridTest, AwgControlTakesTheRowFromTheTriggerField) {
  struct Case {
    int32_t rows;
    uint32_t row;
  };
  // The expected rows fit (field >> 18) modulo rows: 3 mod 4 = 3, 3 mod 2 = 1, 3 mod 8 = 3.
  const Case cases[] = {{4, 3}, {2, 1}, {8, 3}};
  awgControl = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    // Clearing the results and the bookkeeping makes each case start a new grid instead of
    // continuing the previous one.
    rec.results.clear();
    rec.bookkeeping.clear();
    settings.gridRows = c.rows;
    queue(1, 3u << 18);  // 786432
    step();
    ASSERT_TRUE(result());
    EXPECT_EQ(result()->getLastChunkHeader()->activerow, c.row);
    rec.inputs[kSegmentPath] = rampNode();
  }
}

TEST_F(RecorderGridTest, ColumnsAtLeastOneTickApart) {
  // Durations shorter than one tick per column, and none at all: the grid still has a
  // step (createDataChunkResampled refuses 0); without a duration the delay places it.
  const double durations[] = {5e-6, 0.0};
  // 5e-6 s over 10 columns would be 0.5 tick per column. Like 0 s, it must give a step of one
  // whole tick (1 µs).
  for (double duration : durations) {
    SCOPED_TRACE(duration);
    rec.results.clear();
    rec.bookkeeping.clear();
    settings.duration = duration;
    queue(1);
    EXPECT_NO_THROW(step());
    ASSERT_TRUE(result());
    auto header = result()->getLastChunkHeader();
    EXPECT_DOUBLE_EQ(header->gridcoldelta, kTimeBase);
    EXPECT_FALSE(std::isnan(header->gridcoloffset));
    if (duration == 0.0) {
      EXPECT_DOUBLE_EQ(header->gridcoloffset, -0.001);
    }
    rec.inputs[kSegmentPath] = rampNode();
  }
}

TEST_F(RecorderGridTest, NearestGridTakesTheRampAtTheColumns) {
  // Samples 1000 ticks apart, as far apart as the columns. Event at T0 + 50000: columns
  // at T0 + 49000 + 1000 c, exactly on samples 49 + c.
  rec.inputs[kSegmentPath] = rampNode(200, 1000);
  settings.gridRows = 1;
  queue(1);
  step();
  ASSERT_TRUE(result());
  EXPECT_EQ(values(*result()->chunks().back()), range(49, 58));
}

// Rows and columns each sit at their parameter cap, but their product is refused by the step
// itself, before any grid is made.
TEST_F(RecorderGridTest, AGridGrownTooLargeWhileRunningIsRefusedBeforeItIsMade) {
  settings.gridRows = 16381;
  settings.gridCols = 8388608;
  queue(1);
  test::expectThrowWith<QMAPIException>(
      [&] { step(); },
      "Grid too large: 16381 rows ('trigger/0/grid/rows') x 8388608 columns ('trigger/0/grid/cols') take "
      "11542758162432 bytes (11.5 TB) per recorded signal");
  EXPECT_FALSE(result() && result()->chunkCount() != 0) << "no grid was made";
}

TEST(RecorderLowpass, DrainsTheTriggersIntoTheLowpassNode) {
  RecorderRecording rec;
  TriggerSettings settings = segmentSettings();
  settings.nodePath = "/dev2/demods/0/sample";
  const std::string lowpass = RecorderRecording::lowpassNodePath(settings);
  // The low-pass path is the device part of the trigger node followed by /trigger/0/lowpass.
  EXPECT_EQ(lowpass, "/dev2/trigger/0/lowpass");
  auto node = std::make_shared<DoubleNode>(true);
  node->setChunkCount(2);
  rec.inputs[lowpass] = node;
  auto trigger = std::make_shared<qmTrigger>(kTimeBase, &settings);
  trigger->lowpassSamples = {{10, 0.5}, {20, 0.25}};
  rec.triggers["/dev2/demods/0/sample"] = trigger;
  ChunkNameGenerator names;
  // Each step moves the trigger's low-pass samples into the current chunk of the low-pass input,
  // which is then rotated with the other inputs.
  rec.processBufferPeriod(RecorderPeriodContext{settings, kTimeBase, 100000, false, false, names});
  EXPECT_TRUE(trigger->lowpassSamples.empty());
  const auto& samples = node->chunks().front()->samples;  // rotated into the previous period
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[1].timestamp, 20u);
  EXPECT_EQ(samples[1].value, 0.25);

  // A node path without a device yields an empty path, so there is no low-pass node to fill.
  settings.nodePath = "/demods/0/sample";
  EXPECT_EQ(RecorderRecording::lowpassNodePath(settings), "") << "no device, no low-pass node";
}

TEST(RecorderTicks, ShiftSaturatesInsteadOfWrapping) {
  // Shifts are clamped to the uint64 range instead of wrapping: 5 − 10 gives 0, and an overflow
  // gives UINT64_MAX.
  EXPECT_EQ(impl::shiftTicks(5, -10), 0u);
  EXPECT_EQ(impl::shiftTicks(5, INT64_MIN), 0u);
  EXPECT_EQ(impl::shiftTicks(UINT64_MAX - 1, 10), UINT64_MAX);
  EXPECT_EQ(impl::shiftTicks(100, -40), 60u);
  // 2^40 × 2^40 = 2^80 does not fit in 64 bits, so the product is held at UINT64_MAX.
  EXPECT_EQ(impl::saturatingProduct(1ull << 40, 1ull << 40), UINT64_MAX);
}

}  // namespace
}  // namespace quelmar

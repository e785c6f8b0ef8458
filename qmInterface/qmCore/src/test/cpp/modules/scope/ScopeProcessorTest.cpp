// The scope processors over the shot assembly: history entries, the order of a
// recording's segments, invalid segments, missing scaling, the average and the trigger
// alignment of the moving-average processor.
#include "ScopeProcessorMovingAverage.h"

#include "LogCapture.h"
#include "ScopeTestRig.h"
#include "ScopeWaveFields.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace quelmar {
namespace scope_processor_test {

using test::LogCapture;
using test::ScopeBlockSpec;
using test::ScopePathRig;

// The rig writes this into settings.mode before createScopeProcessor builds the channel's
// processor; the tests use 0 for the path that passes blocks through and 1 for the averaging path.
constexpr uint32_t kPassThroughMode = 0;
constexpr uint32_t kAverageMode = 1;

/// A one-block float segment of four samples of value v.
ScopeBlockSpec constantSegment(float v, uint32_t segment = 0, uint32_t segments = 1, uint64_t timestamp = 1000) {
  // scopeBlock stores any format whose low two bits are neither 0 nor 1 as floats, so format 2
  // puts the four values in wavefloat; with the default single enabled channel they make one block
  // of four samples per channel.
  ScopeBlockSpec spec;
  spec.format = 2;
  spec.samples = {v, v, v, v};
  spec.segment = segment;
  spec.segments = segments;
  spec.timestamp = timestamp;
  return spec;
}

TEST(ScopeProcessor, HistoryLengthKeepsTheNewestEntries) {
  struct Case {
    uint64_t historyLength;
    std::size_t entries;
    uint64_t oldest;  // creation time of the oldest entry kept
  };
  // Four one-segment recordings at ticks 1000 to 4000: a length of 3 drops the first, so the
  // oldest kept was made at 2000, while lengths 1 and 0 leave all four entries with the oldest at
  // 1000.
  const Case cases[] = {{3, 3, 2000}, {1, 4, 1000}, {0, 4, 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.historyLength);
    ScopePathRig rig(kPassThroughMode, c.historyLength);
    // Each spec is a whole recording, since it is segment 0 of 1 and carries the block marker by
    // default.
    for (uint64_t ts : {1000, 2000, 3000, 4000}) EXPECT_TRUE(rig.take(constantSegment(1.0f, 0, 1, ts)));
    ASSERT_EQ(rig.node->chunkCount(), c.entries);
    EXPECT_EQ(rig.node->getChunkHeader(0)->createdtimestamp, c.oldest);
    EXPECT_TRUE(rig.lastFinished());
    // records() counts every recording taken, whatever the history limit leaves in the node.
    EXPECT_EQ(rig.channel.processor->records(), 4);
  }
}

TEST(ScopeProcessor, ALostSegmentIsLoggedAndFlagged) {
  LogCapture log;
  ScopePathRig rig(kAverageMode);
  // With weight 0 the output is the newest recording unchanged, so the buffer below holds the raw
  // samples of each segment.
  rig.settings.averagerWeight = 0;
  rig.take(constantSegment(1.0f, 0, 3));
  EXPECT_FALSE(rig.lastFinished());
  // Segment 2 arrives where segment 1 was expected; each segment fills its own four-float region
  // at segment × 4 of the entry's buffer.
  rig.take(constantSegment(3.0f, 2, 3));
  EXPECT_EQ(log.count("Segments lost: received segment 2, expected 1"), 1u) << log.text();
  EXPECT_EQ(rig.lastWave().flags & kScopeFlagOutOfOrder, kScopeFlagOutOfOrder);
  EXPECT_TRUE(rig.lastFinished()) << "the recording ends with its last segment";
  EXPECT_EQ(rig.channel.processor->records(), 1);
  // Segment 1's region stays as the entry was made.
  EXPECT_EQ(rig.floats(0, 12), (std::vector<float>{1, 1, 1, 1, 0, 0, 0, 0, 3, 3, 3, 3}));
}

TEST(ScopeProcessor, ASegmentBeyondTheRecordingSkipsUntilItsStart) {
  LogCapture log;
  ScopePathRig rig(kAverageMode);
  // Segment 5 lies past a recording of 4 segments, so the assembly warns once and then drops
  // blocks until a segment 0 begins a new recording.
  rig.take(constantSegment(1.0f, 5, 4));
  EXPECT_EQ(log.count("Scope segment number higher than configured segments - skipping until next record. Using "
                      "API level larger than 4 may resolve this issue."),
            1u)
      << log.text();
  const std::size_t linesBefore = log.lines().size();
  rig.take(constantSegment(1.0f, 1, 4));
  rig.take(constantSegment(1.0f, 2, 4));
  EXPECT_EQ(log.lines().size(), linesBefore) << "skipped silently: " << log.text();
  EXPECT_EQ(rig.node->chunkCount(), 0u);
  rig.take(constantSegment(1.0f, 0, 4));
  EXPECT_EQ(rig.node->chunkCount(), 1u);
  // The recording started cleanly at segment 0 carries no out-of-order flag, although blocks
  // before it were dropped.
  EXPECT_EQ(rig.lastWave().flags & kScopeFlagOutOfOrder, 0);
}

TEST(ScopeProcessor, InvalidSegmentWarningsAreThrottled) {
  LogCapture log;
  ScopePathRig rig(kAverageMode);
  const int64_t secondsNs = 1000000000;
  for (int64_t at : {0, 1, 6}) {
    // The throttle reads the rig's clock, so these calls place the three warnings at 0, 1 and 6
    // seconds past kStart.
    rig.clock->setTimeForTest(ScopePathRig::kStart + at * secondsNs);
    ScopeBlockSpec bad = constantSegment(1.0f);
    // flags = 2 is the only difference from a valid segment, and it alone makes the assembly
    // reject the block.
    bad.flags = 2;
    rig.take(bad);
  }
  EXPECT_EQ(log.count("Invalid scope segment - skipping"), 2u) << log.text();
  EXPECT_EQ(log.count("Invalid scope segment - skipping (+1 similar)"), 1u) << log.text();
  EXPECT_EQ(rig.settings.error, 2);
  EXPECT_TRUE(rig.settings.errorChanged);
  EXPECT_EQ(rig.node->chunkCount(), 0u);
}

TEST(ScopeProcessor, MissingScalingComesFromTheExternalScaling) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    uint8_t format;
    float expected;  // scaling of the channel without one
  };
  // The expected values are the external scaling 2.0 divided by the integer range: 2.0 / 32768 for
  // int16 and 2.0 / 2^31 for int32, while float data takes 2.0 itself.
  const Case cases[] = {{"int16", 0, 6.103515625e-05f}, {"int32", 1, 9.313225746154785e-10f}, {"float", 2, 2.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopeBlockSpec spec;
    spec.format = c.format;
    spec.enable = {1, 1, 0, 0};
    // Channel 0 has its own scaling of 0.5 and channel 1 has none; the eight samples split into
    // four per channel, laid out channel after channel.
    spec.scaling = {0.5f, nan, nan, nan};
    spec.samples = {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000};

    ScopePathRig averaged(kAverageMode);
    averaged.settings.externalScaling = 2.0;
    averaged.settings.averagerWeight = 0;
    averaged.take(spec);
    // Channel 0 gives 1000 × 0.5 = 500 from its own scaling, and channel 1 gives 1000 times the
    // derived scaling.
    EXPECT_EQ(averaged.floats(0, 4), std::vector<float>(4, 500.0f));
    EXPECT_EQ(averaged.floats(1, 4), std::vector<float>(4, 1000.0f * c.expected));
    EXPECT_EQ(averaged.lastWave().channelscaling[1], 1.0f) << "the output is calibrated";

    // A pass-through segment in two blocks gets the scaling with its first block.
    ScopePathRig passed(kPassThroughMode);
    passed.settings.externalScaling = 2.0;
    ScopeBlockSpec first = spec;
    first.marker = false;
    first.samples = {1000, 1000, 1000, 1000};
    // count 2 makes the four values two samples for each of the two channels, and marker false
    // leaves the segment open for a further block.
    first.count = 2;
    passed.take(first);
    EXPECT_EQ(passed.lastWave().channelscaling[0], 0.5f);
    EXPECT_EQ(passed.lastWave().channelscaling[1], c.expected);
    EXPECT_TRUE(std::isnan(passed.lastWave().channelscaling[2])) << "channels that are off keep none";
  }
}

TEST(ScopeProcessor, RecordingsAreAveragedWithTheWeight) {
  struct Case {
    int64_t weight;
    float expected;  // a recording of 1.0 after one of 0.0
    uint8_t math;
  };
  // With 0.0 then 1.0 the output equals 2 / (weight + 1): 2/4 = 0.5 for weight 3 and 2/11 =
  // 0.18181819 for weight 10; weights 1 and 0 give the newest recording, and channelmath is 1 only
  // where recordings were mixed.
  const Case cases[] = {{3, 0.5f, 1}, {10, 0.18181819f, 1}, {1, 1.0f, 0}, {0, 1.0f, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.weight);
    ScopePathRig rig(kAverageMode);
    rig.settings.averagerWeight = c.weight;
    rig.take(constantSegment(0.0f));
    rig.take(constantSegment(1.0f));
    // Each recording makes its own entry, and the second holds the average.
    EXPECT_EQ(rig.node->chunkCount(), 2u);
    EXPECT_EQ(rig.floats(0, 4), std::vector<float>(4, c.expected));
    EXPECT_EQ(rig.lastWave().channelmath[0], c.math);
    EXPECT_EQ(rig.channel.processor->records(), 2);
  }
}

TEST(ScopeProcessor, AveragerRestartStartsTheAverageAgain) {
  ScopePathRig rig(kAverageMode);
  rig.settings.averagerWeight = 3;
  rig.take(constantSegment(0.0f));
  // Set between the recordings, so the second output is the raw 1.0 instead of the 0.5 that weight
  // 3 gives.
  rig.settings.averagerRestart = true;
  rig.take(constantSegment(1.0f));
  EXPECT_EQ(rig.floats(0, 4), std::vector<float>(4, 1.0f));
}

TEST(ScopeProcessor, LastReplaceKeepsOneEntry) {
  ScopePathRig rig(kAverageMode);
  // Every recording overwrites the one entry, so it ends with the values of the third.
  rig.settings.lastReplace = true;
  rig.settings.averagerWeight = 0;
  for (float v : {1.0f, 2.0f, 3.0f}) rig.take(constantSegment(v));
  EXPECT_EQ(rig.node->chunkCount(), 1u);
  EXPECT_TRUE(rig.lastFinished());
  EXPECT_EQ(rig.floats(0, 4), std::vector<float>(4, 3.0f));
}

TEST(ScopeProcessor, ALostFirstSegmentLeavesAGapInTheAverage) {
  LogCapture log;
  ScopePathRig rig(kAverageMode);
  rig.settings.averagerWeight = 3;
  rig.take(constantSegment(2.0f, 1, 2));  // segment 0 of the first recording was lost
  EXPECT_EQ(log.count("Averager: data continuity violation, filling missing data with NaNs"), 1u) << log.text();
  // The region of the lost segment 0 reads as zeros in the output, next to segment 1's 2.0.
  EXPECT_EQ(rig.floats(0, 8), (std::vector<float>{0, 0, 0, 0, 2, 2, 2, 2}));
  rig.take(constantSegment(4.0f, 0, 2));
  rig.take(constantSegment(4.0f, 1, 2));
  // With weight 3 the factor is 2/(3+1) = 0.5, so segment 1's region goes from 2 to 2 + 0.5 × (4 −
  // 2) = 3, while the region left empty by the first recording takes 4 unchanged.
  EXPECT_EQ(rig.floats(0, 8), (std::vector<float>{4, 4, 4, 4, 3, 3, 3, 3})) << "the gap takes the next value as is";
}

TEST(ScopeProcessor, TriggerAlignmentFraction) {
  struct Case {
    uint64_t offset;  // trigger after the first sample, ticks
    float fraction;
    int64_t shift;
  };
  // A sample period of 1000 ticks.
  const Case cases[] = {{0, 0.0f, 0}, {250, 0.25f, 250}, {750, -0.25f, -250}, {500, 0.5f, 500}, {1250, 0.25f, 250}};
  // The offset is reduced by whole periods and kept within half a period of a sample: 1250 acts as
  // 250, 750 is closer to the next sample and becomes −0.25, and exactly half stays +0.5; the
  // shift is the fraction times the 1000-tick period.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    const impl::TriggerAlignment a = impl::triggerAlignment(5000 + c.offset, 5000, 1000);
    EXPECT_FLOAT_EQ(a.fraction, c.fraction);
    EXPECT_EQ(a.shift, c.shift);
  }
  EXPECT_EQ(impl::triggerAlignment(7, 5, 0).fraction, 0.0f) << "no period, no alignment";
}

TEST(ScopeProcessor, AveragedRecordingsAreResampledAtTheTrigger) {
  struct Case {
    const char* name;
    uint64_t triggerOffset;  // ticks after the first sample; the period is 1000 ticks
    std::vector<float> expected;
    int64_t shift;  // of the output's timestamps, ticks
  };
  // The samples rise by 4 per period, so a quarter-period shift moves each value by 1; the last
  // value of the late case and the first of the early case come from extending the end intervals.
  const Case cases[] = {{"a quarter late", 250, {1, 5, 9}, 250},
                        {"a quarter early", 750, {-1, 3, 7}, -250},
                        {"on a sample", 0, {0, 4, 8}, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopePathRig rig(kAverageMode);
    rig.settings.averagerWeight = 3;
    ScopeBlockSpec spec;
    spec.format = 2;
    // total 3 makes the segment exactly these three samples, so one block completes the recording.
    spec.total = 3;
    spec.samples = {0, 4, 8};
    qmScopeWave wave = test::scopeBlock(spec);
    // Only the trigger moves, and the first sample keeps the block's timestamp, so the output's
    // shift against it is the alignment shift.
    wave.triggertimestamp = wave.firstsampletimestamp + c.triggerOffset;
    rig.take(wave);
    EXPECT_EQ(rig.floats(0, 3), c.expected);
    EXPECT_EQ(static_cast<int64_t>(rig.lastWave().firstsampletimestamp - wave.firstsampletimestamp), c.shift);
  }
}

}  // namespace scope_processor_test
}  // namespace quelmar

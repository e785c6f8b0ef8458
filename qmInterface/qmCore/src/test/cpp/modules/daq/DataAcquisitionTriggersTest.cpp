// The arithmetic of the trigger and segment step: frame spans, grid steps and offsets,
// ready events, the per-period limit, the load factor, the timestamp ring and value rows.
#include "DataAcquisitionTriggers.h"

#include "LogCapture.h"
#include "TriggerSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace quelmar {
namespace impl {
namespace {

using test::LogCapture;

TriggerSettings triggerSettingsOf(double duration, int32_t cols, int32_t mode = 4, double delay = -0.001) {
  TriggerSettings s;
  s.duration = duration;
  s.gridCols = cols;
  s.gridMode = mode;
  s.delay = delay;
  return s;
}

TEST(DataAcquisitionFrameSpan, ContinuousSpansInTicks) {
  // 0.01 s over 512 columns at 60 MHz: 1171.875 + 0.5 ticks per column, 1172 x 512 = 600064.
  // With overlapping spectra and a 0.2 s buffer: 0.2 / (1172 / 60e6) + 0.5 = 10239.4, 1172 x 10239.
  const double tb = 1.0 / 60e6;
  EXPECT_EQ(continuousFrameSpan(triggerSettingsOf(0.01, 512), tb, false, 0.2), 600064u);
  EXPECT_EQ(continuousFrameSpan(triggerSettingsOf(0.01, 512), tb, true, 0.2), 12000108u);
  // A duration of 0 still advances the frame clock.
  EXPECT_GE(continuousFrameSpan(triggerSettingsOf(0.0, 512), tb, false, 0.2), 1u);
  EXPECT_GE(continuousFrameSpan(triggerSettingsOf(0.0, 512), tb, true, 0.2), 1u);
}

TEST(DataAcquisitionGridStep, ExactModeStepsByTheMeasuredSpacing) {
  // 1000 ticks at 60 MHz over 1000 columns: the fitted duration 1000 x 1000 / 60e6 would
  // truncate to 999 ticks per column.
  const double tb = 1.0 / 60e6;
  const TriggerSettings exact = triggerSettingsOf(1000.0 * 1000.0 * tb, 1000, 4);
  EXPECT_EQ(segmentGridStep(exact, tb, true, 1000), 1000u);
  // A duration cut afterwards (by the buffer capacity, say) does not move the columns off the samples.
  EXPECT_EQ(segmentGridStep(triggerSettingsOf(0.0123, 1000, 4), tb, true, 1000), 1000u);
  EXPECT_EQ(segmentGridStep(triggerSettingsOf(0.0123, 1000, 4), tb, false, 0), 738u) << "spacing not yet known";
  const TriggerSettings linear = triggerSettingsOf(0.01, 512, 2);
  EXPECT_EQ(segmentGridStep(linear, tb, true, 1000), 1171u) << "other modes divide the duration";
  EXPECT_EQ(segmentGridStep(triggerSettingsOf(0.0, 512, 2), tb, false, 0), 1u) << "at least one tick";
  EXPECT_EQ(segmentGridStep(triggerSettingsOf(0.01, 512, 2), 0.0, false, 0), 1u) << "no clock, still one tick";
}

TEST(DataAcquisitionGridStep, DelayInColumnsAndOffset) {
  const TriggerSettings s = triggerSettingsOf(0.01, 512, 4, -0.001);
  const double columns = delayInColumns(s);
  EXPECT_NEAR(columns, -51.2, 1e-12);
  EXPECT_EQ(segmentOffset(4, columns, 1171), -51 * 1171) << "exact mode rounds to whole columns";
  EXPECT_EQ(segmentOffset(1, columns, 1171), static_cast<int64_t>(1171 * -51.2)) << "nearest mode truncates";
  EXPECT_EQ(segmentOffset(4, -51.5, 10), -520) << "half away from zero";
  EXPECT_EQ(segmentOffset(4, 51.5, 10), 520);
  EXPECT_EQ(delayInColumns(triggerSettingsOf(0.0, 512)), 0.0);
  EXPECT_EQ(segmentOffset(2, std::numeric_limits<double>::infinity(), 10), 0);
}

TEST(DataAcquisitionReadyEvents, SaturatingTest) {
  // Delay -1000 ticks, half margin 50: an event is ready when t - 1050 <= 5000.
  const TriggerEventQueue queue = {{10, 0}, {6050, 0}, {6051, 0}, {20, 0}};
  EXPECT_EQ(countReadyEvents(queue, -1000, 50, 5000), 2u) << "counting stops at the first event not ready";
  // An event early in the device's time is ready at once instead of wrapping around.
  EXPECT_EQ(countReadyEvents(TriggerEventQueue{{1, 0}}, -1000, 50, 0), 1u);
  EXPECT_EQ(countReadyEvents(TriggerEventQueue{{std::numeric_limits<uint64_t>::max(), 0}}, 1000, 0, 5), 0u);
  EXPECT_EQ(countReadyEvents(TriggerEventQueue{}, 0, 0, 5), 0u);
}

TEST(DataAcquisitionHeldEvents, AFrameIsHeldWhenItEndsWithinTheData) {
  // Frames begin 100 ticks before their event and last 1000: held when t + 900 <= 5000.
  const TriggerEventQueue queue = {{3000, 0}, {4100, 0}, {4101, 0}, {20, 0}};
  EXPECT_EQ(countHeldEvents(queue, -100, 1000, 5000), 2u) << "counting stops at the first frame not held";
  EXPECT_EQ(countHeldEvents(queue, -100, 1000, 0), 0u);
  // Near either end of the tick range the frame saturates instead of wrapping.
  EXPECT_EQ(countHeldEvents(TriggerEventQueue{{10, 0}}, -1000, 5, 5), 1u);
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  EXPECT_EQ(countHeldEvents(TriggerEventQueue{{kMax - 10, 0}}, 0, 1000, kMax - 1), 0u);
  EXPECT_EQ(countHeldEvents(TriggerEventQueue{{kMax - 10, 0}}, 0, 1000, kMax), 1u);
  EXPECT_EQ(countHeldEvents(TriggerEventQueue{}, 0, 0, 5), 0u);
}

TEST(DataAcquisitionStepLimit, RowsHistoryRepetitionsAndLoad) {
  EXPECT_EQ(segmentsPerStepLimit(1, 100000, 1, 1.0), 100000u);
  EXPECT_EQ(segmentsPerStepLimit(1, 2, 1, 1.0), 5u) << "at least 5";
  EXPECT_EQ(segmentsPerStepLimit(0, 0, 0, 1.0), 5u);
  EXPECT_EQ(segmentsPerStepLimit(4, 100, 3, 0.25), 300u);
  EXPECT_EQ(segmentsPerStepLimit(16381, 1000000, 4294967295u, 1.0), std::numeric_limits<uint64_t>::max());
}

TEST(DataAcquisitionStepLimit, LoadFactor) {
  EXPECT_DOUBLE_EQ(nextLoadFactor(1.0, 200000000), 0.25) << "200 ms quarters it";
  EXPECT_DOUBLE_EQ(nextLoadFactor(0.5, 10000000), 0.55);
  EXPECT_DOUBLE_EQ(nextLoadFactor(0.95, 10000000), 1.0);
  EXPECT_DOUBLE_EQ(nextLoadFactor(0.5, 60000000), 0.5) << "between 50 and 101 ms it stays";
  EXPECT_DOUBLE_EQ(nextLoadFactor(0.002, 100000000000), 0.001);
}

struct DaqRingCase {
  const char* name;
  std::vector<uint64_t> ring;
  uint64_t position;
  int64_t bufferCount;
  std::vector<uint64_t> expected;
  uint64_t expectedPosition;
};

// a = 10 (newest), b = 20, c = 30; from position 1 the ring reads b, c, a, oldest first.
const DaqRingCase kRingCases[] = {
    {"4 to 2 buffers keeps the newest", {10, 20, 30}, 1, 2, {10}, 0},
    {"4 to 3 buffers keeps the two newest in order", {10, 20, 30}, 1, 3, {30, 10}, 0},
    {"2 to 4 buffers appends ones", {10}, 0, 4, {10, 1, 1}, 0},
    {"growing keeps the position", {10, 20}, 1, 5, {10, 20, 1, 1}, 1},
    {"same size changes nothing", {10, 20}, 1, 3, {10, 20}, 1},
};

TEST(DataAcquisitionRing, ApplyBufferCount) {
  for (const auto& c : kRingCases) {
    SCOPED_TRACE(c.name);
    std::vector<uint64_t> ring = c.ring;
    uint64_t position = c.position;
    resizeTimestampRing(ring, position, c.bufferCount);
    EXPECT_EQ(ring, c.expected);
    EXPECT_EQ(position, c.expectedPosition);
  }
}

TEST(DataAcquisitionRows, SignalRowOf) {
  const std::vector<uint64_t> list = {1, 0, 104};
  EXPECT_EQ(signalRowOf(list, 1), 0u);
  EXPECT_EQ(signalRowOf(list, 104), 2u);
  LogCapture log;
  EXPECT_EQ(signalRowOf(list, 7), 0u);
  EXPECT_EQ(signalRowOf({}, 0), 0u);
  EXPECT_EQ(log.count("Unknown signal index, using first registered signal."), 2u) << log.text();
}

TEST(DataAcquisitionTicks, ShiftSaturates) {
  EXPECT_EQ(shiftedTicks(5, -10), 0u);
  EXPECT_EQ(shiftedTicks(std::numeric_limits<uint64_t>::max() - 1, 10), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(shiftedTicks(100, std::numeric_limits<int64_t>::min()), 0u);
  EXPECT_EQ(shiftedTicks(100, -40), 60u);
  EXPECT_EQ(saturatingTicksProduct(1ull << 40, 1ull << 40), std::numeric_limits<uint64_t>::max());
}

}  // namespace
}  // namespace impl
}  // namespace quelmar

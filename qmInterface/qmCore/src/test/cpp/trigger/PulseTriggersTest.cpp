// The pulse kind and the two tracking kinds, which measure from a filtered baseline.
#include "qmPulseTrigger.h"
#include "qmTrackingEdgeTrigger.h"
#include "qmTrackingPulseTrigger.h"
#include "SampleRecords.h"
#include "TriggerSettings.h"
#include "TriggerTestEvents.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace quelmar {
namespace {

using test::DemodFields;

constexpr double kMicrosecond = 1e-6;  // seconds per tick in these tests

std::vector<DemodFields> demodX(const std::vector<std::pair<uint64_t, double>>& points) {
  std::vector<DemodFields> samples;
  for (const auto& p : points) {
    DemodFields f;
    f.timestamp = p.first;
    f.x = p.second;
    f.trigger = static_cast<uint32_t>(p.first);
    samples.push_back(f);
  }
  return samples;
}

void setPulseEdge(TriggerSettings& s, int64_t edge, double hysteresis) {
  s.edge = edge;
  s.hysteresis = hysteresis;
  s.risingHysteresis = (edge & 1) != 0 ? -hysteresis : 0.0;
  s.fallingHysteresis = (edge & 2) != 0 ? hysteresis : 0.0;
}

TEST(PulseTrigger, WidthsAndSides) {
  struct Case {
    const char* name;
    int64_t edge;
    double pulseMin, pulseMax;
    std::vector<std::pair<uint64_t, double>> points;
    std::vector<uint64_t> times;
  };
  const Case cases[] = {
      {"positive pulse of 0.5 ms: event at the interpolated end crossing", 1, 0, 0.001,
       {{0, -1}, {100, 1}, {200, 1}, {600, -1}}, {400}},
      {"1.1 ms is too long", 1, 0, 0.001, {{0, -1}, {100, 1}, {200, 1}, {1200, -1}}, {}},
      {"a width equal to pulseMax fires", 1, 0, 0.001, {{0, -1}, {100, 1}, {200, 1}, {1100, -1}}, {650}},
      {"a width equal to pulseMin does not", 1, 0.0005, 0.001, {{0, -1}, {100, 1}, {200, 1}, {600, -1}}, {}},
      {"one tick above pulseMin does", 1, 0.0005, 0.001, {{0, -1}, {100, 1}, {200, 1}, {601, -1}}, {400}},
      // The first element above the level starts a pulse; a long stay keeps it from counting.
      {"rising only: a negative pulse never fires", 1, 0, 0.001,
       {{0, 1}, {5000, 1}, {5100, -1}, {5200, -1}, {5600, 1}}, {}},
      {"falling only: a positive pulse never fires", 2, 0, 0.001,
       {{0, -1}, {5000, -1}, {5100, 1}, {5200, 1}, {5600, -1}}, {}},
      {"falling only: a negative pulse fires", 2, 0, 0.001,
       {{0, 1}, {5000, 1}, {5100, -1}, {5200, -1}, {5600, 1}}, {5400}},
      {"the first element above the level starts a pulse", 1, 0, 0.001, {{5000, 1}, {5100, 1}, {5200, -1}}, {5150}},
      {"arming below starts none: the first negative pulse is measured from tick 0", 2, 0, 0.001,
       {{5000, -1}, {5100, 1}, {5200, -1}, {5300, 1}}, {5250}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TriggerSettings settings;
    setPulseEdge(settings, c.edge, 0);
    settings.pulseMin = c.pulseMin;
    settings.pulseMax = c.pulseMax;
    settings.endless = true;
    settings.signalIndex = 0;
    qmPulseTrigger<qmDemodSample> trigger(kMicrosecond, &settings);
    TriggerEventQueue queue;
    trigger.process(test::demodEvent(demodX(c.points))->event(), queue, 0, 0);
    std::vector<uint64_t> times;
    for (const auto& e : queue) times.push_back(e.timestamp);
    EXPECT_EQ(times, c.times);
    // The event carries the trigger field of the element that ended the pulse.
    for (const auto& e : queue) EXPECT_EQ(e.trigger, static_cast<uint32_t>(c.points.back().first));
  }
}

TEST(PulseTrigger, WidthLimitsCompareInTicks) {
  // At 210 MHz, 63000 ticks are 0.0003 s, but 63000 x (1 / 210e6) is
  // 0.00030000000000000003 in doubles: a width equal to the limit must still count as
  // equal, so pulseMax includes it and pulseMin excludes it.
  struct Case {
    double pulseMin, pulseMax;
    std::size_t fired;
  };
  const Case cases[] = {{0, 0.0003, 1}, {0.0003, 0.001, 0}, {0, 3e-7 * 1000, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pulseMin);
    SCOPED_TRACE(c.pulseMax);
    TriggerSettings settings;
    setPulseEdge(settings, 1, 0);
    settings.pulseMin = c.pulseMin;
    settings.pulseMax = c.pulseMax;
    settings.signalIndex = 0;
    qmPulseTrigger<qmDemodSample> trigger(1.0 / 210e6, &settings);
    TriggerEventQueue queue;
    trigger.process(test::demodEvent(demodX({{0, -1}, {21000, 1}, {84000, -1}}))->event(), queue, 10, 0);
    ASSERT_EQ(queue.size(), c.fired);
    if (c.fired != 0) {
      EXPECT_EQ(queue.front().timestamp, 52500u);
    }
  }
}

TEST(PulseTrigger, DipInsideTheHysteresisEndsThePulseWithoutStartingAnother) {
  // Rising with hysteresis 0.5: -0.3 ends the positive pulse begun at tick 100 but does
  // not flip the state, so the next dip is measured from tick 100 again.
  TriggerSettings settings;
  setPulseEdge(settings, 1, 0.5);
  settings.pulseMin = 0;
  settings.pulseMax = 0.00025;
  settings.signalIndex = 0;
  settings.gridMode = 4;
  qmPulseTrigger<qmDemodSample> trigger(kMicrosecond, &settings);
  TriggerEventQueue queue;
  trigger.process(test::demodEvent(demodX({{0, -1}, {100, 1}, {200, -0.3}, {300, 1}, {400, -1}}))->event(), queue,
                  10, 0);
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue.front().timestamp, 200u);  // width 100 fits; width 300 at tick 400 does not
  EXPECT_EQ(trigger.crossing.pulseStart, 400u);
}

TEST(PulseTrigger, AuxInputInstanceCarriesNoTriggerBits) {
  TriggerSettings settings;
  setPulseEdge(settings, 1, 0);
  settings.pulseMax = 1;
  settings.signalIndex = 6;
  qmPulseTrigger<qmAuxInSample> trigger(kMicrosecond, &settings);
  std::vector<DemodFields> samples;
  for (const auto& p : std::vector<std::pair<uint64_t, double>>{{0, -1}, {100, 1}, {200, 1}, {600, -1}}) {
    DemodFields f;
    f.timestamp = p.first;
    f.auxin0 = p.second;
    samples.push_back(f);
  }
  TriggerEventQueue queue;
  trigger.process(test::auxInEvent(samples)->event(), queue, 10, 0);
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue.front().timestamp, 400u);
  EXPECT_EQ(queue.front().trigger, 0u);
}

TEST(TrackingEdgeTrigger, WithoutFilterTheBaselineIsTheValue) {
  // v = -level for every element: no crossing until the level changes sign.
  TriggerSettings settings;
  setPulseEdge(settings, 1, 0);
  settings.level = 1;
  settings.signalIndex = 0;
  settings.gridMode = 4;
  qmTrackingEdgeTrigger<qmDemodSample> trigger(kMicrosecond, &settings);
  TriggerEventQueue queue;
  trigger.process(test::demodEvent(demodX({{10, 5}, {20, -7}, {30, 3}, {40, 100}}))->event(), queue, 10, 0);
  EXPECT_TRUE(queue.empty());
  settings.level = -1;
  trigger.process(test::demodEvent(demodX({{50, 2}}))->event(), queue, 10, 0);
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue.front().timestamp, 50u);
}

/// A baseline of 5 for 600 samples 100 ticks apart, then stepLength samples at 7, then
/// 600 at after. 100 Hz at 1 us per tick gives c = 0.02: the filter is valid from about
/// the 57th sample.
constexpr std::size_t kBaselineSamples = 600;
std::vector<std::pair<uint64_t, double>> baselineWithStep(std::size_t stepLength, double after) {
  std::vector<std::pair<uint64_t, double>> points;
  for (std::size_t k = 0; k < kBaselineSamples; ++k) points.emplace_back(1000 + 100 * k, 5.0);
  for (std::size_t k = 0; k < stepLength; ++k) points.emplace_back(1000 + 100 * (kBaselineSamples + k), 7.0);
  for (std::size_t k = 0; k < 600; ++k) points.emplace_back(1000 + 100 * (kBaselineSamples + stepLength + k), after);
  return points;
}

TEST(TrackingEdgeTrigger, StepAboveTheSettledBaselineFiresAtOnce) {
  TriggerSettings settings;
  setPulseEdge(settings, 1, 0);
  settings.level = 1;
  settings.bandwidth = 100;
  settings.signalIndex = 0;
  settings.gridMode = 4;
  settings.endless = true;
  qmTrackingEdgeTrigger<qmDemodSample> trigger(kMicrosecond, &settings);
  TriggerEventQueue queue;
  trigger.process(test::demodEvent(demodX(baselineWithStep(600, 7.0)))->event(), queue, 10, 0);
  ASSERT_EQ(queue.size(), 1u);  // the baseline catches up and the distance falls back below the level
  EXPECT_EQ(queue.front().timestamp, 1000u + 100u * kBaselineSamples);
  ASSERT_FALSE(trigger.lowpassSamples.empty());
  EXPECT_NEAR(trigger.lowpassSamples.back().second, 7.0, 1e-4) << "the low-pass node gets the baseline";
}

TEST(TrackingPulseTrigger, ShortExcursionAboveTheBaselineFiresAtItsEnd) {
  TriggerSettings settings;
  setPulseEdge(settings, 1, 0);
  settings.level = 1;
  settings.bandwidth = 100;
  settings.signalIndex = 0;
  settings.gridMode = 4;
  settings.pulseMax = 0.001;
  settings.endless = true;
  qmTrackingPulseTrigger<qmDemodSample> trigger(kMicrosecond, &settings);
  TriggerEventQueue queue;
  // Three samples at 7, then back to 5: a pulse of 300 ticks.
  trigger.process(test::demodEvent(demodX(baselineWithStep(3, 5.0)))->event(), queue, 10, 0);
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue.front().timestamp, 1000u + 100u * (kBaselineSamples + 3));
}

TEST(TrackingPulseTrigger, LongExcursionIsNoPulse) {
  TriggerSettings settings;
  setPulseEdge(settings, 1, 0);
  settings.level = 1;
  settings.bandwidth = 100;
  settings.signalIndex = 0;
  settings.pulseMax = 0.0002;
  qmTrackingPulseTrigger<qmDemodSample> trigger(kMicrosecond, &settings);
  TriggerEventQueue queue;
  trigger.process(test::demodEvent(demodX(baselineWithStep(3, 5.0)))->event(), queue, 10, 0);
  EXPECT_TRUE(queue.empty());
}

}  // namespace
}  // namespace quelmar

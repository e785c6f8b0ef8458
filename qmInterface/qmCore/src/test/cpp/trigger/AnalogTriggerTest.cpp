// The edge trigger: crossings with hysteresis, interpolated times, its instances and
// the scope-wave instance.
#include "qmAnalogTrigger.h"
#include "LittleEndianWriter.h"
#include "SampleRecords.h"
#include "TriggerSettings.h"
#include "TriggerTestEvents.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quelmar {
namespace {

using test::DemodFields;
using test::LittleEndianWriter;

// Quiet NaN placed between a below-level and an above-level value to show that a NaN element
// neither fires nor lets the element after it fire.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

/// Values at ticks 1000, 1100, 1200, ...
std::vector<std::pair<uint64_t, double>> atHundreds(const std::vector<double>& values) {
  // Element i gets tick 1000 + 100 i, so {-1, 1} becomes (1000, -1), (1100, 1).
  std::vector<std::pair<uint64_t, double>> records;
  for (std::size_t i = 0; i < values.size(); ++i) records.emplace_back(1000 + 100 * i, values[i]);
  return records;
}

/// 1-based positions of the elements at whose times triggers were queued.
std::vector<std::size_t> firingElements(const TriggerEventQueue& queue) {
  std::vector<std::size_t> positions;
  // Inverts atHundreds by integer division: tick 1100 gives (100 / 100) + 1 = 2, and any tick from
  // 1100 to 1199 also maps to element 2.
  for (const auto& e : queue) positions.push_back((e.timestamp - 1000) / 100 + 1);
  return positions;
}

// Bit 1 of edge selects rising and bit 2 selects falling. The rising band lies below the level and
// the falling band above it, and an unselected edge gets 0. For example, edge 3 with hysteresis
// 0.5 gives -0.5 and 0.5.
void setEdge(TriggerSettings& s, int64_t edge, double hysteresis) {
  s.edge = edge;
  s.hysteresis = hysteresis;
  s.risingHysteresis = (edge & 1) != 0 ? -hysteresis : 0.0;
  s.fallingHysteresis = (edge & 2) != 0 ? hysteresis : 0.0;
}

TEST(AnalogTrigger, CrossingSequences) {
  struct Case {
    const char* name;
    int64_t edge;
    double hysteresis;
    double level;
    std::vector<double> values;
    std::vector<std::size_t> fired;
  };
  // Trace of the first case: level 0, band 0.5. Element 1 (-1) arms and element 2 (1) fires.
  // Element 3 (-0.2) is not below -0.5, so element 4 does not fire. Element 5 (-0.6) re-arms and
  // element 6 fires, giving {2, 6}.
  const Case cases[] = {
      {"rising with hysteresis: small dips do not re-arm", 1, 0.5, 0, {-1, 1, -0.2, 1, -0.6, 1}, {2, 6}},
      {"falling with hysteresis", 2, 0.5, 0, {1, -1, 0.2, -1, 0.6, -1}, {2, 6}},
      {"both edges", 3, 0.5, 0, {-1, 0.3, 0.4, 0.6, -0.2}, {2, 5}},
      {"level shifts the crossing", 1, 0, 2, {1, 3, 1.5, 2.5}, {2, 4}},
      {"an element at the level crosses upwards from below", 1, 0, 0, {-1, 0, 1}, {3}},
      {"an element at the level crosses downwards from above", 2, 0, 0, {1, 0, -1}, {3}},
      {"an element at the level never fires itself", 3, 0, 0, {-1, 0, -1, 0}, {}},
      {"the first element never fires", 3, 0, 0, {5, 6}, {}},
      {"falling edges ignored when rising is selected", 1, 0, 0, {1, -1, 1, -1}, {3}},
      {"no edge selected never fires", 0, 0, 0, {-1, 1, -1, 1}, {}},
      {"NaN neither qualifies nor lets the next qualify", 1, 0, 0, {-1, kNaN, 1, -1, 1}, {5}},
      {"a start inside the hysteresis band waits to arm", 1, 0.5, 0, {-0.2, 1, -0.6, 1}, {4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TriggerSettings settings;
    setEdge(settings, c.edge, c.hysteresis);
    settings.level = c.level;
    // With endless set, the third argument of process is 0 here, and the queue still collects
    // every firing the case lists.
    settings.endless = true;
    qmAnalogTrigger<double> trigger(1e-6, &settings, &settings.bandwidth, false);
    TriggerEventQueue queue;
    trigger.process(test::timedDoublesEvent(atHundreds(c.values))->event(), queue, 0, 0);
    EXPECT_EQ(firingElements(queue), c.fired);
  }
}

TEST(AnalogTrigger, TriggerTimeIsInterpolatedUnlessGridModeIsExact) {
  struct Case {
    const char* name;
    int32_t gridMode;
    int64_t edge;
    std::vector<std::pair<uint64_t, double>> records;
    uint64_t time;
  };
  // Interpolated times solve for the level crossing between the two elements. In the first case,
  // -1 at 1000 and 3 at 1010 cross a quarter of the way: 1000 - trunc(-2.5) = 1002. For -2 to 2
  // over 3 ticks the crossing at 1.5 truncates to 2001. gridMode 4 keeps the later element's time.
  const Case cases[] = {
      {"rising: 1000 - trunc(-1 x 10 / 4)", 0, 1, {{1000, -1}, {1010, 3}}, 1002},
      {"exact grid keeps the element time", 4, 1, {{1000, -1}, {1010, 3}}, 1010},
      {"falling halfway", 1, 2, {{1000, 2}, {1010, -2}}, 1005},
      {"truncated toward the earlier element", 2, 1, {{2000, -2}, {2003, 2}}, 2001},
      {"large ticks", 0, 1, {{1ull << 50, -1}, {(1ull << 50) + 1000000, 1}}, (1ull << 50) + 500000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TriggerSettings settings;
    setEdge(settings, c.edge, 0);
    settings.gridMode = c.gridMode;
    qmAnalogTrigger<double> trigger(1e-6, &settings);
    TriggerEventQueue queue;
    trigger.process(test::timedDoublesEvent(c.records)->event(), queue, 10, 0);
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue.front().timestamp, c.time);
    // lastTriggerTime must hold the same tick that was queued.
    EXPECT_EQ(trigger.lastTriggerTime, c.time);
  }
}

TEST(AnalogTrigger, InterpolationIsFixedAtConstruction) {
  TriggerSettings settings;
  setEdge(settings, 1, 0);
  settings.gridMode = 4;
  qmAnalogTrigger<double> trigger(1e-6, &settings);
  // Changed after construction, so it must have no effect: the trigger read gridMode 4 already and
  // keeps the element time 1010.
  settings.gridMode = 0;
  TriggerEventQueue queue;
  trigger.process(test::timedDoublesEvent({{1000, -1}, {1010, 3}})->event(), queue, 10, 0);
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue.front().timestamp, 1010u);
  EXPECT_FALSE(trigger.interpolate);
}

TEST(AnalogTrigger, SampleInstancesReadTheirValueTimeAndTriggerBits) {
  struct Case {
    const char* name;
    std::unique_ptr<qmTrigger> (*make)(TriggerSettings&);
    std::unique_ptr<test::EventBuilder> (*event)(const std::vector<DemodFields>&);
    int64_t signalIndex;
    std::vector<uint32_t> bits;  // of the two firing elements
  };
  const Case cases[] = {
      {"demodulator x", [](TriggerSettings& s) -> std::unique_ptr<qmTrigger> {
         return std::make_unique<qmAnalogTrigger<qmDemodSample>>(1e-6, &s);
       }, test::demodEvent, 0, {0x20, 0x80}},
      {"demodulator auxin1", [](TriggerSettings& s) -> std::unique_ptr<qmTrigger> {
         return std::make_unique<qmAnalogTrigger<qmDemodSample>>(1e-6, &s);
       }, test::demodEvent, 7, {0x20, 0x80}},
      {"impedance param1", [](TriggerSettings& s) -> std::unique_ptr<qmTrigger> {
         return std::make_unique<qmAnalogTrigger<CoreImpedanceSample>>(1e-6, &s);
       }, test::impedanceEvent, 7, {0x20, 0x80}},
      {"impedance realz", [](TriggerSettings& s) -> std::unique_ptr<qmTrigger> {
         return std::make_unique<qmAnalogTrigger<CoreImpedanceSample>>(1e-6, &s);
       }, test::impedanceEvent, 0, {0x20, 0x80}},
      {"aux-in ch1 carries no trigger bits", [](TriggerSettings& s) -> std::unique_ptr<qmTrigger> {
         return std::make_unique<qmAnalogTrigger<qmAuxInSample>>(1e-6, &s);
       }, test::auxInEvent, 7, {0, 0}},
  };
  // The selected field alternates across the level; every other field stays below it.
  std::vector<DemodFields> samples;
  // Below, at, below, at-and-above the level 0: elements 2 and 4 are the rising crossings.
  const double selected[] = {-1, 1, -1, 1};
  for (std::size_t i = 0; i < 4; ++i) {
    DemodFields f;
    f.timestamp = 1000 + 100 * i;
    // The same value goes into x and auxin1, so either selected index sees the alternating signal.
    f.x = f.auxin1 = selected[i];
    // -5 stays below the level, so reading any wrong field yields no firing and fails the size-2
    // assertion.
    f.y = f.frequency = f.phase = f.auxin0 = -5;
    // Element i carries bit 0x10 shifted by i, so the firing elements 2 and 4 carry 0x20 and 0x80.
    f.trigger = 0x10u << i;
    samples.push_back(f);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TriggerSettings settings;
    setEdge(settings, 1, 0);
    // Exact grid keeps the firing times at the element ticks 1100 and 1300.
    settings.gridMode = 4;
    settings.signalIndex = c.signalIndex;
    auto trigger = c.make(settings);
    TriggerEventQueue queue;
    trigger->process(c.event(samples)->event(), queue, 10, 0);
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue[0].timestamp, 1100u);
    EXPECT_EQ(queue[1].timestamp, 1300u);
    EXPECT_EQ(queue[0].trigger, c.bits[0]);
    EXPECT_EQ(queue[1].trigger, c.bits[1]);
  }
}

TEST(AnalogTrigger, BandwidthIsReadThroughTheSettings) {
  TriggerSettings settings;
  qmAnalogTrigger<double> trigger(1e-6, &settings);
  // The filter holds a pointer into the settings, so later writes to settings.bandwidth reach it
  // without a new trigger.
  EXPECT_EQ(trigger.filter.bandwidth, &settings.bandwidth);
  TriggerEventQueue queue;
  trigger.process(test::timedDoublesEvent({{100, 1}, {200, 2}})->event(), queue, 10, 0);
  EXPECT_EQ(trigger.lowpassSamples.size(), 2u) << "without a filter every value passes";
  // Changing the bandwidth makes the filter settle again, so this call adds nothing to the two
  // values from the first call.
  settings.bandwidth = 100.0;
  trigger.process(test::timedDoublesEvent({{300, 3}, {400, 4}})->event(), queue, 10, 0);
  EXPECT_EQ(trigger.lowpassSamples.size(), 2u) << "a new bandwidth restarts the settling";
  EXPECT_EQ(trigger.filter.lastBandwidth, 100.0);
}

TEST(AnalogTrigger, LowpassSamplesAreDecimatedToTheBandwidth) {
  // 1000 Hz at 2100 ticks of 1/210 MHz: c = 0.02, one low-pass value per 12 samples.
  TriggerSettings settings;
  settings.bandwidth = 1000.0;
  // c = 1000 x 2 x 2100 / 210e6 = 0.02, and floor(0.25 / 0.02) = 12, so outputs are 12 x 2100 =
  // 25200 ticks apart.
  qmAnalogTrigger<double> trigger(1.0 / 210e6, &settings);
  TriggerEventQueue queue;
  std::vector<std::pair<uint64_t, double>> records;
  for (uint64_t k = 0; k < 400; ++k) records.emplace_back(1000000 + 2100 * k, 1.0);
  trigger.process(test::timedDoublesEvent(records)->event(), queue, 10, 0);
  // 400 inputs at decimation 12 leave room for at least 20 outputs after settling.
  ASSERT_GE(trigger.lowpassSamples.size(), 20u);
  for (std::size_t i = 1; i < trigger.lowpassSamples.size(); ++i) {
    EXPECT_EQ(trigger.lowpassSamples[i].first - trigger.lowpassSamples[i - 1].first, 12u * 2100u);
  }
  EXPECT_EQ(trigger.filter.decimation, 12u);
}

/// A scope event: the oldest layout (value type 4) or the four-channel ones (35, 36).
struct ScopeShot {
  // 35 and 36 share the four-channel header, and 36 adds a longer tail. 4 has its own short
  // layout.
  uint32_t valueType = QM_VALUE_SCOPE_WAVE;
  uint64_t timestamp = 1000000;
  double dt = 1e-6;
  // Its low two bits choose the sample encoding in scopeEvent.
  uint8_t sampleformat = 0;
  uint32_t samplecount = 0;
};

LittleEndianWriter scopeHeader(const ScopeShot& s) {
  LittleEndianWriter w;
  if (s.valueType == QM_VALUE_SCOPE_WAVE_OLD) {
    // The oldest layout has no timestamp: dt, flag bytes, padding and the sample count make 24
    // bytes.
    w.f64(s.dt).u8(0).fill(3, 0).u8(0).fill(3, 0).u32(0).u32(s.samplecount);
    return w;
  }
  // Timestamp, then a second tick 10 earlier, then dt.
  w.u64(s.timestamp).u64(s.timestamp - 10).f64(s.dt);
  w.u8(1).u8(0).u8(0).u8(0);  // channel 0 enabled
  w.fill(4, 0).u8(1).u8(0).fill(2, 0).fill(4, 0).fill(4, 0);
  w.f32(1.0f).f32(1.0f).f32(1.0f).f32(1.0f);
  w.u32(0).u32(0).u32(0).u64(s.samplecount);
  w.u8(0).u8(0).u8(0).u8(s.sampleformat).u32(s.samplecount);
  // The extended layout appends four doubles, a u32 and 252 filler bytes that the trigger has to
  // skip.
  if (s.valueType == QM_VALUE_SCOPE_WAVE_EX) {
    w.f64(0).f64(0).f64(0).f64(0).u32(1).fill(252, 0x7F);  // 0x7F bytes would read as samples
  }
  return w;
}

std::unique_ptr<test::EventBuilder> scopeEvent(const ScopeShot& s, const std::vector<int32_t>& samples) {
  LittleEndianWriter w = scopeHeader(s);
  for (int32_t v : samples) {
    // Format 1 writes int32 and 2 writes float32; 0 and 3 write int16. Format 5 has low bits 1, so
    // it writes int32.
    if ((s.sampleformat & 3) == 1) {
      w.i32(v);
    } else if ((s.sampleformat & 3) == 2) {
      w.f32(static_cast<float>(v));
    } else {
      w.i16(static_cast<int16_t>(v));
    }
  }
  return test::eventFrom(s.valueType, w, 1);
}

TEST(AnalogTrigger, ScopeWaveSamplesAndTimes) {
  // dt 1 us at 210 MHz: 210 ticks per sample. The four-channel layouts count from the
  // wave's first sample, timestamp - samplecount x 210; the oldest carries no time.
  struct Case {
    const char* name;
    ScopeShot shot;
    std::vector<int32_t> samples;
    double level;
    std::vector<uint64_t> times;
  };
  // 1000000 - 4 x 210 = 999160, the tick of sample 0; samples 1 and 3 fire at +210 and +630.
  const uint64_t first = 1000000 - 4 * 210;
  const Case cases[] = {
      {"type 4 from zero", {QM_VALUE_SCOPE_WAVE_OLD, 0, 1e-6, 0, 4}, {-100, 100, -100, 100}, 0, {210, 630}},
      {"type 35 int16", {QM_VALUE_SCOPE_WAVE, 1000000, 1e-6, 0, 4}, {-100, 100, -100, 100}, 0,
       {first + 210, first + 630}},
      {"type 36 samples behind the long header", {QM_VALUE_SCOPE_WAVE_EX, 1000000, 1e-6, 0, 4},
       {-100, 100, -100, 100}, 0, {first + 210, first + 630}},
      {"type 36 format 5 holds int32", {QM_VALUE_SCOPE_WAVE_EX, 1000000, 1e-6, 5, 4},
       {-100000, 100000, -100000, 100000}, 50000, {first + 210, first + 630}},
      {"type 35 float", {QM_VALUE_SCOPE_WAVE, 1000000, 1e-6, 2, 4}, {-3, 3, -3, 3}, 0.5, {first + 210, first + 630}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TriggerSettings settings;
    setEdge(settings, 1, 0);
    settings.level = c.level;
    settings.gridMode = 4;
    qmAnalogTrigger<qmScopeWave> trigger(1.0 / 210e6, &settings);
    TriggerEventQueue queue;
    trigger.process(scopeEvent(c.shot, c.samples)->event(), queue, 10, 0);
    std::vector<uint64_t> times;
    for (const auto& e : queue) {
      times.push_back(e.timestamp);
      EXPECT_EQ(e.trigger, 0u);
    }
    EXPECT_EQ(times, c.times);
    // Scope waves add nothing to the low-pass record.
    EXPECT_TRUE(trigger.lowpassSamples.empty());
  }
}

TEST(AnalogTrigger, ScopeWaveStopsWhenTheQueueIsFull) {
  TriggerSettings settings;
  setEdge(settings, 1, 0);
  settings.gridMode = 4;
  qmAnalogTrigger<qmScopeWave> trigger(1.0 / 210e6, &settings);
  TriggerEventQueue queue;
  const ScopeShot shot{QM_VALUE_SCOPE_WAVE_OLD, 0, 1e-6, 0, 6};
  // The wave has three rising crossings (at 210, 630 and 1050); with 1 as the third argument only
  // the first is queued.
  trigger.process(scopeEvent(shot, {-1, 1, -1, 1, -1, 1})->event(), queue, 1, 0);
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue.front().timestamp, 210u);
  // The next wave is looked at again (its times count from zero as well).
  trigger.process(scopeEvent(shot, {-1, 1, -1, 1, -1, 1})->event(), queue, 1, 0);
  // The second wave still queues its first crossing, so the queue reaches 2.
  EXPECT_EQ(queue.size(), 2u);
}

TEST(AnalogTrigger, ScopeWaveCountIsBoundedByTheBytes) {
  for (uint32_t type : {QM_VALUE_SCOPE_WAVE_OLD, QM_VALUE_SCOPE_WAVE, QM_VALUE_SCOPE_WAVE_EX}) {
    SCOPED_TRACE(type);
    TriggerSettings settings;
    setEdge(settings, 1, 0);
    settings.endless = true;
    settings.gridMode = 4;
    qmAnalogTrigger<qmScopeWave> trigger(1.0 / 210e6, &settings);
    TriggerEventQueue queue;
    // Claims 4,000,000 samples; carries 4.
    trigger.process(scopeEvent({type, 1000000000, 1e-6, 0, 4000000}, {-1, 1, -1, 1})->event(), queue, 10, 0);
    EXPECT_EQ(queue.size(), 2u);
    // A header cut short holds no wave.
    auto cut = scopeEvent({type, 1000000, 1e-6, 0, 4}, {});
    // 20 bytes is below even the oldest 24-byte header, so no sample may be read and the queue
    // stays at 2.
    cut->event().dataSize = 20;
    trigger.process(cut->event(), queue, 10, 0);
    EXPECT_EQ(queue.size(), 2u);
  }
}

TEST(AnalogTrigger, ScopeWaveFindLevel) {
  TriggerSettings settings;
  settings.edge = 3;
  settings.type = 1;
  settings.findLevel = true;
  // 1 us per tick and 1 ms per sample: the 0.1 s window ends after sample 100.
  qmAnalogTrigger<qmScopeWave> trigger(1e-6, &settings);
  std::vector<int32_t> samples(102, 10);
  samples[5] = -30;
  TriggerEventQueue queue;
  trigger.process(scopeEvent({QM_VALUE_SCOPE_WAVE_OLD, 0, 1e-3, 0, 102}, samples)->event(), queue, 10, 0);
  EXPECT_TRUE(trigger.levelFound);
  // The expected values match the midpoint of -30 and 10, and a fifth of their 40 span.
  EXPECT_DOUBLE_EQ(trigger.foundLevel, -10.0);
  EXPECT_DOUBLE_EQ(trigger.foundHysteresis, 8.0);
  // While the level is being found, nothing is queued.
  EXPECT_TRUE(queue.empty());
}

TEST(AnalogTrigger, PwaWavesNeverFire) {
  TriggerSettings settings;
  setEdge(settings, 3, 0);
  settings.endless = true;
  // Even with both edges selected and an alternating signal, a PWA trigger queues nothing and
  // keeps no low-pass values.
  qmAnalogTrigger<qmPwaWave> trigger(1e-6, &settings);
  TriggerEventQueue queue;
  trigger.process(test::timedDoublesEvent(atHundreds({-1, 1, -1, 1}))->event(), queue, 10, 0);
  EXPECT_TRUE(queue.empty());
  EXPECT_TRUE(trigger.lowpassSamples.empty());
}

}  // namespace
}  // namespace quelmar

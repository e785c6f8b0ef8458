// Per-point statistics: the completion frame shared by every kind, the NaN and
// timestamp rules, the numbers each kind accumulates (against numpy) and the
// phase tracking across samples and points.
#include "EventStatistics.h"

#include "EventBuilder.h"
#include "LittleEndianWriter.h"
#include "QMException.h"
#include "SampleRecords.h"
#include "TestSupport.h"
#include "ValueRecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace quelmar {
namespace {

using namespace test;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Mirrors a demodulator record; the defaults let most tests give only the tick and x, y.
struct Demod {
  uint64_t t;
  double x, y;
  double frequency = 1000.0, phase = 0.0, auxin0 = 0.0, auxin1 = 0.0;
};

// The declared count is stored apart from the bytes, so a test can later declare more records than
// the bytes hold.
std::unique_ptr<EventBuilder> eventOf(uint32_t type, const LittleEndianWriter& w, uint32_t count) {
  auto event = std::make_unique<EventBuilder>(type, "/dev1/demods/0/sample", count);
  event->bytes(std::string(w.bytes().begin(), w.bytes().end()));
  return event;
}

std::unique_ptr<EventBuilder> demodEvent(const std::vector<Demod>& samples) {
  LittleEndianWriter w;
  for (const auto& s : samples) {
    // One 64-byte record: tick, x, y, frequency, phase, two 32-bit words, then the two aux inputs.
    w.u64(s.t).f64(s.x).f64(s.y).f64(s.frequency).f64(s.phase).u32(0xdeadbeef).u32(0).f64(s.auxin0).f64(s.auxin1);
  }
  return eventOf(QM_VALUE_DEMOD_SAMPLE, w, static_cast<uint32_t>(samples.size()));
}

/// Timestamped doubles (type 32) at the given ticks, each value its tick.
std::unique_ptr<EventBuilder> doubleEvent(const std::vector<uint64_t>& ticks) {
  LittleEndianWriter w;
  for (uint64_t t : ticks) {
    // Each value equals its tick, so a point over ticks 11 and 12 has mean 11.5.
    w.u64(t).f64(static_cast<double>(t));
  }
  return eventOf(QM_VALUE_DOUBLE_TS, w, static_cast<uint32_t>(ticks.size()));
}

std::shared_ptr<EventStatistics<qmDemodSample>> demodStats(bool unwrap = false) {
  // Eight elements on device 1 and signal 3; ResetKeepsTrackingState checks the kept signal index
  // 3.
  return makeEventStatistics<qmDemodSample>(true, 8, 1, 3, unwrap);
}

// The derived quantities as the result columns define them.
double stddevOf(const StatAccumulator& a) { return std::sqrt(a.m2 / (static_cast<double>(a.count) - 1.0)); }
// The stddev divides by count − 1 like numpy's ddof=1, so one sample gives 0/0 = NaN; the power is
// the plain mean of squares.
double powerOf(const StatAccumulator& a) { return a.sumOfSquares / static_cast<double>(a.count); }

void expectClose(double expected, double actual, const char* what) {
  // A relative bound with a floor of 1e-12 for values below 1.
  EXPECT_NEAR(expected, actual, 1e-12 * std::max(1.0, std::fabs(expected))) << what;
}

// ---------------------------------------------------------------------------
// The completion frame

struct FrameCase {
  const char* name;
  std::vector<uint64_t> ticks;  // one event of timestamped doubles
  uint64_t start;
  uint64_t sampleCount;
  uint64_t position;  // where the object starts reading
  bool complete;
  uint64_t taken;
  uint64_t positionAfter;
  uint64_t lastTimestamp;
};

// A record counts only if its tick is past start. Once sampleCount records are taken, the next
// record completes the point, and position is left on that record so the next point can reuse it.
// If the records run out first, position goes back to 0 and lastTimestamp holds the last tick
// taken. For example, ticks 11 to 15 read from position 2 take 13 and 14, and tick 15 at index 4
// completes the point.
const FrameCase kFrameCases[] = {
    // A point is complete only when a further record is reached: the last needed
    // sample as the last record leaves it open.
    {"last needed sample is the last record", {11, 12, 13}, 10, 3, 0, false, 3, 0, 13},
    {"completion seen at the next record", {11, 12, 13, 14}, 10, 3, 0, true, 3, 3, 13},
    {"one sample needed, seen at the second record", {11, 12}, 10, 1, 0, true, 1, 1, 11},
    {"records at or before the start are not taken", {9, 10, 11, 12}, 10, 2, 0, false, 2, 0, 12},
    {"nothing after the start: time still advances", {5, 6, 7}, 10, 2, 0, false, 0, 0, 5},
    {"reading resumes at position", {11, 12, 13, 14, 15}, 10, 2, 2, true, 2, 4, 14},
    {"position beyond the records takes nothing", {11, 12}, 10, 1, 5, false, 0, 5, 0},
    {"no samples needed completes at the first record looked at", {11, 12}, 10, 0, 1, true, 0, 1, 0},
};

TEST(EventStatistics, CompletionFrame) {
  for (const auto& c : kFrameCases) {
    SCOPED_TRACE(c.name);
    auto stats = makeEventStatistics<double>(true, 1);
    // position is the record index at which reading begins in this event.
    stats->position = c.position;
    auto event = doubleEvent(c.ticks);
    EXPECT_EQ(c.complete, stats->processEvent(event->event(), c.start, c.sampleCount));
    EXPECT_EQ(c.taken, stats->elements[0].count);
    EXPECT_EQ(c.positionAfter, stats->position);
    EXPECT_EQ(c.lastTimestamp, stats->lastTimestamp);
  }
}

TEST(EventStatistics, PointLeftOpenCompletesWithTheNextEvent) {
  auto stats = makeEventStatistics<double>(true, 1);
  // Both needed samples are taken, but no further record is seen, so the point stays open.
  EXPECT_FALSE(stats->processEvent(doubleEvent({11, 12})->event(), 10, 2));
  // An empty event changes nothing.
  EXPECT_FALSE(stats->processEvent(doubleEvent({})->event(), 10, 2));
  // Tick 13 completes the point without being taken, so the mean stays (11 + 12)/2, and position 0
  // points at tick 13.
  EXPECT_TRUE(stats->processEvent(doubleEvent({13, 14})->event(), 10, 2));
  EXPECT_EQ(0u, stats->position);
  EXPECT_DOUBLE_EQ(11.5, stats->elements[0].mean);

  // The run loop offers the same event for the next point after a reset.
  stats->resetPoint();
  // With start 12, ticks 13 and 14 fill the two samples, but the event ends before a further
  // record.
  EXPECT_FALSE(stats->processEvent(doubleEvent({13, 14})->event(), 12, 2));
  EXPECT_EQ(2u, stats->elements[0].count);
  EXPECT_DOUBLE_EQ(13.5, stats->elements[0].mean);
}

TEST(EventStatistics, StartTestIsUnsigned) {
  // A start past the top of the tick range leaves nothing to take.
  auto stats = makeEventStatistics<double>(true, 1);
  // The comparison is unsigned, so no tick is past UINT64_MAX and nothing is taken.
  EXPECT_FALSE(stats->processEvent(doubleEvent({1, 2})->event(), UINT64_MAX, 1));
  EXPECT_EQ(0u, stats->elements[0].count);
}

// ---------------------------------------------------------------------------
// Numbers each kind accumulates

struct Moments {
  const char* name;
  double mean, stddev, power;
};

// Made with numpy from the samples of DemodElementsMatchNumpy: np.mean(v),
// np.std(v, ddof=1), np.mean(v*v), where r = np.hypot(x, y) and theta is
// np.unwrap(np.concatenate([[0.0], np.arctan2(y, x)]))[1:] (unwrapped) or
// np.arctan2(y, x) (raw).
const Moments kDemodMoments[] = {
    {"x", -1.0178571428571428, 1.6900884028724088, 3.484375},
    {"y", -0.17857142857142858, 1.004824670799647, 0.8973214285714286},
    {"frequency", 1000.0, 0.8779711460710616, 1000000.6607142857},
    {"phase", 0.4714285714285715, 1.1799919289473773, 1.4157142857142857},
    {"r", 1.9897273635077741, 0.7022309843585204, 4.381696428571429},
    {"theta unwrapped", 2.726381347693643, 1.6403112184665705, 9.739401733132338},
    {"auxin0", 0.014285714285714287, 0.04577377082170635, 0.0020000000000000005},
    {"auxin1", 5.0, 0.33071891388307384, 25.09375},
};
// Element 5 when unwrapping is off: the plain arctan2 values, whose mean drops to near zero.
const Moments kRawTheta = {"theta raw", 0.03358764461667781, 2.590437334441834, 5.752870058730993};

std::vector<Demod> numpySamples() {
  const double x[] = {1.5, -0.25, -2.75, 0.5, -1.125, -3.0, -2.0};
  const double y[] = {-0.5, 1.25, 0.125, -2.0, -0.375, -0.25, 0.5};
  const double f[] = {1000.0, 1000.5, 999.25, 1001.0, 1000.0, 1000.75, 998.5};
  const double ph[] = {0.1, 0.2, -0.3, 0.4, 0.5, -0.6, 3.0};
  const double a0[] = {0.01, 0.02, -0.03, 0.04, 0.05, -0.06, 0.07};
  const double a1[] = {5.0, 5.5, 4.5, 5.25, 4.75, 5.125, 4.875};
  std::vector<Demod> out;
  for (int i = 0; i < 7; ++i) {
    // Ticks 100 to 106 are all past the start of 99 used below.
    out.push_back({static_cast<uint64_t>(100 + i), x[i], y[i], f[i], ph[i], a0[i], a1[i]});
  }
  return out;
}

TEST(EventStatistics, DemodElementsMatchNumpy) {
  for (bool unwrap : {true, false}) {
    SCOPED_TRACE(unwrap ? "unwrapped" : "raw");
    auto stats = demodStats(unwrap);
    // Split over two events so that the sums carry across calls.
    auto samples = numpySamples();
    std::vector<Demod> first(samples.begin(), samples.begin() + 3), second(samples.begin() + 3, samples.end());
    // sampleCount 7 with only seven records leaves the point open after both events.
    EXPECT_FALSE(stats->processEvent(demodEvent(first)->event(), 99, 7));
    EXPECT_FALSE(stats->processEvent(demodEvent(second)->event(), 99, 7));
    for (int e = 0; e < 8; ++e) {
      // The element order is x, y, frequency, phase, r, theta, auxin0, auxin1; only theta (5)
      // depends on unwrapping.
      const Moments& m = (e == 5 && !unwrap) ? kRawTheta : kDemodMoments[e];
      SCOPED_TRACE(m.name);
      ASSERT_EQ(7u, stats->elements[e].count);
      expectClose(m.mean, stats->elements[e].mean, "mean");
      expectClose(m.stddev, stddevOf(stats->elements[e]), "stddev");
      expectClose(m.power, powerOf(stats->elements[e]), "power");
    }
    EXPECT_EQ(106u, stats->lastTimestamp);
  }
}

TEST(EventStatistics, LargeOffsetKeepsTheSpread) {
  // numpy: v = 1e9 + [0.125, 0.25, 0.375, 0.5, 0.625]; np.std(v, ddof=1), np.mean(v*v).
  // Sums of squares alone would lose the spread to cancellation.
  auto stats = makeEventStatistics<double>(false, 1);
  // An untimestamped kind counts values only while lastTimestamp is past the start, and 1 > 0
  // here.
  stats->lastTimestamp = 1;
  LittleEndianWriter w;
  for (double d : {0.125, 0.25, 0.375, 0.5, 0.625}) {
    w.f64(1e9 + d);
  }
  // Five records meet sampleCount 5, but no sixth record completes the point.
  EXPECT_FALSE(stats->processEvent(eventOf(QM_VALUE_DOUBLE, w, 5)->event(), 0, 5));
  expectClose(1000000000.375, stats->elements[0].mean, "mean");
  EXPECT_NEAR(0.19764235376052372, stddevOf(stats->elements[0]), 1e-9);
  expectClose(1.0000000007500001e+18, powerOf(stats->elements[0]), "power");
}

TEST(EventStatistics, OneSampleHasNoSpread) {
  auto stats = makeEventStatistics<double>(true, 1);
  // The one needed record is also the last, so it is taken but the point stays open.
  stats->processEvent(doubleEvent({12})->event(), 10, 1);
  const auto& a = stats->elements[0];
  EXPECT_EQ(1u, a.count);
  EXPECT_EQ(12.0, a.mean);
  EXPECT_TRUE(std::isnan(stddevOf(a)));
  EXPECT_EQ(144.0, powerOf(a));
}

TEST(EventStatistics, DemodNaNRules) {
  auto stats = demodStats();
  auto event = demodEvent({{11, 1.0, 2.0, 1000.0, 0.0, kNaN, 4.0},  // only auxin0 NaN: taken
                           {12, kNaN, 2.0},                          // x NaN: nothing moves
                           {13, 1.0, kNaN}});                        // y NaN: nothing moves
  // The x-NaN and y-NaN records are dropped whole, with their ticks, so lastTimestamp stays 11;
  // the NaN aux input is taken and carries into auxin0's mean. r is hypot(1, 2) = √5.
  EXPECT_FALSE(stats->processEvent(event->event(), 10, 5));
  EXPECT_EQ(1u, stats->elements[0].count);
  EXPECT_EQ(11u, stats->lastTimestamp);
  EXPECT_TRUE(std::isnan(stats->elements[6].mean));
  EXPECT_EQ(4.0, stats->elements[7].mean);
  EXPECT_DOUBLE_EQ(std::sqrt(5.0), stats->elements[4].mean);
}

TEST(EventStatistics, UntimestampedValuesFollowTheDemodulatorTime) {
  // Type 1 and 2 values count only when lastTimestamp (the demodulator time the
  // run loop copies in) is past the point's start; NaN doubles are skipped.
  LittleEndianWriter doubles;
  doubles.f64(2.0).f64(kNaN).f64(4.0);
  LittleEndianWriter integers;
  integers.u64(static_cast<uint64_t>(-3)).u64(5).u64(7);

  auto d = makeEventStatistics<double>(false, 1);
  d->lastTimestamp = 10;
  // lastTimestamp equal to the start is not past it, so nothing is counted.
  EXPECT_FALSE(d->processEvent(eventOf(QM_VALUE_DOUBLE, doubles, 3)->event(), 10, 5));
  EXPECT_EQ(0u, d->elements[0].count);
  d->lastTimestamp = 11;
  EXPECT_FALSE(d->processEvent(eventOf(QM_VALUE_DOUBLE, doubles, 3)->event(), 10, 5));
  // 2.0 and 4.0 are counted and the NaN is skipped, giving a mean of 3.0.
  EXPECT_EQ(2u, d->elements[0].count);
  EXPECT_EQ(3.0, d->elements[0].mean);
  // Untimestamped values never move lastTimestamp.
  EXPECT_EQ(11u, d->lastTimestamp);

  auto i = makeEventStatistics<long long>(false, 1);
  i->lastTimestamp = 11;
  // The 64-bit words are read as signed: (−3 + 5 + 7)/3 = 3.
  EXPECT_FALSE(i->processEvent(eventOf(QM_VALUE_INTEGER, integers, 3)->event(), 10, 5));
  EXPECT_EQ(3u, i->elements[0].count);
  EXPECT_EQ(3.0, i->elements[0].mean);
}

TEST(EventStatistics, ScalarAuxCounterImpedanceKinds) {
  {
    SCOPED_TRACE("timestamped integers, negative values");
    LittleEndianWriter w;
    w.u64(11).u64(static_cast<uint64_t>(-4)).u64(12).u64(10);
    auto s = makeEventStatistics<long long>(true, 1);
    s->processEvent(eventOf(QM_VALUE_INTEGER_TS, w, 2)->event(), 10, 5);
    // Ticks 11 and 12 carry −4 and 10, so the mean is 3.
    EXPECT_EQ(3.0, s->elements[0].mean);
    EXPECT_EQ(12u, s->lastTimestamp);
  }
  {
    SCOPED_TRACE("aux inputs take NaN");
    LittleEndianWriter w;
    w.u64(11).f64(1.0).f64(kNaN).u64(12).f64(3.0).f64(kNaN);
    auto s = makeEventStatistics<qmAuxInSample>(true, 2);
    s->processEvent(eventOf(QM_VALUE_AUXIN_SAMPLE, w, 2)->event(), 10, 5);
    EXPECT_EQ(2.0, s->elements[0].mean);
    // Unlike doubles, aux inputs keep NaN values: both are counted, and the mean becomes NaN.
    EXPECT_EQ(2u, s->elements[1].count);
    EXPECT_TRUE(std::isnan(s->elements[1].mean));
  }
  {
    SCOPED_TRACE("counter is signed 32-bit");
    LittleEndianWriter w;
    w.u64(11).i32(-6).u32(0xffffffff).u64(12).i32(2).u32(0);
    auto s = makeEventStatistics<CoreCounterSample>(true, 1);
    s->processEvent(eventOf(QM_VALUE_COUNTER_SAMPLE, w, 2)->event(), 10, 5);
    // (−6 + 2)/2 = −2: only the signed first word is averaged, and the 0xffffffff word has no
    // effect.
    EXPECT_EQ(-2.0, s->elements[0].mean);
  }
  {
    SCOPED_TRACE("impedance: elements and flags OR");
    LittleEndianWriter w;
    const uint32_t flags[] = {0x1, 0x4, 0x10};
    const double realz[] = {3.0, 1.0, kNaN};  // the NaN sample's flags stay out
    for (int k = 0; k < 3; ++k) {
      w.u64(11 + k).f64(realz[k]).f64(4.0).f64(500.0).f64(0.25).u32(flags[k]).u32(0);
      // The four trailing doubles per record are 1 + k, 2, 0.5 and −1; the first averages to 1.5
      // over the two kept records.
      w.f64(1.0 + k).f64(2.0).f64(0.5).f64(-1.0);
    }
    // Device 0, signal 2 and no unwrap, built directly with 11 elements.
    auto s = makeEventStatistics<CoreImpedanceSample>(true, 11, 0, 2, false);
    s->processEvent(eventOf(QM_VALUE_IMPEDANCE_SAMPLE, w, 3)->event(), 10, 5);
    // Element 10 collects the OR of the flags in its count: 0x1 | 0x4 = 0x5. The NaN real part
    // drops the third record, so its 0x10 and tick 13 stay out.
    EXPECT_EQ(0x5u, s->elements[10].count);
    EXPECT_EQ(0.0, s->elements[10].mean);
    EXPECT_EQ(2.0, s->elements[0].mean);
    // Element 4 is |z|: hypot(3, 4) = 5 and hypot(1, 4) = √17. Element 5 is the matching angle
    // atan2(imag, real).
    EXPECT_DOUBLE_EQ((5.0 + std::sqrt(17.0)) / 2.0, s->elements[4].mean);
    EXPECT_DOUBLE_EQ((std::atan2(4.0, 3.0) + std::atan2(4.0, 1.0)) / 2.0, s->elements[5].mean);
    const double rest[] = {1.5, 2.0, 0.5, -1.0};
    for (int e = 6; e < 10; ++e) {
      EXPECT_EQ(rest[e - 6], s->elements[e].mean) << "element " << e;
    }
    EXPECT_EQ(12u, s->lastTimestamp);
  }
}

// ---------------------------------------------------------------------------
// Phase

std::vector<Demod> alternatingPhase(uint64_t firstTick, int n) {
  std::vector<Demod> out;
  for (int k = 0; k < n; ++k) {
    // Unit phasors at ±3.1 rad, so the raw angle jumps by about 6.2 between neighbours.
    const double a = (k % 2 == 0) ? 3.1 : -3.1;
    out.push_back({firstTick + static_cast<uint64_t>(k), std::cos(a), std::sin(a)});
  }
  return out;
}

TEST(EventStatistics, AlternatingPhaseUnwrapsByTwoPi) {
  // Within one point theta runs 3.1, 3.183.., 3.1, 3.183..: fed one sample per event,
  // the running mean shows each new value.
  auto stats = demodStats(true);
  const auto samples = alternatingPhase(11, 4);
  // A jump from 3.1 down to −3.1 exceeds π, so 2π is added; the jump back up subtracts it again,
  // and the values alternate.
  const double theta[] = {3.1, -3.1 + 6.283185307179586, 3.1, -3.1 + 6.283185307179586};
  double sum = 0.0;
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    EXPECT_FALSE(stats->processEvent(demodEvent({samples[k]})->event(), 10, 10));
    sum += theta[k];
    EXPECT_NEAR(sum / (k + 1), stats->elements[5].mean, 1e-12);
  }
}

TEST(EventStatistics, PhaseWithoutUnwrapAveragesOut) {
  auto stats = demodStats(false);
  stats->processEvent(demodEvent(alternatingPhase(11, 4))->event(), 10, 10);
  EXPECT_NEAR(0.0, stats->elements[5].mean, 1e-12);
  // The jump tracking runs all the same.
  EXPECT_NEAR(6.283185307179586, stats->phaseOffset, 1e-15);
}

TEST(EventStatistics, WrapBetweenPointsShowsInTheFirstSample) {
  auto stats = demodStats(true);
  stats->processEvent(demodEvent({{11, std::cos(3.1), std::sin(3.1)}})->event(), 10, 5);
  // The reset zeroes the offset but keeps the last phase of 3.1, so the next point's first sample
  // is still compared with it.
  stats->resetPoint();
  EXPECT_EQ(0.0, stats->phaseOffset);
  EXPECT_EQ(0u, stats->elements[5].count);
  EXPECT_EQ(11u, stats->lastTimestamp);
  // Start 11 lets tick 12 count; −3.1 after 3.1 gets 2π added.
  stats->processEvent(demodEvent({{12, std::cos(-3.1), std::sin(-3.1)}})->event(), 11, 5);
  EXPECT_NEAR(-3.1 + 6.283185307179586, stats->elements[5].mean, 1e-12);
}

// ---------------------------------------------------------------------------
// Kinds that take nothing, construction and bad input

template <class T>
void expectNeverCompletes(const char* name) {
  SCOPED_TRACE(name);
  auto stats = makeEventStatistics<T>(true, 1);
  auto event = doubleEvent({11, 12, 13});
  // Even sampleCount 0, which completes a double point at the first record, leaves these kinds
  // incomplete and untouched.
  EXPECT_FALSE(stats->processEvent(event->event(), 0, 0));
  EXPECT_EQ(0u, stats->elements[0].count);
  EXPECT_EQ(0u, stats->lastTimestamp);
}

TEST(EventStatistics, NonAccumulatingKindsNeverComplete) {
  expectNeverCompletes<qmScopeWave>("scope");
  expectNeverCompletes<qmDioSample>("dio");
  expectNeverCompletes<qmPwaWave>("pwa");
  expectNeverCompletes<std::string>("byte array");
  expectNeverCompletes<CoreString>("string");
  expectNeverCompletes<qmTreeChanged>("tree change");
  expectNeverCompletes<CoreAsyncReply>("async reply");
  expectNeverCompletes<CoreVectorData>("vector");
  EventStatisticsBase base(true, 1);
  // The base class itself also takes nothing.
  EXPECT_FALSE(base.processEvent(doubleEvent({11, 12})->event(), 0, 0));
}

TEST(EventStatistics, ConstructionKeepsIndicesAndRefusesTooFewElements) {
  auto demod = makeEventStatistics<qmDemodSample>(true, 8, 2, 3, true);
  EXPECT_EQ(8u, demod->elements.size());
  EXPECT_EQ(2u, demod->deviceIndex);
  EXPECT_EQ(3u, demod->signalIndex);
  EXPECT_TRUE(demod->unwrapPhase);
  EXPECT_TRUE(demod->timestamped);
  auto plain = makeEventStatistics<double>(false, 1);
  EXPECT_FALSE(plain->timestamped);
  EXPECT_FALSE(plain->unwrapPhase);
  EXPECT_EQ(0u, plain->pointIndex);

  // Each kind needs a minimum number of elements, and the message names both counts: 8 for
  // demodulator, 11 for impedance, 2 for aux-in and 1 for DIO.
  expectThrowWith<QMException>([] { makeEventStatistics<qmDemodSample>(true, 7, 0, 0, false); }, "7 < 8");
  expectThrowWith<QMException>([] { makeEventStatistics<CoreImpedanceSample>(true, 10, 0, 0, false); }, "10 < 11");
  expectThrowWith<QMException>([] { makeEventStatistics<qmAuxInSample>(true, 1); }, "1 < 2");
  expectThrowWith<QMException>([] { makeEventStatistics<qmDioSample>(true, 0); }, "0 < 1");
}

TEST(EventStatistics, ResetKeepsTrackingState) {
  auto stats = demodStats(true);
  // Two samples at ticks 11 and 12, so lastTimestamp is 12 before the reset.
  stats->processEvent(demodEvent(alternatingPhase(11, 2))->event(), 10, 10);
  const double lastPhase = stats->lastPhase;
  stats->pointIndex = 4;
  stats->resetPoint();
  for (const auto& a : stats->elements) {
    EXPECT_EQ(0u, a.count);
    EXPECT_EQ(0.0, a.mean);
    EXPECT_EQ(0.0, a.m2);
    EXPECT_EQ(0.0, a.sumOfSquares);
  }
  EXPECT_EQ(0.0, stats->phaseOffset);
  // The sums and phaseOffset are cleared, while lastPhase, lastTimestamp and the indices carry
  // over to the next point.
  EXPECT_EQ(lastPhase, stats->lastPhase);
  EXPECT_EQ(12u, stats->lastTimestamp);
  EXPECT_EQ(4u, stats->pointIndex);
  EXPECT_EQ(3u, stats->signalIndex);
}

TEST(EventStatistics, DeclaredRecordsBeyondTheDataAreIgnored) {
  auto event = demodEvent({{11, 1.0, 1.0}, {12, 3.0, 1.0}});
  event->count(1000);  // a corrupt count: only the two carried records may be read
  auto stats = demodStats();
  // sampleCount 1000 keeps the point open, and the two real records give a mean of (1 + 3)/2.
  EXPECT_FALSE(stats->processEvent(event->event(), 10, 1000));
  EXPECT_EQ(2u, stats->elements[0].count);
  EXPECT_EQ(2.0, stats->elements[0].mean);
}

TEST(EventStatistics, EventOfAnotherLayoutIsNotRead) {
  // A demodulator event handed to aux-in statistics must not be read as aux-in records.
  auto aux = makeEventStatistics<qmAuxInSample>(true, 2);
  // sampleCount 1 would complete after one aux-in record, but the demodulator event's type is not
  // read at all.
  EXPECT_FALSE(aux->processEvent(demodEvent({{11, 1.0, 1.0}, {12, 1.0, 1.0}})->event(), 0, 1));
  EXPECT_EQ(0u, aux->elements[0].count);
  EXPECT_EQ(0u, aux->lastTimestamp);
}

}  // namespace
}  // namespace quelmar

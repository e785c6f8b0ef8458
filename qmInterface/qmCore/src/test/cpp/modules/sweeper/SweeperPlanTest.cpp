/*
 * Tests the planning functions of SweeperPlan: point ordering, grid spacing, suppression factors,
 * bandwidth ceilings, per-point overhead and demodulator samples per point. The later tests feed a
 * SweepPlanInput to makeSweepPlan. They check the parallel per-point arrays (grid, bandwidths,
 * time constants, effective time constants, settling times and sinc flags), the point order and
 * the estimated sweep time. DemodulatorFilter and HwTimeConstant serve as references, confirming
 * that the planned time constants are ones the device can set and that the bandwidths come from
 * them.
 */
#include "SweeperPlan.h"

#include "DemodulatorFilter.h"
#include "HwTimeConstant.h"
#include "QMException.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace quelmar {
namespace {

using test::expectThrowWith;

// The expected orders sort indices by the largest power of two dividing i+1, highest first and
// ascending within a level. For n=8 that gives 7 (8), then 3 (4), then 1 and 5 (2), then the even
// indices.
TEST(SweeperPlan, BinaryOrderVisitsCoarseBeforeFine) {
  struct Case {
    uint64_t n;
    std::vector<uint64_t> order;
  };
  const Case cases[] = {
      {1, {0}},
      {2, {1, 0}},
      {3, {1, 0, 2}},
      {5, {3, 1, 0, 2, 4}},
      {8, {7, 3, 1, 5, 0, 2, 4, 6}},
      {10, {7, 3, 1, 5, 9, 0, 2, 4, 6, 8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(binaryPointOrder(c.n), c.order);
  }
}

// For each n, the order must be a permutation: n entries, each below n, each seen once.
TEST(SweeperPlan, BinaryOrderIsAPermutationForLargeCounts) {
  for (uint64_t n : {7u, 15u, 16u, 100u, 1000u, 100000u}) {
    SCOPED_TRACE(n);
    const auto order = binaryPointOrder(n);
    ASSERT_EQ(order.size(), n);
    std::vector<bool> seen(n, false);
    for (uint64_t i : order) {
      ASSERT_LT(i, n);
      EXPECT_FALSE(seen[i]);
      seen[i] = true;
    }
  }
}

TEST(SweeperPlan, OtherScansMeasureInGridOrder) {
  // Only scan 1 uses the binary order. Scans 0, 2 and 3 measure in grid order.
  for (uint64_t scan : {0u, 2u, 3u}) EXPECT_EQ(buildPointOrder(scan, 4), (std::vector<uint64_t>{0, 1, 2, 3}));
  EXPECT_EQ(buildPointOrder(1, 4), (std::vector<uint64_t>{3, 1, 0, 2}));
}

TEST(SweeperPlan, GridIsLinearOrLogarithmic) {
  // A linear grid steps by (10000 − 1000) / 9 = 1000. The logarithmic grid from 10 to 10000 with 4
  // points multiplies by 10 each step.
  const auto linear = makeGrid(10, 1000, 10000, false);
  ASSERT_EQ(linear.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_DOUBLE_EQ(linear[i], 1000.0 + 1000.0 * static_cast<double>(i));

  const auto logarithmic = makeGrid(4, 10, 10000, true);
  const double expected[] = {10, 100, 1000, 10000};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(logarithmic[i], expected[i], 1e-9 * expected[i]);

  // A start of 0 cannot be a logarithm: the grid starts at 1e-15.
  const auto fromZero = makeGrid(3, 0, 10, true);
  EXPECT_NEAR(fromZero.front(), 1e-15, 1e-27);
  EXPECT_NEAR(fromZero.back(), 10, 1e-9);
}

TEST(SweeperPlan, OmegaSuppressionFactor) {
  // 60 dB over 4 stages: each stage must attenuate 15 dB.
  EXPECT_NEAR(omegaSuppressionFactor(60, 4), 1.0 / std::sqrt(std::pow(10.0, 1.5) - 1.0), 1e-15);
  EXPECT_EQ(omegaSuppressionFactor(0, 4), 1e9);
  EXPECT_EQ(omegaSuppressionFactor(-3, 4), 1e9);
}

TEST(SweeperPlan, CeilingsFollowTheShortestTimeConstant) {
  // Returns one ceiling per filter order, 8 in all. In fixed mode each ceiling comes from the
  // shortest time constant: for order 1, 1 / (4 · 1e-6) = 250000 Hz. In automatic mode every order
  // gets the maximum bandwidth of 1000.
  const auto fixed = bandwidthCeilings(1e-6, SWEEP_BANDWIDTH_FIXED, 1000);
  ASSERT_EQ(fixed.size(), 8u);
  // Order 1: NEBW = 1 / (4 tc).
  EXPECT_NEAR(fixed[0], 250000.0, 1e-6);
  const auto automatic = bandwidthCeilings(1e-6, SWEEP_BANDWIDTH_AUTO, 1000);
  for (double c : automatic) EXPECT_EQ(c, 1000);
  // Without a known shortest time constant the ceiling does not limit.
  for (double c : bandwidthCeilings(0, SWEEP_BANDWIDTH_FIXED, 1000)) EXPECT_GT(c, 1e12);
}

// The table splits the overhead into parts. Samples/rate (10 / 1000 = 0.01) counts only when a
// demodulator is used and the rate is positive. Fast mode adds 0.015 and synchronous mode adds
// 0.1. Bandwidth control 0, 1 and 2 add 0.005, 0.006 and 0.007.
TEST(SweeperPlan, PointOverheadByModeAndRate) {
  struct Case {
    const char* name;
    bool used;
    uint64_t samples;
    double rate;
    bool fast;
    int32_t control;
    double expected;
  };
  const Case cases[] = {
      {"fast manual", true, 10, 1000, true, 0, 0.01 + 0.015 + 0.005},
      {"sync fixed", true, 10, 1000, false, 1, 0.01 + 0.1 + 0.006},
      {"sync auto", true, 10, 1000, false, 2, 0.01 + 0.1 + 0.007},
      {"no demodulator", false, 10, 1000, true, 2, 0.015 + 0.007},
      {"rate zero never divides", true, 10, 0, true, 2, 0.015 + 0.007},
      {"rate NaN", true, 10, std::numeric_limits<double>::quiet_NaN(), true, 2, 0.015 + 0.007},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(pointOverheadTime(c.used, c.samples, c.rate, c.fast, c.control), c.expected, 1e-12);
  }
}

TEST(SweeperPlan, SamplesPerPointTakesTheLargestDemand) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    uint64_t samples;
    double time;
    double rate;
    double tc;
    double effective;
    uint64_t expected;
  };
  const Case cases[] = {
      {"all zero gives one", 0, 0, 1000, 0, 0, 1},
      {"by count", 10, 0.001, 1000, 0, 0, 10},
      {"by time, truncated", 1, 0.0219, 1000, 0, 0, 21},
      {"by time constants, rounded", 1, 0, 1000, 5, 0.0019, 10},
      {"NaN rate", 3, 1, nan, 5, 1, 3},
      {"negative product", 2, -1, 1000, 0, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(demodSamplesPerPoint(c.samples, c.time, c.rate, c.tc, c.effective), c.expected);
  }
}

// The baseline input is 10 linear points from 1 to 10 kHz, with automatic bandwidth, order 4, a
// settling factor for 1% inaccuracy and fast mode. Other tests change single fields of it.
SweepPlanInput fastAutoInput() {
  SweepPlanInput in;
  in.sampleCount = 10;
  in.start = 1000;
  in.stop = 10000;
  in.bandwidthControl = SWEEP_BANDWIDTH_AUTO;
  in.filterOrder = 4;
  in.settlingFactor = DemodulatorFilter(4).settlingTcMultiple(0.01);
  in.fastMode = true;
  in.anyDemodUsed = true;
  in.harmonicFound = true;
  in.minHarmonic = 1;
  in.minRate = 1000;
  return in;
}

// The grid step is 1000 Hz, so half the step is 500. Without overlap the wanted bandwidth is
// min(suppression bandwidth, 500). With overlap it is the suppression bandwidth alone.
TEST(SweeperPlan, FastAutomaticBandwidthStaysWithinHalfTheStep) {
  for (bool overlap : {false, true}) {
    SCOPED_TRACE(overlap);
    SweepPlanInput in = fastAutoInput();
    in.bandwidthOverlap = overlap;
    const SweepPlan plan = makeSweepPlan(in);
    ASSERT_EQ(plan.grid.size(), 10u);
    const DemodulatorFilter filter(4);
    const double w = omegaSuppressionFactor(60, 4);
    bool limitedByStep = false;
    for (std::size_t i = 0; i < 10; ++i) {
      // Quantisation moves a bandwidth by less than a few percent.
      const double wanted = overlap ? suppressionBandwidth(filter, plan.grid[i], w)
                                    : std::min(suppressionBandwidth(filter, plan.grid[i], w), 500.0);
      limitedByStep = limitedByStep || wanted == 500.0;
      EXPECT_NEAR(plan.bandwidths[i], wanted, 0.03 * wanted);
      // Each bandwidth must be the NEBW of its quantised time constant, not the value asked for.
      EXPECT_NEAR(filter.timeConstantToNebw(plan.timeConstants[i]), plan.bandwidths[i], 1e-9 * plan.bandwidths[i]);
      EXPECT_EQ(plan.sincPerPoint[i], 0);
    }
    // The 500 Hz limit must be reached at some point without overlap and at no point with overlap.
    EXPECT_EQ(limitedByStep, !overlap);
  }
}

TEST(SweeperPlan, TimeConstantsAreWhatTheDeviceRealises) {
  const SweepPlan plan = makeSweepPlan(fastAutoInput());
  const HwTimeConstant hw(VRZ);
  // Converting each time constant to a device code and back returns it unchanged, which shows it
  // was already quantised for family VRZ.
  for (double tq : plan.timeConstants) EXPECT_EQ(hw.codeToTimeConstant(hw.timeConstantToCode(tq)), tq);
}

TEST(SweeperPlan, SettlingAndAveragingWindows) {
  SweepPlanInput in = fastAutoInput();
  in.bandwidthControl = SWEEP_BANDWIDTH_FIXED;
  in.bandwidth = 1000;
  in.settlingFactor = 10;
  in.averagingTc = 5;
  const SweepPlan plan = makeSweepPlan(in);
  for (std::size_t i = 0; i < plan.grid.size(); ++i) {
    SCOPED_TRACE(i);
    // Fixed bandwidth: order 4 NEBW 1000 Hz is tc = 0.4909 / (2 pi 1000), within the code step.
    EXPECT_NEAR(plan.timeConstants[i], 0.490873852123405 / (2 * M_PI * 1000), 0.01 * 7.8e-5);
    EXPECT_DOUBLE_EQ(plan.effectiveTimeConstants[i], plan.timeConstants[i]);
    EXPECT_DOUBLE_EQ(plan.settlingTimes[i], 10 * plan.timeConstants[i]);
  }
  // A longer fixed settling time wins.
  in.settlingTime = 0.5;
  const SweepPlan slow = makeSweepPlan(in);
  for (double s : slow.settlingTimes) EXPECT_EQ(s, 0.5);
  // Without a used demodulator only the fixed settling counts and nothing is averaged.
  in.anyDemodUsed = false;
  const SweepPlan bare = makeSweepPlan(in);
  for (std::size_t i = 0; i < bare.grid.size(); ++i) {
    EXPECT_EQ(bare.settlingTimes[i], 0.5);
    EXPECT_EQ(bare.effectiveTimeConstants[i], 0);
  }
  // With no demodulator there is nothing to settle on, so the sweep time is 10 points × (0.5 s +
  // overhead).
  EXPECT_NEAR(bare.estimatedSweepTime, 10 * (0.5 + bare.pointOverhead), 1e-9);
}

TEST(SweeperPlan, SincBelowFiftyHertzInAutomaticMode) {
  SweepPlanInput in = fastAutoInput();
  // The grid runs from 10 to 100 Hz in steps of 10, so points 10, 20, 30 and 40 are below 50 Hz
  // and use sinc.
  in.start = 10;
  in.stop = 100;
  in.sincFilter = true;
  const SweepPlan plan = makeSweepPlan(in);
  for (std::size_t i = 0; i < plan.grid.size(); ++i) {
    SCOPED_TRACE(plan.grid[i]);
    const bool low = plan.grid[i] < 50;
    EXPECT_EQ(plan.sincPerPoint[i], low ? 1 : 0);
    if (low) {
      // The bandwidth asked for is the frequency itself (then quantised coarsely at these time constants).
      const HwTimeConstant hw(VRZ);
      EXPECT_EQ(hw.timeConstantToCode(DemodulatorFilter(4).nebwToTimeConstant(plan.grid[i])),
                hw.timeConstantToCode(plan.timeConstants[i]));
      // The sinc window is one period of the demodulated frequency.
      EXPECT_DOUBLE_EQ(plan.effectiveTimeConstants[i], std::max(1.0 / plan.grid[i], plan.timeConstants[i]));
      EXPECT_DOUBLE_EQ(plan.settlingTimes[i],
                       plan.timeConstants[i] * in.settlingFactor + 2.0 / plan.grid[i]);
    }
  }
}

TEST(SweeperPlan, BoxcarsLengthenTheSettling) {
  SweepPlanInput in = fastAutoInput();
  in.bandwidthControl = SWEEP_BANDWIDTH_MANUAL;
  // A manual bandwidth of 1e5 gives a short time constant, so the boxcar settling terms dominate.
  in.bandwidth = 1e5;
  in.boxcarOnGrid = true;
  in.gridBoxcarPeriods = 100;
  const SweepPlan plan = makeSweepPlan(in);
  // Two periods of the grid frequency per boxcar period.
  EXPECT_NEAR(plan.settlingTimes[0], 2.0 * 100 / 1000.0, 1e-12);
  in.boxcarOnGrid = false;
  in.boxcarSettling = 0.3;
  EXPECT_NEAR(makeSweepPlan(in).settlingTimes[0], 0.3, 1e-12);
}

TEST(SweeperPlan, BidirectionalAndReverseScans) {
  SweepPlanInput in = fastAutoInput();
  in.sampleCount = 4;
  // A bidirectional scan appends the forward grid in reverse, giving 8 points. All per-point
  // arrays follow that length, and the stop point appears at both index 3 and index 4.
  const SweepPlan forward = makeSweepPlan(in);
  in.scan = SWEEP_SCAN_BIDIRECTIONAL;
  const SweepPlan both = makeSweepPlan(in);
  ASSERT_EQ(both.grid.size(), 8u);
  EXPECT_EQ(both.settlingTimes.size(), 8u);
  EXPECT_EQ(both.sincPerPoint.size(), 8u);
  for (std::size_t j = 0; j < 4; ++j) {
    EXPECT_EQ(both.grid[4 + j], forward.grid[3 - j]);
    EXPECT_EQ(both.timeConstants[4 + j], forward.timeConstants[3 - j]);
  }
  // The stop value is measured twice, and the points' time doubles before the overhead is added.
  EXPECT_EQ(both.grid[3], both.grid[4]);
  EXPECT_NEAR(both.estimatedSweepTime - 8 * both.pointOverhead,
              2 * (forward.estimatedSweepTime - 4 * forward.pointOverhead), 1e-12);
  // Bidirectional measurement runs in grid order, 0 to 7.
  EXPECT_EQ(both.pointOrder, (std::vector<uint64_t>{0, 1, 2, 3, 4, 5, 6, 7}));

  in.scan = SWEEP_SCAN_REVERSE;
  // A reverse scan flips the grid and its per-point values.
  const SweepPlan reverse = makeSweepPlan(in);
  for (std::size_t j = 0; j < 4; ++j) {
    EXPECT_EQ(reverse.grid[j], forward.grid[3 - j]);
    EXPECT_EQ(reverse.bandwidths[j], forward.bandwidths[3 - j]);
  }
}

TEST(SweeperPlan, RefusesWhatTheFilterModelRefuses) {
  SweepPlanInput in = fastAutoInput();
  in.filterOrder = 9;
  // Filter order 9 and family OXLT are both rejected with these exact messages.
  expectThrowWith<QMAPIException>([&] { makeSweepPlan(in); }, "Illegal order for demodulator.");
  in.filterOrder = 4;
  in.family = OXLT;
  expectThrowWith<QMException>([&] { makeSweepPlan(in); }, "Unknown device family.");
}

}  // namespace
}  // namespace quelmar

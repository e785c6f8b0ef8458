// The band-limiting filter: its design against scipy, its settling, its resets and its
// output against scipy's filtering of the same samples.
#include "BandLimitFilter.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace quelmar {
namespace {

void expectRelative(double actual, double expected, double tolerance = 1e-12) {
  EXPECT_NEAR(actual, expected, tolerance * std::fabs(expected)) << "expected " << expected;
}

TEST(BandLimitFilter, DesignMatchesScipyButter) {
  // Made with scipy 1.10: c = (bw x 2 x interval) x timeBase clamped to 0.8,
  // b, a = scipy.signal.butter(2, c); inverseCutoff = int(1 / c),
  // settleCount = max(3, inverseCutoff, 5), decimation = max(floor(0.25 / c), 1).
  struct Case {
    double bandwidth;
    int64_t interval;
    double timeBase;
    double cutoff;
    uint64_t inverseCutoff, settleCount, decimation;
    double b[3];
    double a[2];  // a1, a2 (a0 is 1)
  };
  const Case cases[] = {
      {1000, 2100, 4.761904761904762e-09, 0.02, 50u, 50u, 12u,
       {0.0009446918438401507, 0.0018893836876803015, 0.0009446918438401507},
       {-1.911197067426073, 0.9149758348014336}},
      {50000.0, 2100, 4.761904761904762e-09, 0.8, 1u, 5u, 1u,
       {0.6389455251590223, 1.2778910503180445, 0.6389455251590223}, {1.1429805025399007, 0.41280159809618844}},
      {10, 210000, 4.761904761904762e-09, 0.02, 50u, 50u, 12u,
       {0.0009446918438401507, 0.0018893836876803015, 0.0009446918438401507},
       {-1.911197067426073, 0.9149758348014336}},
      {250, 600, 1.6666666666666667e-08, 0.005, 200u, 200u, 50u,
       {6.100617875806426e-05, 0.00012201235751612851, 6.100617875806426e-05},
       {-1.9777864837767636, 0.9780305084917958}},
      {3000.0, 16, 1.6666666666666667e-08, 0.0016, 625u, 625u, 156u,
       {6.294162230539705e-06, 1.258832446107941e-05, 6.294162230539705e-06},
       {-1.9928914170744698, 0.992916593723392}},
      {100000.0, 100, 5.555555555555555e-10, 0.01111111111111111, 90u, 90u, 22u,
       {0.00029725102745800414, 0.0005945020549160083, 0.00029725102745800414},
       {-1.950644296288739, 0.951833300398571}},
      {7.5, 1000, 1e-06, 0.015, 66u, 66u, 16u,
       {0.0005371697748120568, 0.0010743395496241137, 0.0005371697748120568},
       {-1.9333802258799302, 0.9355289049791784}},
      {40000.0, 7, 4.761904761904762e-09, 0.0026666666666666666, 375u, 375u, 93u,
       {1.7442535112784992e-05, 3.4885070225569984e-05, 1.7442535112784992e-05},
       {-1.988152449526312, 0.9882222196667633}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bandwidth);
    SCOPED_TRACE(c.interval);
    const double bandwidth = c.bandwidth;
    BandLimitFilter filter(c.timeBase, &bandwidth);
    filter.sampleInterval = c.interval;
    filter.design();
    expectRelative(filter.b0, c.b[0]);
    expectRelative(filter.b1, c.b[1]);
    expectRelative(filter.b2, c.b[2]);
    EXPECT_EQ(filter.a0, 1.0);
    expectRelative(filter.a1, c.a[0]);
    expectRelative(filter.a2, c.a[1]);
    EXPECT_EQ(filter.inverseCutoff, c.inverseCutoff);
    EXPECT_EQ(filter.settleCount, c.settleCount);
    EXPECT_EQ(filter.decimation, c.decimation);
  }
}

TEST(BandLimitFilter, CutoffAboveEightTenthsOfNyquistIsClampedWithAWarning) {
  test::LogCapture log;
  const double bandwidth = 50000.0;
  BandLimitFilter filter(1.0 / 210e6, &bandwidth);
  filter.sampleInterval = 2100;
  filter.design();
  EXPECT_TRUE(log.contains(
      "Bandwidth should be smaller than the 0.8 * Nyquist frequency to avoid instabilities.Will clamp the value."));
  EXPECT_EQ(filter.settleCount, 5u);
  EXPECT_EQ(filter.decimation, 1u);

  test::LogCapture quiet;
  const double low = 1000.0;
  BandLimitFilter unclamped(1.0 / 210e6, &low);
  unclamped.sampleInterval = 2100;
  unclamped.design();
  EXPECT_FALSE(quiet.contains("Will clamp"));
}

/// Feeds samples 2100 ticks apart from tick 1,000,000; the validity of each.
std::vector<bool> validity(BandLimitFilter& filter, std::size_t n, uint64_t start = 1000000) {
  std::vector<bool> valid;
  for (std::size_t k = 0; k < n; ++k) valid.push_back(filter.update(start + 2100 * k, 1.0));
  return valid;
}

TEST(BandLimitFilter, FirstValidOutputAfterSettling) {
  // settleCount 5: elements 1 and 2 learn the interval, 3 to 5 fill the history,
  // 6 designs, 7 and 8 count on, 9 is the first valid one.
  test::LogCapture log;  // the 50 kHz design warns
  const double bandwidth = 50000.0;
  BandLimitFilter filter(1.0 / 210e6, &bandwidth);
  const auto valid = validity(filter, 10);
  EXPECT_EQ(valid, (std::vector<bool>{false, false, false, false, false, false, false, false, true, true}));
  EXPECT_EQ(filter.sampleInterval, 2100);
}

TEST(BandLimitFilter, IntervalJumpOfSixteenTicksResets) {
  struct Case {
    int64_t jump;
    bool resets;
  };
  const Case cases[] = {{16, true}, {-16, true}, {15, false}, {-15, false}, {1000, true}, {0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.jump);
    test::LogCapture log;
    const double bandwidth = 50000.0;
    BandLimitFilter filter(1.0 / 210e6, &bandwidth);
    validity(filter, 12);
    const uint64_t last = 1000000 + 2100 * 11;
    const bool valid = filter.update(last + static_cast<uint64_t>(2100 + c.jump), 1.0);
    EXPECT_EQ(valid, !c.resets);
    EXPECT_EQ(filter.count == 0, c.resets);
    EXPECT_EQ(filter.sampleInterval, c.resets ? 2100 + c.jump : 2100);
  }
}

TEST(BandLimitFilter, TimestampsGoingBackwardsReset) {
  test::LogCapture log;
  const double bandwidth = 50000.0;
  BandLimitFilter filter(1.0 / 210e6, &bandwidth);
  validity(filter, 12);
  EXPECT_FALSE(filter.update(1000, 1.0));
  EXPECT_EQ(filter.count, 0u);
}

TEST(BandLimitFilter, BandwidthChangeRestartsTheSettling) {
  double bandwidth = 1000.0;
  BandLimitFilter filter(1.0 / 210e6, &bandwidth);
  const auto settled = validity(filter, 80);
  ASSERT_TRUE(settled.back());
  bandwidth = 2000.0;
  EXPECT_FALSE(filter.update(1000000 + 2100 * 80, 1.0));
  EXPECT_EQ(filter.lastBandwidth, 2000.0);
  EXPECT_EQ(filter.count, 1u);
}

TEST(BandLimitFilter, ConstantSignalStaysConstantFromTheDesignOn) {
  // Regression: a history kept from before the design made a constant input ring by
  // more than its own size for dozens of samples after the output became valid.
  const double bandwidth = 100.0;
  BandLimitFilter filter(1e-6, &bandwidth);
  for (uint64_t k = 0; k < 400; ++k) {
    filter.update(1000 + 100 * k, 5.0);
    if (k >= 5) {
      SCOPED_TRACE(k);
      EXPECT_NEAR(filter.output(), 5.0, 1e-12);
    }
  }
}

TEST(BandLimitFilter, ZeroOrNegativeBandwidthPassesThrough) {
  for (double bandwidth : {0.0, -5.0}) {
    SCOPED_TRACE(bandwidth);
    BandLimitFilter filter(1.0 / 210e6, &bandwidth);
    for (double x : {3.0, -1.5, 7.25}) {
      EXPECT_TRUE(filter.update(42, x));
      EXPECT_EQ(filter.output(), x);
    }
    EXPECT_EQ(filter.count, 0u);
    EXPECT_EQ(filter.lastTime, 0u);
  }
}

TEST(BandLimitFilter, OutputMatchesScipyLfilter) {
  // x_k = sin(0.05 k) + 0.25 cos(0.9 k) at 2100-tick steps, 1000 Hz at 1/210 MHz. Made
  // with b, a = scipy.signal.butter(2, 0.02); the sixth sample designs the filter and
  // restarts its whole history from its own value, so
  //   zi = scipy.signal.lfiltic(b, a, y=[x[5], x[5]], x=[x[5], x[5]]),
  //   y = scipy.signal.lfilter(b, a, x[6:], zi=zi)[0].
  const double expected[] = {
      0.19495014598723054, 0.19603992301266715, 0.1983570273520672, 0.2016641518770399, 0.2053841102065609,
      0.2091242988412212, 0.2130490426251982, 0.21781849577446685, 0.2241408078283257, 0.23227695000377915,
      0.24187343365937503, 0.2522500188834214, 0.26292519035670703, 0.27398224487832173, 0.2859994599178984,
      0.2995977087946905, 0.31494839678615305, 0.33161461931602615, 0.3488462647349301, 0.366106243936195,
      0.3834301116559772, 0.4013474238646082, 0.42042483774487494, 0.4407772101876323, 0.46191715971880365,
      0.48305740449340595, 0.5036375264513732, 0.5236769591652566, 0.5436874954124399, 0.5642119446829583,
      0.5853384800788639, 0.6065585983449, 0.6270765632801396, 0.6463365148574094,
  };
  const double bandwidth = 1000.0;
  BandLimitFilter filter(1.0 / 210e6, &bandwidth);
  for (int k = 0; k < 40; ++k) {
    const double x = std::sin(0.05 * k) + 0.25 * std::cos(0.9 * k);
    filter.update(1000000 + 2100 * static_cast<uint64_t>(k), x);
    if (k >= 6) {
      SCOPED_TRACE(k);
      EXPECT_NEAR(filter.output(), expected[k - 6], 1e-12);
    }
  }
}

}  // namespace
}  // namespace quelmar

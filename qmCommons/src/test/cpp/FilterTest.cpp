/*
 * Checks MovingAverageFilter, a centred moving average of odd order over complex samples whose
 * window shrinks symmetrically near the ends. Output takes the input's length. Short inputs are
 * copied with an error, a mis-sized output is resized with a warning, and even orders throw. Also
 * checks ComputeBandwidth::computeIndex, which finds where an averaged curve drops below a compare
 * value.
 */
#include "Filter.h"

#include "LogCapture.h"
#include "QMException.h"
#include "TestSupport.h"

#include <complex>
#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

namespace quelmar {
namespace filter_test {
namespace {

using Cx = std::complex<double>;
using CxList = std::vector<Cx>;

const char kShortInput[] = "Filter: Vector x is smaller than the order of Moving Average Filter.";
const char kResize[] = "Filter: y.size != x.size. Will resize y to x.size.";

// Mean of x[from..to], both ends included; to must be below x.size().
Cx meanOf(const CxList& x, size_t from, size_t to) {
  const Cx sum = std::accumulate(x.begin() + static_cast<std::ptrdiff_t>(from),
                                 x.begin() + static_cast<std::ptrdiff_t>(to) + 1, Cx());
  return sum / static_cast<double>(to - from + 1);
}

void expectNear(const Cx& actual, const Cx& expected) {
  EXPECT_NEAR(actual.real(), expected.real(), 1e-12);
  EXPECT_NEAR(actual.imag(), expected.imag(), 1e-12);
}

TEST(MovingAverageFilter, MatchesNumpyInside) {
  const CxList x = {{1.5, -2},     {0.25, 0.5}, {-3, 1},     {4.75, 0},   {2, -2.5}, {-1.125, 3},
                    {0.5, 0.5},    {7, -1},     {-2.25, -0.75}, {3.5, 2}, {0, 0},    {-4, 6.5}};
  // numpy.convolve(x, numpy.ones(5) / 5, 'valid') for the x above, printed with %.17g.
  const CxList numpyValid = {{1.1000000000000001, -0.60000000000000009},
                             {0.57500000000000007, 0.40000000000000013},
                             {0.625, 0.40000000000000013},
                             {2.625, 8.3266726846886741e-17},
                             {1.2250000000000003, -0.14999999999999994},
                             {1.5250000000000004, 0.75},
                             {1.7500000000000004, 0.15000000000000002},
                             {0.85000000000000031, 1.3500000000000001}};
  CxList y;
  // For order 5, y[i] with 2 ≤ i ≤ 9 is the full five-point mean; numpy's 'valid' convolution
  // lists these from index 0, hence the shift by 2.
  MovingAverageFilter(5).filter(x, y);
  ASSERT_EQ(y.size(), x.size());
  for (size_t i = 0; i < numpyValid.size(); ++i) {
    SCOPED_TRACE(i + 2);
    expectNear(y[i + 2], numpyValid[i]);
  }
  // At the ends the window shrinks to stay centred: y[0] and y[11] are copies, and y[1] and y[10]
  // are three-point means.
  EXPECT_EQ(y.front(), x.front());
  expectNear(y[1], meanOf(x, 0, 2));
  expectNear(y[10], meanOf(x, 9, 11));
  EXPECT_EQ(y.back(), x.back());
}

TEST(MovingAverageFilter, EdgesOfShortInputs) {
  // Expected outputs as (first, last) index ranges of x to average.
  struct Case {
    const char* name;
    size_t length;
    std::vector<std::pair<size_t, size_t>> windows;
  };
  // With five samples only the middle point has a full window: y[2] averages all five, and y[3]
  // averages x[2..4], the largest centred window that fits.
  const Case cases[] = {
      {"exactly the order", 5, {{0, 0}, {0, 2}, {0, 4}, {2, 4}, {4, 4}}},
      {"one more than the order", 6, {{0, 0}, {0, 2}, {0, 4}, {1, 5}, {3, 5}, {5, 5}}},
      {"two more than the order", 7, {{0, 0}, {0, 2}, {0, 4}, {1, 5}, {2, 6}, {4, 6}, {6, 6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CxList x;
    for (size_t i = 0; i < c.length; ++i) x.emplace_back(1.0 + static_cast<double>(i * i), -0.5 * static_cast<double>(i));
    CxList y;
    test::LogCapture log;
    MovingAverageFilter(5).filter(x, y);
    // Inputs at least as long as the order log nothing.
    EXPECT_EQ(log.text(), "");
    ASSERT_EQ(y.size(), c.windows.size());
    for (size_t i = 0; i < y.size(); ++i) expectNear(y[i], meanOf(x, c.windows[i].first, c.windows[i].second));
  }
}

TEST(MovingAverageFilter, InputShorterThanTheOrderIsCopied) {
  const CxList x = {{1, 2}, {3, 4}, {5, 6}, {7, 8}};
  CxList y = {{9, 9}};
  test::LogCapture log;
  // Four samples are fewer than the order, so the input is copied over whatever y held and one
  // error is logged.
  MovingAverageFilter(5).filter(x, y);
  EXPECT_EQ(y, x);
  EXPECT_EQ(log.messages("error"), std::vector<std::string>{kShortInput});

  CxList same = x;
  // Input and output may be the same vector.
  MovingAverageFilter(5).filter(same, same);
  EXPECT_EQ(same, x);
}

TEST(MovingAverageFilter, ResizesTheOutput) {
  const CxList x = {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}};
  struct Case {
    const char* name;
    size_t outputLength;
    bool warns;
  };
  const Case cases[] = {
      {"empty output resized silently", 0, false},
      {"shorter output", 2, true},
      {"longer output", 9, true},
      {"output of the right length", 6, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // y is filled with -7 - 7i so that any element the filter leaves unwritten would show.
    CxList y(c.outputLength, Cx(-7, -7));
    test::LogCapture log;
    MovingAverageFilter(5).filter(x, y);
    EXPECT_EQ(log.count(logging::warning, kResize), c.warns ? 1u : 0u);
    EXPECT_EQ(log.lines().size(), c.warns ? 1u : 0u);
    ASSERT_EQ(y.size(), x.size());
    // y[3] = (2 + 3 + 4 + 5 + 6) / 5 = 4, a full window whatever size y had before.
    expectNear(y[3], Cx(4, 0));
    EXPECT_EQ(y[5], x[5]);
  }
}

TEST(MovingAverageFilter, OtherOddOrders) {
  const CxList x = {{1, -1}, {4, 2}, {9, -3}, {16, 4}, {25, -5}};
  CxList y;
  // Order 1 is the identity; order 3 copies both ends and averages three points elsewhere.
  MovingAverageFilter(1).filter(x, y);
  EXPECT_EQ(y, x);
  MovingAverageFilter(3).filter(x, y);
  ASSERT_EQ(y.size(), x.size());
  EXPECT_EQ(y[0], x[0]);
  for (size_t i = 1; i + 1 < x.size(); ++i) expectNear(y[i], meanOf(x, i - 1, i + 1));
  EXPECT_EQ(y[4], x[4]);
}

TEST(MovingAverageFilter, EvenOrderHasNoCentre) {
  // Order 0 counts as even and throws too.
  for (size_t order : {0u, 2u, 4u}) {
    SCOPED_TRACE(order);
    test::expectThrowWith<QMException>([&] {
      MovingAverageFilter filter(order);
      (void)filter;
    }, "odd order");
  }
}

// Debug text for a curve that drops below the compare value at more than one point.
const char kMultiple[] =
    "During bandwidth computation: found multiple points at which signal drops below compare Value.";
const char kSizes[] = "ComputeBandwidth::computeIndex needs avgVals and origVals of same size.";

TEST(ComputeBandwidth, ComputeIndex) {
  struct Case {
    const char* name;
    std::vector<double> avg;
    std::vector<double> orig;
    bool warnMultiple;
    bool single;
    int32_t index;
    const char* warning;  // nullptr: none
    bool debug;
  };
  const std::vector<double> falling = {10, 9, 7, 4, 2};
  const std::vector<double> dip = {10, 9, 4, 8, 6, 3};
  const std::vector<double> dipOrig = {11, 7.5, 8.5, 9, 6, 2};
  // The compare value is 5 throughout, and -1 means no index was found. In "falling once", index 2
  // holds 7, the last point before the average first drops below 5 at index 3. A point equal to 5
  // counts as not below, so "onto the compare value" ends at index 1.
  const Case cases[] = {
      {"falling once", falling, falling, false, true, 2, nullptr, false},
      {"falling once onto the compare value", {10, 5, 4}, {10, 5, 4}, true, true, 1, nullptr, false},
      {"all above", {9, 8, 7}, {9, 8, 7}, true, true, -1, nullptr, false},
      {"all below", {4, 3, 1}, {4, 3, 1}, true, false, -1, nullptr, false},
      {"first point below", {4, 6, 7}, {4, 6, 7}, false, false, 2, nullptr, false},
      {"dips and recovers", dip, dipOrig, false, false, 4, nullptr, false},
      // Floor min(11, 7.5, 8.5, 9) = 7.5: the last average at or above it is 8 at index 3.
      {"dips and recovers, floor rule", dip, dipOrig, true, false, 3, nullptr, true},
      // Floor min(11, 2, 9) = 2: every average is above it, the last index wins.
      {"floor below everything", {10, 4, 8, 9, 3}, {11, 2, 9, 9, 1}, true, false, 4, nullptr, true},
      // last = 1 is below 2: floor is orig[0] = 12, and no average reaches it.
      {"floor from the first point", {4, 6, 3}, {12, 1, 1}, true, false, -1, nullptr, true},
      {"floor from the first point, reached", {4, 6, 3}, {5, 1, 1}, true, false, 1, nullptr, true},
      {"sizes differ", {10, 4}, {10}, true, false, -1, kSizes, false},
      {"empty", {}, {}, true, true, -1, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogCapture log;
    const std::pair<bool, int32_t> result = ComputeBandwidth::computeIndex(c.avg, c.orig, 5.0, c.warnMultiple);
    EXPECT_EQ(result.first, c.single);
    EXPECT_EQ(result.second, c.index);
    const std::vector<std::string> warnings = log.messages("warning");
    EXPECT_EQ(warnings, c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{});
    // The multiple-drop line is logged at debug level only in the floor-rule cases, all of which
    // have warnMultiple set.
    EXPECT_EQ(log.count(logging::debug, kMultiple), c.debug ? 1u : 0u);
  }
}

}  // namespace
}  // namespace filter_test
}  // namespace quelmar

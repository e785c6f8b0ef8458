/*
 * Smooths complex samples with a centred moving average whose window narrows symmetrically near
 * both ends. Also finds, in an averaged curve, the last index still at or above a threshold, and
 * reports whether the curve crosses below it only once.
 */
#include "Filter.h"

#include "QMException.h"
#include "QMLog.h"

#include <algorithm>
#include <string>

namespace quelmar {

// h = (order-1)/2 points lie on each side of the centre, and m_firstSliding = h+1 is the first
// index where the window slides rather than grows; e.g. order 5 gives 2 and 3.
MovingAverageFilter::MovingAverageFilter(size_t order)
    : m_order(order), m_halfWidth((order - 1) / 2), m_firstSliding((order - 1) / 2 + 1) {
  // The window is centred on its point: an even (or zero) length has no centre.
  if (order % 2 == 0) {
    QM_THROW(QMException("Moving average filter needs an odd order, got " + std::to_string(order)));
  }
}

void MovingAverageFilter::filter(const std::vector<std::complex<double>>& x,
                                 std::vector<std::complex<double>>& y) const {
  const size_t n = x.size();
  if (n < m_order) {
    QM_LOG(logging::error) << "Filter: Vector x is smaller than the order of Moving Average Filter.";
    // The input is too short to hold one full window, so the output is the input unchanged.
    if (&y != &x) y = x;
    return;
  }
  if (!y.empty() && y.size() != n) {
    QM_LOG(logging::warning) << "Filter: y.size != x.size. Will resize y to x.size.";
  }
  y.resize(n);

  // One running sum: each point costs two additions or subtractions and a division,
  // whatever the order.
  const size_t h = m_halfWidth;
  std::complex<double> sum = x[0];
  y[0] = x[0];
  for (size_t i = 1; i < n; ++i) {
    if (i < m_firstSliding) {
      // Growing edge: the window around i takes the next two points and spans x[0..2i], width
      // 2i+1; for order 5, y[2] already averages x[0..4].
      sum += x[2 * i - 1] + x[2 * i];
      y[i] = sum / static_cast<double>(2 * i + 1);
    } else if (i + h < n) {
      sum += x[i + h] - x[i - h - 1];
      y[i] = sum / static_cast<double>(m_order);
    } else if (i == n - 1) {
      y[i] = x[i];
    } else {
      // Shrinking edge: the two leftmost points drop so the window stays centred. E.g. with n 10
      // and order 5, at i 8 x[5] and x[6] leave, and y[8] averages x[7..9] over 3.
      sum -= x[2 * i - n - 1] + x[2 * i - n];
      y[i] = sum / static_cast<double>(2 * (n - i) - 1);
    }
  }
}

std::pair<bool, int32_t> ComputeBandwidth::computeIndex(const std::vector<double>& avgVals,
                                                        const std::vector<double>& origVals, double compareValue,
                                                        bool warnMultiple) {
  constexpr int32_t kNone = -1;
  if (avgVals.size() != origVals.size()) {
    QM_LOG(logging::warning) << "ComputeBandwidth::computeIndex needs avgVals and origVals of same size.";
    return {false, kNone};
  }
  if (avgVals.empty()) return {true, kNone};

  const auto below = [compareValue](double v) { return v < compareValue; };
  const auto first = std::find_if(avgVals.begin(), avgVals.end(), below);
  if (first == avgVals.end()) return {true, kNone};
  const auto atOrAbove = std::find_if(avgVals.rbegin(), avgVals.rend(), [compareValue](double v) {
    return v >= compareValue;
  });
  if (atOrAbove == avgVals.rend()) return {false, kNone};

  const size_t firstIndex = static_cast<size_t>(first - avgVals.begin());
  const size_t last = static_cast<size_t>(avgVals.rend() - atOrAbove) - 1;
  // A single crossing means the last point at or above sits just before the first point below;
  // e.g. {5, 4, 2, 1} against 3 gives {true, 1}.
  if (last + 1 == firstIndex) return {true, static_cast<int32_t>(last)};
  if (!warnMultiple) return {false, static_cast<int32_t>(last)};

  QM_LOG(logging::debug)
      << "During bandwidth computation: found multiple points at which signal drops below compare Value.";
  // With several crossings, the threshold drops to the lowest original value before last
  // (origVals[0] when last < 2). The last averaged point at or above that threshold is returned.
  double floor = origVals[0];
  if (last >= 2) floor = *std::min_element(origVals.begin(), origVals.begin() + static_cast<std::ptrdiff_t>(last));
  for (size_t i = avgVals.size(); i-- > 0;) {
    if (avgVals[i] >= floor) return {false, static_cast<int32_t>(i)};
  }
  return {false, kNone};
}

}  // namespace quelmar

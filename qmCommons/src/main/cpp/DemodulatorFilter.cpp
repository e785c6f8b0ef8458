/*
 * Converts between a demodulator filter's time constant and its 3 dB or noise-equivalent
 * bandwidth, and estimates how many time constants the filter needs to settle. Each conversion
 * scales a per-order factor from the tables by 1/(2π·x). Settling interpolates a per-order row
 * over a grid of -ln(inaccuracy). Orders 0 to 8 have factors and orders 1 to 8 have settling rows;
 * any other order throws QMAPIException through checkOrder.
 */
#include "DemodulatorFilter.h"

#include "QMClientException.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>

namespace quelmar {

namespace {

constexpr double kPi = 3.141592653589793;
// Lower bound for divisors and log arguments, so zero or negative input gives a large finite
// result instead of infinity or NaN.
constexpr double kFloor = 1e-15;
constexpr std::size_t kKnownOrders = 9;

// The system's constants, kept as published (orders 5 to 8 of the NEBW factor differ
// from the closed form in the sixth digit; devices and old results use these values).
constexpr double kFactor3dB[kKnownOrders] = {1.0,
                                             1.0,
                                             0.643594252905583,
                                             0.509824528533959,
                                             0.434979442046082,
                                             0.385614256734674,
                                             0.349945779099238,
                                             0.322629065141088,
                                             0.300845030979835};
constexpr double kFactorNebw[kKnownOrders] = {1.0,
                                              1.570796326794897,
                                              0.785398163397448,
                                              0.589048622548086,
                                              0.490873852123405,
                                              0.429512264413489,
                                              0.386562922927733,
                                              0.354349660176354,
                                              0.329039104803442};

constexpr std::size_t kGridSize = 8;
// Ascending values of -ln(inaccuracy). Column j of each kSettling row is the settling multiple at
// kSettlingGrid[j], and row order-1 belongs to that order.
constexpr double kSettlingGrid[kGridSize] = {0.5, 1, 2, 4, 8, 16, 20, 30};
constexpr double kSettling[kKnownOrders - 1][kGridSize] = {
    {0.5, 1, 2, 4, 8, 16, 20, 30},
    {1.358, 2.147, 3.505, 5.937, 10.44, 19, 23.19, 33.5},
    {2.261, 3.259, 4.878, 7.631, 12.52, 21.54, 25.89, 36.58},
    {3.182, 4.352, 6.187, 9.208, 14.43, 23.85, 28.35, 39.31},
    {4.114, 5.434, 7.457, 10.71, 16.23, 26.02, 30.65, 41.7},
    {5.054, 6.509, 8.698, 12.17, 17.95, 28.08, 32.83, 44.34},
    {5.999, 7.576, 9.919, 13.58, 19.62, 30.05, 34.92, 46.77},
    {6.948, 8.639, 11.12, 14.97, 21.24, 31.97, 36.95, 48.85}};

void checkOrder(uint64_t order) {
  if (order >= kKnownOrders) {
    throwApiException(QMAPIException("Illegal order for demodulator."), BOOST_CURRENT_FUNCTION, __FILE__, __LINE__);
  }
}

double floored(double x) { return std::max(x, kFloor); }

}  // namespace

double DemodulatorFilter::factor3dB() const {
  checkOrder(m_order);
  return kFactor3dB[m_order];
}

double DemodulatorFilter::factorNEBW() const {
  checkOrder(m_order);
  return kFactorNebw[m_order];
}

// The same formula serves both directions, since tc = f/(2π·bw) exactly when bw = f/(2π·tc); e.g.
// order 1, with factor 1.0, turns bw 1 into tc ≈ 0.159.
double DemodulatorFilter::bw3dBToTimeConstant(double bw) const { return factor3dB() / (2 * kPi * floored(bw)); }
double DemodulatorFilter::timeConstantToBw3dB(double tc) const { return factor3dB() / (2 * kPi * floored(tc)); }
double DemodulatorFilter::nebwToTimeConstant(double bw) const { return factorNEBW() / (2 * kPi * floored(bw)); }
double DemodulatorFilter::timeConstantToNebw(double tc) const { return factorNEBW() / (2 * kPi * floored(tc)); }
// The 2π terms cancel, leaving the ratio of the two factors; order 2 gives bw·0.7854/0.6436 ≈
// 1.22·bw.
double DemodulatorFilter::bw3dBToNebw(double bw) const { return bw * factorNEBW() / factor3dB(); }

double DemodulatorFilter::settlingTcMultiple(double inaccuracy) const {
  // Order 0 has no settling row; refuse it rather than read before the table.
  if (m_order == 0) checkOrder(kKnownOrders);
  checkOrder(m_order);
  const double* row = kSettling[m_order - 1];
  const double l = -std::log(floored(inaccuracy));
  const double* upper = std::upper_bound(std::begin(kSettlingGrid), std::end(kSettlingGrid), l);
  // An l at or beyond 30 (inaccuracy below about 1e-13) clamps to the last column; an l below 0.5
  // clamps to the first column at i == 0.
  if (upper == std::end(kSettlingGrid)) return row[kGridSize - 1];
  const auto i = static_cast<std::size_t>(upper - std::begin(kSettlingGrid));
  if (i == 0) return row[0];
  // Linear interpolation between grid points i-1 and i. E.g. inaccuracy 0.01 gives l ≈ 4.605,
  // upper at 8 (i = 4) and f ≈ 0.849, so order 1 yields 8 - 0.849·4 ≈ 4.605.
  const double f = (l - kSettlingGrid[i]) / (kSettlingGrid[i - 1] - kSettlingGrid[i]);
  return row[i] + f * (row[i - 1] - row[i]);
}

}  // namespace quelmar

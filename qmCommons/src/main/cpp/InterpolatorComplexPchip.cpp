#include "InterpolatorComplexPchip.h"

#include "QMException.h"

#include <cmath>
#include <string>

namespace quelmar {

namespace {

// Exact comparison part by part: a NaN part makes two values unequal, so a NaN secant
// never passes for a zero one and a NaN sign never agrees with another.
template <class Y>
bool samePartsPchip(const Y& a, const Y& b) {
  return a.real() == b.real() && a.imag() == b.imag();
}

template <class Y>
bool isZeroPchip(const Y& z) {
  return samePartsPchip(z, Y());
}

template <class Y>
auto modulusPchip(const Y& z) {
  return std::hypot(z.real(), z.imag());
}

// z/|z|, and 0 for |z| = 0; a NaN modulus is not zero and gives a NaN sign.
template <class Y>
Y signPchip(const Y& z) {
  const auto m = modulusPchip(z);
  return m != 0 ? z / m : Y();
}

// The three-point end slope with its limiter. For real data this is the usual PCHIP end
// rule; for complex data the phases of d and the secant must agree exactly, so general
// complex data get a zero end slope (kept: the stored calibrations were made this way).
template <class X, class Y>
Y endSlopePchip(X h0, X h1, const Y& delta0, const Y& delta1) {
  const Y d = ((2 * h0 + h1) * delta0 - h0 * delta1) / (h0 + h1);
  const Y signD = signPchip(d);
  const Y sign0 = signPchip(delta0);
  if (!samePartsPchip(signD, sign0)) return Y();
  if (samePartsPchip(sign0, signPchip(delta1))) return d;
  const Y limit = X(3) * delta0;
  return modulusPchip(limit) < modulusPchip(d) ? limit : d;
}

}  // namespace

template <class X, class Y>
Y InterpolatorComplexPchip<X, Y>::interpolate(const std::vector<X>& x, const std::vector<Y>& y, size_t index,
                                              X xq) {
  const size_t n = x.size();
  if (n < 2) QM_THROW(QMException("PCHIP interpolation needs at least two points, got " + std::to_string(n)));
  if (y.size() != n) {
    QM_THROW(QMException("PCHIP interpolation over " + std::to_string(n) + " abscissae but " +
                         std::to_string(y.size()) + " values"));
  }
  if (index < 1 || index > n - 1) {
    QM_THROW(QMException("PCHIP interval index " + std::to_string(index) + " outside 1 ... " +
                         std::to_string(n - 1)));
  }
  if (!prepared()) computeCoefficients(x, y);
  // Coefficients prepared for other data would be read past their end.
  if (slopes.size() != n) {
    QM_THROW(QMException("PCHIP coefficients belong to " + std::to_string(slopes.size()) +
                         " points, called with " + std::to_string(n)));
  }
  const size_t k = index - 1;
  const X t = xq - x[k];
  return y[k] + t * (slopes[k] + t * (quadraticCoefficients[k] + t * cubicCoefficients[k]));
}

template <class X, class Y>
void InterpolatorComplexPchip<X, Y>::computeCoefficients(const std::vector<X>& x, const std::vector<Y>& y) {
  const size_t n = x.size();
  if (y.size() != n) {
    QM_THROW(QMException("PCHIP coefficients over " + std::to_string(n) + " abscissae but " +
                         std::to_string(y.size()) + " values"));
  }
  if (n < 2) return;
  // Start from zeros, not from a resize of earlier lists: slopes left alone by the rules
  // (two points, a zero secant) must be zero, not those of data prepared before.
  cubicCoefficients.assign(n - 1, Y());
  quadraticCoefficients.assign(n - 1, Y());
  slopes.assign(n, Y());

  std::vector<X> h(n - 1);
  std::vector<Y> delta(n - 1);
  for (size_t k = 0; k + 1 < n; ++k) {
    h[k] = x[k + 1] - x[k];
    delta[k] = (y[k + 1] - y[k]) / h[k];
  }
  computeSlopes(h, delta);
  for (size_t k = 0; k + 1 < n; ++k) {
    quadraticCoefficients[k] = (X(3) * delta[k] - X(2) * slopes[k] - slopes[k + 1]) / h[k];
    cubicCoefficients[k] = (slopes[k] - X(2) * delta[k] + slopes[k + 1]) / (h[k] * h[k]);
  }
}

template <class X, class Y>
void InterpolatorComplexPchip<X, Y>::computeSlopes(const std::vector<X>& h, const std::vector<Y>& delta) {
  const size_t m = h.size();
  if (m < 2) return;
  const size_t n = m + 1;
  for (size_t k = 1; k + 1 < n; ++k) {
    if (isZeroPchip(delta[k - 1]) || isZeroPchip(delta[k])) continue;
    // Weighted harmonic mean of the secants. The weights enter as complex numbers so
    // that the divisions are full complex divisions (scaling, infinity/NaN recovery).
    const Y w1(2 * h[k] + h[k - 1], 0);
    const Y w2(h[k] + 2 * h[k - 1], 0);
    slopes[k] = (w1 + w2) / (w1 / delta[k - 1] + w2 / delta[k]);
  }
  slopes[0] = endSlopePchip(h[0], h[1], delta[0], delta[1]);
  slopes[n - 1] = endSlopePchip(h[m - 1], h[m - 2], delta[m - 1], delta[m - 2]);
}

template class InterpolatorComplexPchip<double, std::complex<double>>;

}  // namespace quelmar

#pragma once
// Shape-preserving piecewise cubic Hermite interpolation (Fritsch and Carlson) carried
// over to complex values: all arithmetic complex, sgn(z) = z/|z|. The interpolator
// caches its coefficients only; abscissae and values are passed on every call, and a
// caller whose data change must start from a fresh interpolator. One thread per object.
#include <complex>
#include <cstddef>
#include <vector>

namespace quelmar {

template <class X, class Y>
class InterpolatorComplexBase {
 public:
  virtual ~InterpolatorComplexBase() = default;
  /// The value at xq of the interpolant on the interval ending at x[index]
  /// (1 <= index <= n - 1; outside that interval the same cubic extrapolates).
  virtual Y interpolate(const std::vector<X>& x, const std::vector<Y>& y, size_t index, X xq) = 0;
};

template <class X, class Y>
class InterpolatorComplexPchip : public InterpolatorComplexBase<X, Y> {
 public:
  /// Prepares the coefficients on first use. Fewer than two points, x and y of different
  /// lengths, an index outside 1 ... n - 1, or coefficients prepared for another number
  /// of points throw QMException.
  Y interpolate(const std::vector<X>& x, const std::vector<Y>& y, size_t index, X xq) override;

  /// Computes slopes and coefficients for strictly increasing x, replacing any earlier
  /// ones; fewer than two points change nothing. x and y of different lengths throw
  /// QMException.
  void computeCoefficients(const std::vector<X>& x, const std::vector<Y>& y);

  bool prepared() const { return !cubicCoefficients.empty(); }
  /// On interval k the interpolant is y[k] + s[k] t + q[k] t^2 + c[k] t^3, t = x - x[k].
  const std::vector<Y>& getSlopes() const { return slopes; }
  const std::vector<Y>& getQuadraticCoefficients() const { return quadraticCoefficients; }
  const std::vector<Y>& getCubicCoefficients() const { return cubicCoefficients; }

 private:
  void computeSlopes(const std::vector<X>& h, const std::vector<Y>& delta);

  std::vector<Y> cubicCoefficients;      // c, one per interval
  std::vector<Y> quadraticCoefficients;  // q, one per interval
  std::vector<Y> slopes;                 // s, one per point
};

extern template class InterpolatorComplexPchip<double, std::complex<double>>;

}  // namespace quelmar

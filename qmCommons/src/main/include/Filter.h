#pragma once
// Smoothing and bandwidth search over calibration traces. Pure computations on the
// caller's lists; bad input is logged and answered, never thrown. Any thread.
#include <complex>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace quelmar {

/// Centred moving average of odd length N; the window shrinks towards both ends, whose
/// points are copied.
class MovingAverageFilter {
 public:
  /// An even order (or 0) throws QMException: such a window has no centre point.
  explicit MovingAverageFilter(size_t order);

  /// y becomes the filtered x (resized to x's length). x shorter than the order gives a
  /// copy of x and logs an error.
  void filter(const std::vector<std::complex<double>>& x, std::vector<std::complex<double>>& y) const;

  size_t order() const { return m_order; }

 private:
  size_t m_order;
  size_t m_halfWidth;
  size_t m_firstSliding;
};

struct ComputeBandwidth {
  /// Where the smoothed magnitudes avgVals fall below compareValue: (crosses once,
  /// index of the last point at or above it), index -1 when no point qualifies.
  static std::pair<bool, int32_t> computeIndex(const std::vector<double>& avgVals,
                                               const std::vector<double>& origVals, double compareValue,
                                               bool warnMultiple);
};

}  // namespace quelmar

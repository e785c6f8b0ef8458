#pragma once
// The transform state of one spectrum signal: its plans and windows, kept between
// segments so that repeated segments of one length plan nothing. Used by the FFT
// worker's thread only.
#include "FFTWBase.h"
#include "FFTWindowCache.h"

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quelmar {
namespace impl {

class RawFFT {
 public:
  using Ptr_t = std::shared_ptr<RawFFT>;

  /// Transforms the first length points of real (and imag for the complex kind);
  /// phase selects the unwrapped, detrended phase input. spectrum receives length
  /// complex bins (complex kind) or length / 2 + 1 (real input); amplitudeScale the
  /// factor 1 / (coherent gain x length), nenbw the window's. Throws QMException when
  /// a row holds fewer than length points, QMAPIException for a window kind that is
  /// none, and the allocator's exceptions.
  void compute(std::size_t length, const std::vector<double>& real, const std::vector<double>& imag, bool complex,
               bool phase, int32_t window, std::vector<std::complex<double>>& spectrum, double& amplitudeScale,
               double& nenbw);

 private:
  // Declared in the reverse order of release: windows go first, then the plans.
  FFTWComplexToComplex m_complexPlan;
  FFTWRealToComplex m_realPlan;
  FFTWindowCache m_windowCache;
};

}  // namespace impl
}  // namespace quelmar

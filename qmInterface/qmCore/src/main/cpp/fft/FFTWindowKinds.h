#pragma once
// The seven window kinds. The rectangular window has no table; the others compute their
// weights once into one, by the formula of their kind (FFTWindowKinds.cpp).
#include "FFTWindow.h"

#include <cstddef>
#include <vector>

namespace quelmar {

class RectangularWindow final : public FFTWindow {
 public:
  explicit RectangularWindow(std::size_t size) noexcept : FFTWindow(size) {}
  double value(std::size_t) const override { return 1.0; }
  double coherentGain() const override { return 1.0; }
  double nenbw() const override { return 1.0; }
  FFT_WINDOW_enum type() const override { return FFT_WINDOW_RECTANGULAR; }
};

/// A window whose weights are a table; the formula and constants are the kind's.
template <FFT_WINDOW_enum Kind>
class TabulatedWindow final : public FFTWindow {
 public:
  explicit TabulatedWindow(std::size_t size);
  double value(std::size_t j) const override { return m_values[j]; }
  double coherentGain() const override;
  double nenbw() const override;
  FFT_WINDOW_enum type() const override { return Kind; }

 private:
  std::vector<double> m_values;
};

using HannWindow = TabulatedWindow<FFT_WINDOW_HANN>;
using HammingWindow = TabulatedWindow<FFT_WINDOW_HAMMING>;
using BlackmanHarrisWindow = TabulatedWindow<FFT_WINDOW_BLACKMAN_HARRIS_4>;
using ExponentialWindow = TabulatedWindow<FFT_WINDOW_EXPONENTIAL>;
using CosineWindow = TabulatedWindow<FFT_WINDOW_COSINE>;
using CosineSquareWindow = TabulatedWindow<FFT_WINDOW_COSINE_SQUARE>;

extern template class TabulatedWindow<FFT_WINDOW_HANN>;
extern template class TabulatedWindow<FFT_WINDOW_HAMMING>;
extern template class TabulatedWindow<FFT_WINDOW_BLACKMAN_HARRIS_4>;
extern template class TabulatedWindow<FFT_WINDOW_EXPONENTIAL>;
extern template class TabulatedWindow<FFT_WINDOW_COSINE>;
extern template class TabulatedWindow<FFT_WINDOW_COSINE_SQUARE>;

}  // namespace quelmar

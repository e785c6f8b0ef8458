#include "FFTWindowKinds.h"

#include <cmath>

namespace quelmar {

namespace {

// The arguments are (j × c) / D with these constants, as the weights were defined.
constexpr double kTwoPi = 6.283185307179586;
constexpr double kFourPi = 12.566370614359172;
constexpr double kSixPi = 18.84955592153876;
constexpr double kHalfPi = 1.5707963267948966;

// Per kind: the weight of point j of a window with span d = N - 1, and the two
// constants. The constants are the large-N values as published with the kinds, stored
// as written rather than computed from a finite table.
template <FFT_WINDOW_enum Kind>
struct WindowFormula;

template <>
struct WindowFormula<FFT_WINDOW_HANN> {
  static constexpr double kCoherentGain = 0.5;
  static constexpr double kNenbw = 1.5;
  static double weight(double j, double d) { return 0.5 - 0.5 * std::cos(j * kTwoPi / d); }
};

template <>
struct WindowFormula<FFT_WINDOW_HAMMING> {
  static constexpr double kCoherentGain = 0.54;
  static constexpr double kNenbw = 1.36282579;
  static double weight(double j, double d) { return 0.54 - 0.46 * std::cos(j * kTwoPi / d); }
};

template <>
struct WindowFormula<FFT_WINDOW_BLACKMAN_HARRIS_4> {
  static constexpr double kCoherentGain = 0.35875;
  static constexpr double kNenbw = 2.00435295;
  static double weight(double j, double d) {
    return 0.35875 - 0.48829 * std::cos(j * kTwoPi / d) + 0.14128 * std::cos(j * kFourPi / d) -
           0.01168 * std::cos(j * kSixPi / d);
  }
};

// The ring-down windows follow a decaying record: rising to e, or falling to 0.
template <>
struct WindowFormula<FFT_WINDOW_EXPONENTIAL> {
  static constexpr double kCoherentGain = 1.71828183;
  static constexpr double kNenbw = 1.08197671;
  static double weight(double j, double d) { return std::exp(j / d); }
};

template <>
struct WindowFormula<FFT_WINDOW_COSINE> {
  static constexpr double kCoherentGain = 0.63661977;
  static constexpr double kNenbw = 1.23370055;
  static double weight(double j, double d) { return std::cos(j * kHalfPi / d); }
};

template <>
struct WindowFormula<FFT_WINDOW_COSINE_SQUARE> {
  static constexpr double kCoherentGain = 0.5;
  static constexpr double kNenbw = 1.5;
  static double weight(double j, double d) {
    const double c = std::cos(j * kHalfPi / d);
    return c * c;
  }
};

}  // namespace

template <FFT_WINDOW_enum Kind>
TabulatedWindow<Kind>::TabulatedWindow(std::size_t size) : FFTWindow(size) {
  // One point has no span to divide by (0 / 0): it weighs 1, as a window of one point
  // must leave its record unchanged.
  if (size == 1) {
    m_values.assign(1, 1.0);
    return;
  }
  m_values.resize(size);
  const double d = span();
  for (std::size_t j = 0; j < size; ++j) m_values[j] = WindowFormula<Kind>::weight(static_cast<double>(j), d);
}

template <FFT_WINDOW_enum Kind>
double TabulatedWindow<Kind>::coherentGain() const {
  return WindowFormula<Kind>::kCoherentGain;
}

template <FFT_WINDOW_enum Kind>
double TabulatedWindow<Kind>::nenbw() const {
  return WindowFormula<Kind>::kNenbw;
}

template class TabulatedWindow<FFT_WINDOW_HANN>;
template class TabulatedWindow<FFT_WINDOW_HAMMING>;
template class TabulatedWindow<FFT_WINDOW_BLACKMAN_HARRIS_4>;
template class TabulatedWindow<FFT_WINDOW_EXPONENTIAL>;
template class TabulatedWindow<FFT_WINDOW_COSINE>;
template class TabulatedWindow<FFT_WINDOW_COSINE_SQUARE>;

}  // namespace quelmar

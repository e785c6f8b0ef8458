#pragma once
// Test records of the FFT tests and an independent reference transform. The records are
// exact in binary (quarters and eighths), so numpy saw the very same numbers.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

namespace quelmar {
namespace test {

struct TransformCase {
  std::size_t n;
  std::vector<std::complex<double>> expected;
};

// Made by /usr/bin/python3 with numpy 1.24.2: numpy.fft.rfft(x) of realFFTInput(n),
// x[j] = ((7j + 3) mod 13 − 6) / 4 (exact in float32 too), printed with %.17g.
inline const std::vector<TransformCase>& realFFTCases() {
  static const std::vector<TransformCase> cases = {
    {8,
     {{0.75, 0},
      {-2.7980970388562798, -1.0909902576697321},
      {-0.5, -2.75},
      {1.7980970388562798, -2.0909902576697323},
      {-3.75, 0}}},
    {7, {{2.25, 0}, {-1.25, 0.51719873321928023}, {-1.25, -0.66994816671489477}, {-1.25, -3.4599385723263536}}},
    {12,
     {{-0.75, 0},
      {-0.74999999999999978, -3.700961894323342},
      {-0.75, 1.2990381056766576},
      {-0.75, -2.5},
      {-0.75, 0.43301270189221908},
      {-0.75000000000000022, -6.299038105676658},
      {-0.75, 0}}},
};
  return cases;
}

inline std::vector<double> realFFTInput(std::size_t n) {
  std::vector<double> x(n);
  for (std::size_t j = 0; j < n; ++j) x[j] = static_cast<double>(static_cast<int>((j * 7 + 3) % 13) - 6) / 4.0;
  return x;
}

inline std::vector<std::complex<double>> complexFFTInput(std::size_t n) {
  std::vector<std::complex<double>> x(n);
  for (std::size_t j = 0; j < n; ++j) {
    x[j] = {static_cast<double>(static_cast<int>((j * 5 + 1) % 9) - 4) / 8.0,
            static_cast<double>(static_cast<int>((j * 3 + 2) % 7) - 3) / 2.0};
  }
  return x;
}

/// The forward DFT sum X[k] = Σ x[j]·e^(−2πi·jk/n) by definition, in long double.
inline std::vector<std::complex<double>> naiveDFT(const std::vector<std::complex<double>>& x) {
  const std::size_t n = x.size();
  const long double twoPi = 6.283185307179586476925286766559L;
  // e^(−2πi·m/n) for m = jk mod n, computed once per m.
  std::vector<std::complex<long double>> twiddle(n);
  for (std::size_t m = 0; m < n; ++m) {
    const long double angle = -twoPi * static_cast<long double>(m) / static_cast<long double>(n);
    twiddle[m] = {std::cos(angle), std::sin(angle)};
  }
  std::vector<std::complex<double>> result(n);
  for (std::size_t k = 0; k < n; ++k) {
    std::complex<long double> sum = 0;
    for (std::size_t j = 0; j < n; ++j) {
      sum += std::complex<long double>(x[j].real(), x[j].imag()) * twiddle[(j * k) % n];
    }
    result[k] = {static_cast<double>(sum.real()), static_cast<double>(sum.imag())};
  }
  return result;
}

/// The largest deviation of a transform from its reference, relative to the reference's
/// largest bin (single bins may be near 0).
template <class Complex>
double relativeDeviation(const Complex* actual, const std::vector<std::complex<double>>& expected) {
  double scale = 0;
  double deviation = 0;
  for (std::size_t k = 0; k < expected.size(); ++k) {
    scale = std::max(scale, std::abs(expected[k]));
    const std::complex<double> a(actual[k].real(), actual[k].imag());
    deviation = std::max(deviation, std::abs(a - expected[k]));
  }
  return scale > 0 ? deviation / scale : deviation;
}

}  // namespace test
}  // namespace quelmar

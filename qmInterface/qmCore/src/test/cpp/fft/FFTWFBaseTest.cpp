// The single-precision plan holder against numpy.fft.rfft, within single precision.
#include "FFTWFBase.h"

#include "FFTTestSignals.h"

#include <gtest/gtest.h>

#include <complex>
#include <cstddef>
#include <vector>

namespace quelmar {
namespace {

// Single precision is allowed a relative deviation of 1e-5, ten million times the bound the
// double-precision tests use.
constexpr double kSingleTolerance = 1e-5;

TEST(FFTWFBase, RealToComplexMatchesNumpy) {
  FFTWFRealToComplex fft;
  for (const auto& c : test::realFFTCases()) {
    SCOPED_TRACE(c.n);
    fft.setSize(c.n);
    ASSERT_EQ(fft.size(), c.n);
    ASSERT_EQ(fft.in.size(), c.n);
    ASSERT_EQ(fft.out.size(), c.n / 2 + 1);
    const std::vector<double> x = test::realFFTInput(c.n);
    // The double input is narrowed to float element by element, while the expected spectrum was
    // made from the unrounded doubles, so the input rounding also falls within the tolerance.
    for (std::size_t j = 0; j < c.n; ++j) fft.in[j] = static_cast<float>(x[j]);
    fft.execute();
    EXPECT_LE(test::relativeDeviation(fft.out.data(), c.expected), kSingleTolerance);
  }
}

TEST(FFTWFBase, LongRecordMatchesReference) {
  // A scope-sized record, where single-precision rounding accumulates.
  constexpr std::size_t kLength = 4096;
  const std::vector<double> x = test::realFFTInput(kLength);
  // The real samples become complex values with zero imaginary parts so that naiveDFT can take
  // them. Only the first kLength / 2 + 1 = 2049 bins are kept, which matches the length of out.
  std::vector<std::complex<double>> complexInput(x.begin(), x.end());
  std::vector<std::complex<double>> expected = test::naiveDFT(complexInput);
  expected.resize(kLength / 2 + 1);
  FFTWFRealToComplex fft;
  fft.setSize(kLength);
  for (std::size_t j = 0; j < kLength; ++j) fft.in[j] = static_cast<float>(x[j]);
  fft.execute();
  EXPECT_LE(test::relativeDeviation(fft.out.data(), expected), kSingleTolerance);
}

}  // namespace
}  // namespace quelmar

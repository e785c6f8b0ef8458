// The double-precision plan holders against numpy.fft: buffer lengths and the
// unnormalised forward transform, for even and odd lengths.
#include "FFTWBase.h"

#include "FFTTestSignals.h"

#include <gtest/gtest.h>

#include <complex>
#include <cstddef>
#include <vector>

namespace quelmar {
namespace {

// Made by /usr/bin/python3 with numpy 1.24.2: numpy.fft.fft(x) of complexFFTInput(n),
// x[j] = ((5j + 1) mod 9 − 4) / 8 + i·((3j + 2) mod 7 − 3) / 2, printed with %.17g.
const test::TransformCase kDoubleComplexCases[] = {
    {8,
     {{-0.125, -0.5},
      {-2.1312815664617708, 0.80805826175840778},
      {0.75, -3.375},
      {4.4597086912079611, 0.30805826175840778},
      {-1.375, -2.5},
      {-3.3687184335382292, 1.6919417382415922},
      {-1.25, -1.625},
      {0.040291308792038905, 1.1919417382415922}}},
    {6,
     {{0.375, -1.5},
      {1.1115381056766578, 1.0747595264191645},
      {0.2455127018922193, 0.8582531754730548},
      {-1.8750000000000002, -4.5},
      {-0.6205127018922193, 0.6417468245269452},
      {-1.4865381056766578, 0.4252404735808355}}},
    {15,
     {{0.375, -0.5},
      {0.57773681019985812, -0.62086936532531012},
      {-3.3195906848084205, 3.3285491498453394},
      {1.5341924298644849, -1.3907205410929613},
      {0.2283248150376268, -4.2361620669035336},
      {2.4105762113533156, 1.7577722283113839},
      {7.0058953324980831, 1.3682670930909508},
      {-5.4403952351174834, -2.2362121494816214},
      {-0.080725103877209881, -3.9477020950303858},
      {-6.2558953324980831, 2.7948518675336813},
      {-2.7855762113533156, 0.24222777168861642},
      {-1.2682256200462148, -3.658656136594673},
      {-0.7841924298644849, -2.2723984195316711},
      {1.5048463117722193, 2.0184840552912999},
      {0.6730287068396259, -0.14743139180111564}}},
};

constexpr double kDoubleTolerance = 1e-12;

TEST(FFTWBase, RealToComplexMatchesNumpy) {
  // One holder through all lengths, so re-planning from a previous length is covered.
  FFTWRealToComplex fft;
  for (const auto& c : test::realFFTCases()) {
    SCOPED_TRACE(c.n);
    fft.setSize(c.n);
    ASSERT_EQ(fft.size(), c.n);
    ASSERT_EQ(fft.in.size(), c.n);
    ASSERT_EQ(fft.out.size(), c.n / 2 + 1);
    ASSERT_EQ(c.expected.size(), c.n / 2 + 1);
    const std::vector<double> x = test::realFFTInput(c.n);
    std::copy(x.begin(), x.end(), fft.in.begin());
    fft.execute();
    EXPECT_LE(test::relativeDeviation(fft.out.data(), c.expected), kDoubleTolerance);
    // The real-to-complex transform keeps its input.
    EXPECT_EQ(std::vector<double>(fft.in.begin(), fft.in.end()), x);
  }
}

TEST(FFTWBase, ComplexToComplexMatchesNumpy) {
  FFTWComplexToComplex fft;
  for (const auto& c : kDoubleComplexCases) {
    SCOPED_TRACE(c.n);
    fft.setSize(c.n);
    ASSERT_EQ(fft.size(), c.n);
    ASSERT_EQ(fft.in.size(), c.n);
    ASSERT_EQ(fft.out.size(), c.n);
    const std::vector<std::complex<double>> x = test::complexFFTInput(c.n);
    std::copy(x.begin(), x.end(), fft.in.begin());
    fft.execute();
    EXPECT_LE(test::relativeDeviation(fft.out.data(), c.expected), kDoubleTolerance);
  }
}

TEST(FFTWBase, EightPointBuffers) {
  FFTWRealToComplex real;
  FFTWComplexToComplex complex;
  real.setSize(8);
  complex.setSize(8);
  EXPECT_EQ(real.in.size(), 8u);
  EXPECT_EQ(real.out.size(), 5u);
  EXPECT_EQ(complex.in.size(), 8u);
  EXPECT_EQ(complex.out.size(), 8u);
}

TEST(FFTWBase, NaiveReferenceAgreesWithNumpy) {
  // The threaded tests compare with the naive sum; it must agree with numpy itself.
  for (const auto& c : kDoubleComplexCases) {
    SCOPED_TRACE(c.n);
    EXPECT_LE(test::relativeDeviation(test::naiveDFT(test::complexFFTInput(c.n)).data(), c.expected), 1e-15);
  }
}

}  // namespace
}  // namespace quelmar

// The window kinds: weights against scipy.signal.windows and numpy formulas, the
// constants as stated, the kinds that are none, and windows of one and no point.
#include "FFTWindow.h"

#include "QMException.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quelmar {
namespace {

// One table row holds a label for the trace, the kind, the length and the expected weight for each
// index from 0 to n − 1.
struct WeightCase {
  const char* name;
  FFT_WINDOW_enum kind;
  std::size_t n;
  std::vector<double> weights;
};

// Made by /usr/bin/python3 with scipy 1.10.1 / numpy 1.24.2, printed with %.17g:
// scipy.signal.windows.hann, hamming and blackmanharris (n, sym=True); for the ring-down
// kinds, with j = arange(n) and D = n − 1: exp(j/D), cos(pi/2*j/D) and cos(pi/2*j/D)**2.
const WeightCase kWeightCases[] = {
    {"hann 5", FFT_WINDOW_HANN, 5, {0, 0.5, 1, 0.5, 0}},
    {"hamming 5", FFT_WINDOW_HAMMING, 5,
     {0.080000000000000071, 0.54000000000000004, 1, 0.54000000000000004, 0.080000000000000071}},
    {"blackmanharris 5", FFT_WINDOW_BLACKMAN_HARRIS_4, 5,
     {6.0000000000001025e-05, 0.21747000000000008, 1, 0.21747000000000008, 6.0000000000001025e-05}},
    {"exponential 5", FFT_WINDOW_EXPONENTIAL, 5,
     {1, 1.2840254166877414, 1.6487212707001282, 2.1170000166126743, 2.7182818284590451}},
    {"cosine 5", FFT_WINDOW_COSINE, 5,
     {1, 0.92387953251128663, 0.70710678118654768, 0.38268343236508984, 6.123233995736766e-17}},
    {"cosine square 5", FFT_WINDOW_COSINE_SQUARE, 5,
     {1, 0.85355339059327351, 0.50000000000000022, 0.1464466094067263, 3.749399456654644e-33}},
    {"hann 8", FFT_WINDOW_HANN, 8,
     {0, 0.18825509907063331, 0.61126046697815728, 0.95048443395120952, 0.95048443395120952, 0.61126046697815728,
      0.18825509907063331, 0}},
    {"hamming 8", FFT_WINDOW_HAMMING, 8,
     {0.080000000000000071, 0.25319469114498272, 0.64235962961990467, 0.95444567923511281, 0.95444567923511281,
      0.64235962961990467, 0.25319469114498272, 0.080000000000000071}},
    {"blackmanharris 8", FFT_WINDOW_BLACKMAN_HARRIS_4, 8,
     {6.0000000000001025e-05, 0.033391723478151239, 0.33283350429856506, 0.88936977222328373, 0.88936977222328373,
      0.33283350429856506, 0.033391723478151239, 6.0000000000001025e-05}},
    {"exponential 8", FFT_WINDOW_EXPONENTIAL, 8,
     {1, 1.1535649948951077, 1.3307121974473499, 1.53506300925521, 1.7707949524351549, 2.042727070266142,
      2.3564184423836605, 2.7182818284590451}},
    {"cosine 8", FFT_WINDOW_COSINE, 8,
     {1, 0.97492791218182373, 0.90096886790241903, 0.78183148246803003, 0.62348980185873348, 0.43388373911755818,
      0.22252093395631448, 6.123233995736766e-17}},
    {"cosine square 8", FFT_WINDOW_COSINE_SQUARE, 8,
     {1, 0.95048443395120985, 0.81174490092936658, 0.6112604669781575, 0.38873953302184272, 0.18825509907063329,
      0.049515566048790469, 3.749399456654644e-33}},
    {"hann 13", FFT_WINDOW_HANN, 13,
     {0, 0.066987298107780702, 0.24999999999999994, 0.5, 0.75, 0.93301270189221919, 1, 0.9330127018922193,
      0.75000000000000022, 0.5, 0.25000000000000033, 0.066987298107780813, 0}},
    {"hamming 13", FFT_WINDOW_HAMMING, 13,
     {0.080000000000000071, 0.14162831425915834, 0.31, 0.54000000000000004, 0.77000000000000002, 0.93837168574084173, 1,
      0.93837168574084173, 0.77000000000000024, 0.54000000000000004, 0.31000000000000039, 0.14162831425915839,
      0.080000000000000071}},
    {"blackmanharris 13", FFT_WINDOW_BLACKMAN_HARRIS_4, 13,
     {6.0000000000001025e-05, 0.0065184555860965006, 0.055645000000000014, 0.21747000000000008, 0.5205749999999999,
      0.85226154441390334, 1, 0.85226154441390356, 0.52057500000000023, 0.21747000000000008, 0.055645000000000194,
      0.006518455586096511, 6.0000000000001025e-05}},
    {"exponential 13", FFT_WINDOW_EXPONENTIAL, 13,
     {1, 1.0869040495212288, 1.1813604128656459, 1.2840254166877414, 1.3956124250860895, 1.5168967963882134,
      1.6487212707001282, 1.7920018256557555, 1.947734041054676, 2.1170000166126743, 2.3009758908928246,
      2.5009400136621287, 2.7182818284590451}},
    {"cosine 13", FFT_WINDOW_COSINE, 13,
     {1, 0.99144486137381016, 0.96592582628906842, 0.92387953251128663, 0.8660254037844386, 0.79335334029123528,
      0.70710678118654768, 0.60876142900872066, 0.50000000000000011, 0.38268343236508984, 0.25881904510252079,
      0.13052619222005171, 6.123233995736766e-17}},
    {"cosine square 13", FFT_WINDOW_COSINE_SQUARE, 13,
     {1, 0.98296291314453366, 0.93301270189221963, 0.85355339059327351, 0.74999999999999989, 0.62940952255126059,
      0.50000000000000022, 0.37059047744873963, 0.25000000000000011, 0.1464466094067263, 0.066987298107780688,
      0.017037086855465889, 3.749399456654644e-33}},
};

TEST(FFTWindow, WeightsMatchScipyAndNumpy) {
  for (const auto& c : kWeightCases) {
    SCOPED_TRACE(c.name);
    // Each case builds a fresh window. Its span must equal n − 1 exactly, which is the D of the
    // numpy formulas, for example 4 for the rows of length 5.
    const auto window = createFFTWindow(c.kind, c.n);
    ASSERT_EQ(window->size(), c.n);
    EXPECT_EQ(window->span(), static_cast<double>(c.n - 1));
    EXPECT_EQ(window->type(), c.kind);
    // The tolerance is absolute, so the near-zero ends such as 6.1e-17 for the cosine at j = D
    // pass as long as the computed end lies within 1e-15 of zero, not bit for bit.
    for (std::size_t j = 0; j < c.n; ++j) EXPECT_NEAR(window->value(j), c.weights[j], 1e-15) << "j = " << j;
  }
}

// value is the raw integer the enum carries, so the table also pins the numbering: 0 to 3 for the
// symmetric kinds and 16 to 18 for the ring-down kinds.
struct KindCase {
  const char* name;
  int32_t value;
  FFT_WINDOW_enum kind;
  double coherentGain;
  double nenbw;
};

// The constants are stored as stated for the kinds, not computed from a finite table.
const KindCase kKindCases[] = {
    {"rectangular", 0, FFT_WINDOW_RECTANGULAR, 1.0, 1.0},
    {"hann", 1, FFT_WINDOW_HANN, 0.5, 1.5},
    {"hamming", 2, FFT_WINDOW_HAMMING, 0.54, 1.36282579},
    {"blackman harris", 3, FFT_WINDOW_BLACKMAN_HARRIS_4, 0.35875, 2.00435295},
    {"exponential", 16, FFT_WINDOW_EXPONENTIAL, 1.71828183, 1.08197671},
    {"cosine", 17, FFT_WINDOW_COSINE, 0.63661977, 1.23370055},
    {"cosine square", 18, FFT_WINDOW_COSINE_SQUARE, 0.5, 1.5},
};

TEST(FFTWindow, KindsAndConstants) {
  for (const auto& c : kKindCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(static_cast<int32_t>(c.kind), c.value);
    // The window is built from the cast integer rather than from the enumerator, as a caller
    // passing a raw number would build it.
    const auto window = createFFTWindow(static_cast<FFT_WINDOW_enum>(c.value), 1024);
    EXPECT_EQ(window->type(), c.kind);
    // Gains and bandwidths are compared with ==, so each accessor must give back exactly the
    // decimal literal in the table.
    EXPECT_EQ(window->coherentGain(), c.coherentGain);
    EXPECT_EQ(window->nenbw(), c.nenbw);
  }
}

TEST(FFTWindow, ValuesThatAreNoKindThrow) {
  // The values sit just outside each numbered range (4 and 5 after 3, 15 and 19 around 16 to 18)
  // or far outside it, one of them negative. Every one must throw with exactly that message.
  for (int32_t value : {4, 5, 15, 19, -1, 1000}) {
    SCOPED_TRACE(value);
    test::expectThrowWith<QMAPIException>([&] { createFFTWindow(static_cast<FFT_WINDOW_enum>(value), 8); },
                                          "Unknown FFT window function.");
  }
}

TEST(FFTWindow, RectangularIsOneEverywhere) {
  const auto window = createFFTWindow(FFT_WINDOW_RECTANGULAR, 4);
  // Indices 4 and 1000 lie past the end of a four-point window, and the test still expects 1.0
  // there, so for this kind value accepts any index.
  for (std::size_t j : {0, 1, 3, 4, 1000}) EXPECT_EQ(window->value(j), 1.0);
}

TEST(FFTWindow, OnePointWeighsOne) {
  // As scipy's windows of length 1; the formulas would divide 0 by a span of 0.
  for (const auto& c : kKindCases) {
    SCOPED_TRACE(c.name);
    // Every kind is covered, rectangular included. A one-point window reports span 0 and weight 1
    // whatever its formula.
    const auto window = createFFTWindow(c.kind, 1);
    EXPECT_EQ(window->size(), 1u);
    EXPECT_EQ(window->span(), 0.0);
    EXPECT_EQ(window->value(0), 1.0);
  }
}

TEST(FFTWindow, NoPointMakesNoTable) {
  for (const auto& c : kKindCases) {
    SCOPED_TRACE(c.name);
    // A zero-length window is still made and keeps its kind. The test reads no value from it.
    const auto window = createFFTWindow(c.kind, 0);
    EXPECT_EQ(window->size(), 0u);
    EXPECT_EQ(window->type(), c.kind);
    // N − 1 from the unsigned difference.
    EXPECT_EQ(window->span(), 18446744073709551615.0);
  }
}

TEST(FFTWindow, RingDownEnds) {
  // With 1001 points, D = 1000 and the middle index 500 is exactly half the span. The cosine
  // therefore sits at cos(pi/4) there and its square at 0.5.
  constexpr std::size_t kLength = 1001;
  const auto exponential = createFFTWindow(FFT_WINDOW_EXPONENTIAL, kLength);
  EXPECT_EQ(exponential->value(0), 1.0);
  // The exponential ends at exp(1) because j / D reaches 1 at the last index.
  EXPECT_NEAR(exponential->value(kLength - 1), 2.718281828459045, 1e-15);
  for (FFT_WINDOW_enum kind : {FFT_WINDOW_COSINE, FFT_WINDOW_COSINE_SQUARE}) {
    SCOPED_TRACE(kind);
    const auto window = createFFTWindow(kind, kLength);
    EXPECT_EQ(window->value(0), 1.0);
    // The cosine kinds end at cos(pi/2), which in floating point is tiny but not zero; 1e-16
    // accepts both that value and its square.
    EXPECT_NEAR(window->value(kLength - 1), 0.0, 1e-16);
    EXPECT_NEAR(window->value(kLength / 2), kind == FFT_WINDOW_COSINE ? 0.70710678118654757 : 0.5, 1e-15);
  }
}

}  // namespace
}  // namespace quelmar

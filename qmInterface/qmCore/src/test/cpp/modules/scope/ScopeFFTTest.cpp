// The FFT processor: transform length, the four outputs of every classic window against
// numpy's spectrum of the same float32 record, a sine at an exact bin, channelmath.
#include "ScopeProcessorFFT.h"

#include "FFTWindow.h"
#include "ScopeTestRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace quelmar {
namespace scope_fft_test {

using test::ScopeBlockSpec;
using test::ScopePathRig;

// The rig mode that puts the FFT processor on the path. The parameter check accepts modes 0 to 3.
constexpr uint32_t kFFTMode = 3;

// The result is the largest power of two not above n, capped at 2^24. For example, 1000 gives 512
// since 1024 > 1000, 0 gives 0, and 2^30 is capped to 2^24.
TEST(ScopeFFT, TransformLengthIsThePowerOfTwoBelow) {
  const std::pair<uint64_t, uint64_t> cases[] = {
      {0, 0}, {1, 1}, {2, 2}, {1000, 512}, {1024, 1024}, {1025, 1024}, {(1u << 24) + 5, 1u << 24}, {1ull << 30, 1u << 24}};
  for (const auto& c : cases) EXPECT_EQ(impl::scopeTransformLength(c.first), c.second) << c.first;
}

// The record: x (float32), calibrated as x * 0.5 + 0.25 and weighted with the float32
// window. Made with /usr/bin/python3 (numpy 1.24, scipy 1.10):
//   j = arange(64)
//   x = round(1000 sin(2 pi 5.3 j / 64) + 300 cos(2 pi 11.7 j / 64) + 50 j / 64 + 20) / 8
//   y = x.astype(float32) * float32(0.5) + float32(0.25)
//   w = ones(64), windows.hann / hamming / blackmanharris(64, sym=True)
//   abs(numpy.fft.rfft((w.astype(float32) * y).astype(float64)))[:32]   # printed with %.9g
const std::vector<float> kRecord = {
    40.0,   80.125,  85.625,  92.0,    107.5,   99.375,   36.25,   -63.75,  -139.75, -144.5,  -89.125,
    -25.375, 11.75,  34.875,  74.25,   127.0,   148.875,  101.75,  2.125,   -88.25,  -120.375, -100.25,
    -70.625, -55.125, -33.5,  24.5,    108.375, 164.125,  146.25,  65.875,  -19.625, -64.375, -73.5,
    -81.875, -100.625, -98.625, -41.375, 58.375, 141.25,  156.0,   107.5,   45.5,    7.375,   -15.875,
    -55.25, -111.25, -141.0,  -102.625, -6.5,   87.875,  127.75,   114.0,   87.375,  73.875,  55.75,
    1.125,  -84.125, -147.625, -139.875, -65.5, 20.75,   70.0,     83.0,    93.75};

// The raw |rfft| of the windowed, calibrated record with no scaling. The test rescales it to each
// output kind.
struct WindowSpectrum {
  FFT_WINDOW_enum kind;
  std::vector<double> magnitude;  // |rfft| of bins 0 to 31
};

// One row per window kind, each computed from the same 64-sample kRecord.
const WindowSpectrum kSpectra[] = {
    {FFT_WINDOW_RECTANGULAR,
     {316.8125, 126.98561, 149.723834, 209.65663, 375.636575, 1691.03184, 766.818216, 341.070135,
      238.248107, 202.422541, 206.752514, 316.966272, 432.775741, 48.9800304, 15.7121603, 19.2607606,
      23.3911208, 25.1844332, 26.2109043, 26.5761245, 26.3639993, 26.3030577, 26.0672482, 25.8224558,
      25.480147, 25.1089514, 24.920517, 24.6445088, 24.3476448, 24.4484294, 24.2032347, 24.2056874}},
    {FFT_WINDOW_HANN,
     {93.8829184, 52.9753873, 4.82287802, 23.8636558, 295.261102, 930.640853, 716.897825, 89.6479794,
      18.70823, 11.0082124, 29.1537129, 213.758763, 279.870741, 88.0824154, 7.09575756, 1.75207209,
      0.767674577, 0.327038257, 0.0940841909, 0.166508133, 0.128180172, 0.00928990259, 0.0631688582, 0.0625579611,
      0.0422997376, 0.0724966518, 0.0589228311, 0.00827682347, 0.105699816, 0.0861365642, 0.0743202936,
      0.0377976681}},
    {FFT_WINDOW_HAMMING,
     {111.717261, 39.1086092, 7.63759946, 8.1215125, 242.106506, 991.39217, 720.717964, 55.7781276,
      4.04947393, 6.14120384, 10.70756, 221.896849, 292.051406, 77.4440501, 6.5750638, 2.86675318,
      2.4699566, 2.14068606, 2.18339269, 2.21296657, 2.03528577, 2.11235358, 2.06302102, 2.06785302,
      2.02831371, 1.9550008, 2.00522977, 1.96922313, 1.85119957, 2.03002641, 1.87529102, 1.90873793}},
    {FFT_WINDOW_BLACKMAN_HARRIS_4,
     {68.6610508, 47.6461833, 11.4544719, 82.5460425, 373.54603, 683.295516, 589.159656, 232.200852,
      32.6998011, 9.40187661, 69.603321, 176.684758, 204.934964, 111.985166, 25.0986473, 1.22725591,
      0.0857740909, 0.110365892, 0.094631516, 0.0716166954, 0.062459419, 0.0475533389, 0.0225701147,
      0.0107672159, 0.0200525598, 0.0492702859, 0.0411963343, 0.0257527644, 0.0681817004, 0.0817819072,
      0.0514937238, 0.019546461}},
};

// Power squares the amplitude. Density divides by the noise bandwidth: by enbw for power, by
// sqrt(enbw) for amplitude. The test undoes both steps to compare.
struct OutputKind {
  const char* name;
  bool power;
  bool density;
};

const OutputKind kOutputs[] = {
    {"amplitude", false, false}, {"power", true, false}, {"amplitude density", false, true}, {"power density", true, true}};

// 64 samples give half = 32 one-sided bins.
TEST(ScopeFFT, OutputsMatchNumpysSpectrum) {
  constexpr double dt = 1e-3;
  constexpr double half = 32;
  for (const auto& spectrum : kSpectra) {
    const auto window = createFFTWindow(spectrum.kind, 64);
    // The window's constants calibrate: amplitude of a sine at a bin, noise bandwidth in Hz.
    const double scale = 0.5 / (window->coherentGain() * half);
    // This is nenbw times the bin width: 0.5 / 32 / 1e-3 = 15.625 Hz, i.e. 1 / (64 · dt).
    const double enbw = window->nenbw() * 0.5 / half / dt;
    double peak = 0;
    for (double m : spectrum.magnitude) peak = std::max(peak, m);
    for (const auto& output : kOutputs) {
      SCOPED_TRACE(std::string("window ") + std::to_string(spectrum.kind) + ", " + output.name);
      ScopePathRig rig(kFFTMode);
      // A weight of 0 disables averaging. The test then expects channelmath 2, against 3 when
      // averaging is on.
      rig.settings.averagerWeight = 0;
      rig.settings.fftWindow = static_cast<uint32_t>(spectrum.kind);
      rig.settings.fftPower = output.power;
      rig.settings.fftSpectralDensity = output.density;
      ScopeBlockSpec spec;
      spec.format = 2;
      spec.total = 64;
      spec.dt = dt;
      spec.samples.assign(kRecord.begin(), kRecord.end());
      qmScopeWave wave = test::scopeBlock(spec);
      wave.channelscaling[0] = 0.5f;
      wave.channeloffset[0] = 0.25;
      EXPECT_TRUE(rig.take(wave));
      // A 64-sample record keeps 64 as its transform length and yields 32 bins. That also becomes
      // the entry's totalsamples.
      const std::vector<float> got = rig.floats(0, 32);
      for (std::size_t i = 0; i < got.size(); ++i) {
        // The DC bin is not doubled. Every other bin carries both halves of the two-sided
        // spectrum.
        const double amplitude = (i == 0 ? 1.0 : 2.0) * spectrum.magnitude[i] * scale;
        // Back to the amplitude, so that one tolerance serves all four outputs: 1e-5
        // relative, plus the rounding of a float transform relative to its peak.
        double back = got[i];
        // Undo the density division first, then the squaring, to get back to an amplitude.
        if (output.density) back *= output.power ? enbw : std::sqrt(enbw);
        if (output.power) back = std::sqrt(back);
        // For the rectangular peak, 1691.03 / 64 ≈ 26.4, so the peak term adds about 5.3e-6
        // absolute.
        EXPECT_NEAR(back, amplitude, 1e-5 * amplitude + 2e-7 * peak * scale) << "bin " << i;
      }
      EXPECT_EQ(rig.lastWave().channelmath[0], 2);
      EXPECT_EQ(rig.lastWave().totalsamples, 32u);
    }
  }
}

// Two runs on fresh rigs, one reading amplitude and one reading power.
TEST(ScopeFFT, ASineAtABinReadsItsAmplitude) {
  // int16 sine of 16384 counts at bin 10 of 1024 samples, full scale 2^15: amplitude 0.5
  // (0.5000024 for the rounded counts), power 0.25.
  for (bool power : {false, true}) {
    SCOPED_TRACE(power ? "power" : "amplitude");
    ScopePathRig rig(kFFTMode);
    rig.settings.averagerWeight = 0;
    rig.settings.fftPower = power;
    ScopeBlockSpec spec;
    spec.total = 1024;
    // With channel 0's scaling NaN, the expected 0.5 equals 16384 / 2^15. The counts are therefore
    // read relative to full scale.
    spec.scaling = {std::numeric_limits<float>::quiet_NaN(), 1, 1, 1};
    // Ten whole periods fit in 1024 samples, so the energy stays in bin 10 and bins 9 and 0 read
    // near zero.
    for (int j = 0; j < 1024; ++j) spec.samples.push_back(std::round(16384 * std::sin(2 * M_PI * 10 * j / 1024.0)));
    EXPECT_TRUE(rig.take(spec));
    const std::vector<float> got = rig.floats(0, 512);
    EXPECT_NEAR(got[10], power ? 0.25 : 0.5, 1e-5);
    EXPECT_NEAR(got[9], 0.0, 1e-5);
    EXPECT_NEAR(got[0], 0.0, 1e-5);
  }
}

// 1000 samples transform over 512, and half of that gives 256 bins. The default weight leaves
// averaging on, yet a single record of 1.0 still reads 1.0 at DC.
TEST(ScopeFFT, ARecordOf1000SamplesGives256Bins) {
  ScopePathRig rig(kFFTMode);
  ScopeBlockSpec spec;
  spec.format = 2;
  spec.total = 1000;
  spec.samples.assign(1000, 1.0);
  EXPECT_TRUE(rig.take(spec));
  EXPECT_EQ(rig.lastWave().totalsamples, 256u);
  EXPECT_EQ(rig.lastWave().wavefloat.size(), 256u);
  EXPECT_EQ(rig.lastWave().channelmath[0], 3) << "averaging is on by default (weight 10)";
  EXPECT_NEAR(rig.lastWave().wavefloat[0], 1.0, 1e-6) << "the DC bin of a constant is not doubled";
}

// DC 0 and then DC 2 at weight 3 give 1.0, the same proportion as 0 then 1 giving 0.5 in the
// assembly test.
TEST(ScopeFFT, AveragedSpectra) {
  ScopePathRig rig(kFFTMode);
  rig.settings.averagerWeight = 3;
  ScopeBlockSpec spec;
  spec.format = 2;
  spec.total = 8;
  spec.samples.assign(8, 0.0);
  rig.take(spec);
  spec.samples.assign(8, 2.0);
  rig.take(spec);
  EXPECT_NEAR(rig.lastWave().wavefloat[0], 1.0, 1e-6) << "DC 0 then 2, weight 3";
}

}  // namespace scope_fft_test
}  // namespace quelmar

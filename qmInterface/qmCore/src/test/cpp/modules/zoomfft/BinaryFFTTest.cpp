// The zoom FFT calculator alone, fed synthetic demodulator events: its spectra in all
// five modes against numpy, its schedule of previews and full records, gap handling.
#include "BinaryFFT.h"

#include "CoreSpectrumWave.h"
#include "QMClientException.h"
#include "SampleRecords.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace quelmar {
namespace {

using impl::BinaryFFT;

// With kDelta the sample spacing is 1e-4 s, which gives the 1e4 rate and, over 16 samples, the 625
// Hz bin step of the expected tables.
constexpr double kTimeBase = 1e-6;  // seconds per tick
// Every generated sample is this many ticks after the previous one; a gap test adds one more
// spacing.
constexpr uint64_t kDelta = 100;    // ticks between samples: 10 kHz
// The filter time constant; with kOrder it gives the expected filter column (1 + (2 pi f
// 1e-4)^2)^(-3/2).
constexpr double kTc = 1e-4;
// Filter order 3, which gives the -3/2 exponent of the filter column and the 3/32 / tc noise
// bandwidth.
constexpr uint64_t kOrder = 3;

// One input sample of the table: x, y and the demodulator frequency.
struct Sample3 {
  double x, y, frequency;
};
// One expected spectrum bin: its x and y, its grid frequency relative to the centre, and the
// filter response there.
struct Point {
  double x, y, grid, filter;
};

// Made by /usr/bin/python3 with numpy 1.24: x and y drawn by default_rng(23).normal(0, 1)
// and rounded to 6 digits, the frequency 1e5 + normal(0, 50) rounded to 3 digits. The
// spectra are numpy.fft.fft (mode 0, bins n/2+1 ... n-1 then 0 ... n/2-1) and
// numpy.fft.rfft (modes 1 to 4) of the record times the Hann window
// 0.5 - 0.5 cos(2 pi j / 15), scaled by 1 / (0.5 * 16), single-sided bins doubled
// (mode 4: times 2 f instead); mode 2 and 4 take the phase unwrapped step by step
// (jumps beyond pi) with the line through its end points removed. Grid step
// 1 / (100 * 16 * 1e-6) = 625 Hz; filter (1 + (2 pi f 1e-4)^2)^(-3/2).
const Sample3 kRecord[16] = {
    {0.553261, -0.72451500000000002, 99978.660000000003},
    {0.21760099999999999, -0.51724899999999996, 100090.34699999999},
    {-0.05799, -0.306558, 100101.75599999999},
    {-2.3189359999999999, 0.256552, 99939.201000000001},
    {0.43149399999999999, -0.29385600000000001, 100028.507},
    {-2.1262799999999999, -0.35470800000000002, 100000.226},
    {0.90992099999999998, -0.616815, 99970.581000000006},
    {0.605966, 0.089583999999999997, 99902.714999999997},
    {0.83005700000000004, -1.344166, 100051.22900000001},
    {0.82769800000000004, 0.052185000000000002, 99956.972999999998},
    {0.298514, 1.3100259999999999, 100014.95},
    {-0.53500099999999995, -0.76691299999999996, 100004.095},
    {-0.307062, -0.045392000000000002, 100093.50900000001},
    {1.5080720000000001, 2.8172090000000001, 100058.8},
    {-0.582229, -0.99267399999999995, 99942.232999999993},
    {-0.22812399999999999, -1.6211420000000001, 99986.880000000005},
};
// Mode 0, full two-sided spectrum without the 5000 Hz bin: 15 bins from -4375 to 4375 Hz, with 0
// Hz at index 7.
const Point kMode0[] = {
    {-0.2383555724396485, -0.29632901061189731, -4375, 0.039954175524493638},
    {-0.0052174671497308145, -0.056939364287720007, -3750, 0.059631223594812023},
    {0.08035173484263855, 0.44821660970020361, -3125, 0.093470375676263373},
    {-0.066266068816853069, -0.24103676809178562, -2500, 0.15487947791910639},
    {-0.1198216474609802, 0.16826748730671365, -1875, 0.27100182637080539},
    {0.28324735897817094, -0.15893555549563337, -1250, 0.48640193357561606},
    {-0.10913396906060466, -0.019055498323182402, -625, 0.80643858911796606},
    {0.11011352122148638, -0.14973627179295693, 0, 1},
    {-0.46845030103012414, 0.34232294641431793, 625, 0.80643858911796606},
    {0.56056881916922574, -0.085045511244899341, 1250, 0.48640193357561606},
    {-0.33142470138622515, -0.046807336353786949, 1875, 0.27100182637080539},
    {0.051527062494238413, -0.21857004581320885, 2500, 0.15487947791910639},
    {0.34283190129751595, 0.27828525676224164, 3125, 0.093470375676263373},
    {-0.4942105905060839, -0.27483490177040848, 3750, 0.059631223594812023},
    {0.023014923726277919, 0.45457891904936798, 4375, 0.039954175524493638},
};
// Single-sided modes give n/2 + 1 = 9 bins from 0 to 5000 Hz; y is zero at both ends.
const Point kMode1[] = {
    {1.1136989312325329, 0, 0, 1},
    {-1.110609455718012, -0.3499662687211143, 625, 0.80643858911796606},
    {-0.077291065373101486, 0.11186096492522461, 1250, 0.48640193357561606},
    {0.002366324041697121, 0.20684000336289346, 1875, 0.27100182637080539},
    {-0.036320608010004474, -0.24786431860152358, 2500, 0.15487947791910639},
    {-0.11165528316359585, 0.11222868093755475, 3125, 0.093470375676263373},
    {0.66078638375027776, 0.11949321272046491, 3750, 0.059631223594812023},
    {-0.34264313559539261, -0.2635070739263104, 4375, 0.039954175524493638},
    {-0.19666418232880334, 0, 5000, 0.027904830742777945},
};
// Mode 2, taken from the unwrapped, detrended phase.
const Point kMode2[] = {
    {-1.7876623581241393, 0, 0, 1},
    {2.0754477320443416, 1.2149789308712946, 625, 0.80643858911796606},
    {-0.50238083257075195, -0.46828440621414763, 1250, 0.48640193357561606},
    {0.4821798330686663, -0.51779682827757068, 1875, 0.27100182637080539},
    {-0.1720224066450422, 0.84376912166143536, 2500, 0.15487947791910639},
    {0.13818940737761964, -0.55481567945942989, 3125, 0.093470375676263373},
    {-0.64697920450027002, -0.27367668351779068, 3750, 0.059631223594812023},
    {0.29871301230978509, 0.61066515545746747, 4375, 0.039954175524493638},
    {0.22902963407958166, 0, 5000, 0.027904830742777945},
};
// Mode 3 values are of the order of the 1e5 frequency column.
const Point kMode3[] = {
    {93744.6971272097, 0, 0, 1},
    {-100571.07660018359, -19989.384184532439, 625, 0.80643858911796606},
    {4447.269400399935, 1830.7640948490841, 1250, 0.48640193357561606},
    {1405.9174709161753, 948.69696889422994, 1875, 0.27100182637080539},
    {616.42163950027316, 569.01416869945388, 2500, 0.15487947791910639},
    {222.93955566314162, 395.18977708676903, 3125, 0.093470375676263373},
    {119.9435457932118, 244.28717670027595, 3750, 0.059631223594812023},
    {-15.829724805014848, 117.8183373048123, 4375, 0.039954175524493638},
    {59.435171012330102, 0, 5000, 0.027904830742777945},
};
// Mode 4 scales each bin by 2 f rather than doubling it, so the 0 Hz bin is zero.
const Point kMode4[] = {
    {-0, 0, 0, 1},
    {1297.1548325277136, 759.36183179455918, 625, 0.80643858911796606},
    {-627.97604071343994, -585.35550776768457, 1250, 0.48640193357561606},
    {904.08718700374936, -970.86905302044499, 1875, 0.27100182637080539},
    {-430.0560166126055, 2109.4228041535885, 2500, 0.15487947791910639},
    {431.84189805506139, -1733.7989983107184, 3125, 0.093470375676263373},
    {-2426.1720168760125, -1026.287563191715, 3750, 0.059631223594812023},
    {1306.8694288553097, 2671.66005512642, 4375, 0.039954175524493638},
    {1145.1481703979082, 0, 5000, 0.027904830742777945},
};

/// n samples spaced kDelta from first, each (x, y, frequency) = value(i).
template <class F>
std::vector<qmDemodSample> samples(uint64_t first, std::size_t n, F value) {
  // Only timestamp, x, y and frequency are set; other fields of qmDemodSample keep their
  // value-initialised state.
  std::vector<qmDemodSample> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Timestamps step evenly by kDelta, so the calculator measures the 10 kHz spacing.
    out[i].timestamp = first + i * kDelta;
    const Sample3 v = value(i);
    out[i].x = v.x;
    out[i].y = v.y;
    out[i].frequency = v.frequency;
  }
  return out;
}

// The 16 table samples, starting at timestamp 1000, so the last one is at 2500.
std::vector<qmDemodSample> tableRecord() {
  return samples(1000, 16, [](std::size_t i) { return kRecord[i]; });
}

// A constant signal of 1 + 0i at 100 kHz; its content is not checked, only when spectra are due.
std::vector<qmDemodSample> zeros(uint64_t first, std::size_t n) {
  return samples(first, n, [](std::size_t) { return Sample3{1.0, 0.0, 1e5}; });
}

// Defaults: no overlap, window 1 (the window of the numpy tables) and a grid relative to the
// centre frequency.
BinaryFFT calculator(uint64_t bit, uint64_t mode, double overlap = 0.0, uint32_t window = 1, bool absolute = false) {
  // The fifth argument is always 0 in these tests.
  return BinaryFFT(bit, mode, absolute, overlap, 0, kTc, kOrder, kTimeBase, window);
}

// Largest absolute value, 0 for an empty vector; used to scale the tolerances.
double largestMagnitude(const std::vector<double>& values) {
  double m = 0.0;
  for (double v : values) m = std::max(m, std::fabs(v));
  return m;
}

// One mode with its expected table and bin count.
struct ModeCase {
  uint64_t mode;
  const Point* expected;
  std::size_t count;
};

TEST(BinaryFFT, EveryModeMatchesNumpy) {
  // Mode 0 gives 15 bins, the single-sided modes 9 each.
  const ModeCase cases[] = {{0, kMode0, 15}, {1, kMode1, 9}, {2, kMode2, 9}, {3, kMode3, 9}, {4, kMode4, 9}};
  for (const ModeCase& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    // Bit 4 means a 16-sample record, so the table fills it at once.
    BinaryFFT fft = calculator(4, c.mode);
    const auto record = tableRecord();
    fft.addData(record.data(), record.size());
    // The whole record arrives in one event, so the first transform is already full length.
    ASSERT_TRUE(fft.prepareTransform());
    EXPECT_TRUE(fft.full()) << "bit 4 has no preview";
    fft.doFFT();
    CoreSpectrumWave wave(QM_SPECTRUM_RESULT_FFT, 16);
    // The wave is sized for 16 samples, but fillResult sets samplecount to the mode's bin count.
    fft.fillResult(wave);
    ASSERT_EQ(wave.samplecount, c.count);
    std::vector<double> ex, ey;
    for (std::size_t i = 0; i < c.count; ++i) {
      ex.push_back(c.expected[i].x);
      ey.push_back(c.expected[i].y);
    }
    // 1e-12 of the largest value of the signal: near-zero bins carry the rounding of the large ones.
    const double tolX = 1e-12 * std::max(largestMagnitude(ex), largestMagnitude(ey));
    // Each signal of the wave, not only the ones checked below, has to have exactly the bin count.
    for (const auto& signal : wave.doubleSignals) ASSERT_EQ(signal.second.size(), c.count) << signal.first;
    for (std::size_t i = 0; i < c.count; ++i) {
      SCOPED_TRACE(i);
      const Point& e = c.expected[i];
      EXPECT_NEAR(wave.doubleSignals["x"][i], e.x, tolX);
      EXPECT_NEAR(wave.doubleSignals["y"][i], e.y, tolX);
      EXPECT_NEAR(wave.doubleSignals["r"][i], std::hypot(e.x, e.y), tolX);
      // Grid values reach 4375 Hz, so the tolerance is 1e-12 of 5000.
      EXPECT_NEAR(wave.doubleSignals["grid"][i], e.grid, 1e-12 * 5000);
      EXPECT_NEAR(wave.doubleSignals["filter"][i], e.filter, 1e-12);
    }
    EXPECT_EQ(wave.spectrummode, c.mode);
    // Flag 8 set alone; the absolute-grid test expects 4 + 8.
    EXPECT_EQ(wave.flags, 8) << "full, grid around 0 Hz";
    EXPECT_EQ(wave.window, 1);
    EXPECT_DOUBLE_EQ(wave.resolution, 625.0);
    EXPECT_DOUBLE_EQ(wave.rate, 1e4);
    EXPECT_DOUBLE_EQ(wave.center, kRecord[15].frequency);
    // The equivalent noise bandwidth of the Hann window is 1.5 bins.
    EXPECT_DOUBLE_EQ(wave.nenbw, 1.5);
    // The spectrum is stamped with its last sample: 1000 + 15 * 100 = 2500.
    EXPECT_EQ(wave.timestamp, 1000u + 15 * kDelta);
    // The rejection is the filter response at the last bin in dB: for mode 0 the 4375 Hz bin, for
    // the others 5000 Hz.
    EXPECT_NEAR(wave.aliasingreject, -20.0 * std::log10(c.expected[c.count - 1].filter), 1e-9);
    // Third-order filter: noise bandwidth 3/32 / tc.
    EXPECT_NEAR(wave.bandwidth, 3.0 / 32.0 / kTc, 1e-6 * 3.0 / 32.0 / kTc);
  }
}

// Samples of constant amplitude 2 whose phase grows 2.1 rad per sample, far beyond pi, so the
// unwrap must add 2 pi at most steps.
TEST(BinaryFFT, APhaseRampDetrendsToZero) {
  // A constant frequency offset: the phase grows 2.1 rad per sample and wraps often.
  for (uint64_t mode : {uint64_t{2}, uint64_t{4}}) {
    SCOPED_TRACE(mode);
    // Bit 6 means a 64-sample full record; window 0 is used here instead of the table's window.
    BinaryFFT fft = calculator(6, mode, 0.0, 0);
    const auto record = samples(5000, 64, [](std::size_t i) {
      const double phi = 0.3 + 2.1 * static_cast<double>(i);
      return Sample3{2.0 * std::cos(phi), 2.0 * std::sin(phi), 1e5};
    });
    // Fed in four events, so that previews come first.
    bool fullSeen = false;
    // Four events of 16 give previews at 16 and 32 samples and the full spectrum at 64.
    for (std::size_t k = 0; k < 4; ++k) {
      fft.addData(record.data() + 16 * k, 16);
      // Events that bring no spectrum are skipped, so the check below runs only on real
      // transforms.
      if (!fft.prepareTransform()) continue;
      fft.doFFT();
      CoreSpectrumWave wave(QM_SPECTRUM_RESULT_FFT, 64);
      fft.fillResult(wave);
      fullSeen = fullSeen || fft.full();
      // After detrending, the linear phase leaves nothing; mode 4 multiplies bins by 2 f, up to
      // 1e4 at 5000 Hz, so its tolerance is scaled by that.
      EXPECT_LT(largestMagnitude(wave.doubleSignals["r"]), 1e-12 * (mode == 4 ? 1e4 : 1.0));
    }
    EXPECT_TRUE(fullSeen);
  }
}

TEST(BinaryFFT, PreviewsDoubleUntilTheFullRecord) {
  // bit 6, events of 10 samples: previews of 16 and 32 points after the events that
  // bring the ring to 16 and 32 samples, then 64 points once 64 are there.
  BinaryFFT fft = calculator(6, 1);
  std::vector<uint64_t> lengths;
  for (std::size_t k = 0; k < 8; ++k) {
    // Each event continues the timestamps of the previous one without a gap.
    const auto event = zeros(1000 + 10 * k * kDelta, 10);
    fft.addData(event.data(), event.size());
    lengths.push_back(fft.prepareTransform() ? fft.length() : 0);
    // A due transform is run before the next event, as the caller would.
    if (lengths.back() != 0) fft.doFFT();
  }
  // The ring reaches 20 samples after event 2, 40 after event 4 and 70 after event 7.
  const std::vector<uint64_t> expected = {0, 16, 0, 32, 0, 0, 64, 0};
  EXPECT_EQ(lengths, expected);
}

TEST(BinaryFFT, OverlapSetsTheSamplesBetweenFullSpectra) {
  struct Case {
    double overlap;
    uint64_t samplesPerSpectrum;
  } cases[] = {{0.5, 512}, {0.0, 1024}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.overlap);
    BinaryFFT fft = calculator(10, 0, c.overlap, 0);
    // Samples are counted at the end of each event; events of 64 divide 512 and 1024 evenly.
    std::vector<uint64_t> fullAt;  // samples fed when a full spectrum was due
    // 96 events are 6144 samples, enough for at least three full spectra in either case.
    for (std::size_t k = 0; k < 96; ++k) {
      const auto event = zeros(1000 + 64 * k * kDelta, 64);
      fft.addData(event.data(), event.size());
      if (!fft.prepareTransform()) continue;
      fft.doFFT();
      // Previews are left out; only the spacing between full spectra is checked.
      if (fft.full()) fullAt.push_back(64 * (k + 1));
    }
    ASSERT_GE(fullAt.size(), 3u);
    // The first full spectrum is not part of the check; only the distances between them are.
    for (std::size_t i = 1; i < fullAt.size(); ++i) EXPECT_EQ(fullAt[i] - fullAt[i - 1], c.samplesPerSpectrum);
  }
}

TEST(BinaryFFT, ATimestampGapRestartsAtA16PointPreview) {
  // Bit 6: 64 samples make the full record.
  BinaryFFT fft = calculator(6, 1);
  uint64_t t = 1000;
  // Four gapless events of 16 reach the full 64-sample record.
  for (int k = 0; k < 4; ++k, t += 16 * kDelta) {
    const auto event = zeros(t, 16);
    fft.addData(event.data(), event.size());
    if (fft.prepareTransform()) fft.doFFT();
  }
  ASSERT_EQ(fft.length(), 64u) << "in the full phase before the gap";
  // One sample missing between the events.
  t += kDelta;
  std::vector<uint64_t> lengths;
  for (int k = 0; k < 3; ++k, t += 16 * kDelta) {
    const auto event = zeros(t, 16);
    fft.addData(event.data(), event.size());
    // A full-phase calculator would wait for its next full record, but the gap resets it to
    // previews.
    lengths.push_back(fft.prepareTransform() ? fft.length() : 0);
    if (lengths.back() != 0) fft.doFFT();
  }
  // The gap event starts the new record; its spacing is measured against the next one.
  const std::vector<uint64_t> expected = {0, 16, 32};
  EXPECT_EQ(lengths, expected);
}

TEST(BinaryFFT, NoSpectrumBeforeTheSampleSpacingIsKnown) {
  // Bit 5: a 32-sample full record.
  BinaryFFT fft = calculator(5, 1);
  // Equal timestamps: no spacing, so no grid a spectrum could be written on.
  auto event = zeros(1000, 40);
  // All 40 samples share one timestamp, so no spacing can be measured.
  for (auto& s : event) s.timestamp = 1000;
  fft.addData(event.data(), event.size());
  EXPECT_FALSE(fft.prepareTransform());
  // Single samples: the spacing is known from the second event on.
  BinaryFFT single = calculator(5, 1);
  std::vector<uint64_t> lengths;
  for (std::size_t k = 0; k < 17; ++k) {
    // One sample per event, each one spacing after the previous.
    const auto one = zeros(1000 + k * kDelta, 1);
    single.addData(one.data(), 1);
    lengths.push_back(single.prepareTransform() ? single.length() : 0);
  }
  // Index 15 is the 16th event, the first with enough samples for a 16-point preview.
  EXPECT_EQ(lengths[15], 16u) << "the 16th sample brings the first preview";
  // Exactly one of the 17 events yields a spectrum; the 17th adds too little for the next preview.
  EXPECT_EQ(std::count(lengths.begin(), lengths.end(), 0u), 16);
}

TEST(BinaryFFT, AbsoluteGridIsCentredOnTheLastFrequency) {
  // Mode 0 with window 0 and an absolute grid.
  BinaryFFT fft = calculator(4, 0, 0.0, 0, true);
  const auto record = tableRecord();
  fft.addData(record.data(), record.size());
  ASSERT_TRUE(fft.prepareTransform());
  fft.doFFT();
  CoreSpectrumWave wave(QM_SPECTRUM_RESULT_FFT, 16);
  fft.fillResult(wave);
  // Mode 0 again gives the 15 bins of -7 to +7 steps of 625 Hz.
  ASSERT_EQ(wave.samplecount, 15u);
  const double center = kRecord[15].frequency;
  // The grid is shifted by the last sample's frequency, so the middle bin at index 7 equals it.
  EXPECT_DOUBLE_EQ(wave.doubleSignals["grid"][0], center - 7 * 625.0);
  EXPECT_DOUBLE_EQ(wave.doubleSignals["grid"][7], center);
  EXPECT_DOUBLE_EQ(wave.doubleSignals["grid"][14], center + 7 * 625.0);
  // The absolute grid adds flag 4 to the flag 8 of the relative case.
  EXPECT_EQ(wave.flags, 4 + 8);
  EXPECT_DOUBLE_EQ(wave.center, center);
}

TEST(BinaryFFT, ModesAndWindowsThatAreNoneThrowAtTheTransform) {
  struct Case {
    uint64_t mode;
    uint32_t window;
    const char* message;
  } cases[] = {{5, 1, "Illegal mode setting for zoom FFT."}, {1, 7, "Unknown FFT window function."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    BinaryFFT fft = calculator(4, c.mode, 0.0, c.window);
    const auto record = tableRecord();
    fft.addData(record.data(), record.size());
    // Preparing still succeeds; only doFFT rejects the setting.
    ASSERT_TRUE(fft.prepareTransform());
    // The message names which setting is rejected.
    test::expectThrowWith<QMAPIException>([&] { fft.doFFT(); }, c.message);
  }
}

TEST(BinaryFFT, BitIsLimitedToTheSupportedRecords) {
  // Below 4 no preview could ever come; above 24 the ring would not fit.
  BinaryFFT small = calculator(2, 1);
  const auto record = tableRecord();
  small.addData(record.data(), record.size());
  // The 16 table samples are enough for a full spectrum at once.
  ASSERT_TRUE(small.prepareTransform());
  EXPECT_EQ(small.length(), 16u);
  EXPECT_TRUE(small.full());
}

}  // namespace
}  // namespace quelmar

/*
 * Implements the precompensation advisor's signal processing without any shared state; every
 * function works only on its arguments. The step, pulse and sample builders create the test input
 * waves, the latency functions add up the enabled stages, and the quantisers snap each setting
 * onto the hardware's grids through saturating integer conversions. forwardFilter copies the input
 * and runs the enabled hardware stages in the order high-pass, bounce, exponentials, FIR.
 * backwardFilter passes the same input through the inverse of each correction filter by way of
 * iirFilter. applyFilters runs both on the same input and returns them together.
 */
#include "PrecompFilters.h"

#include "PayloadEncoding.h"
#include "QMException.h"
#include "QMLog.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace quelmar {
namespace precomp {

namespace precomp_filters_detail {

// These bound the integer mantissa, so with 17 fraction bits a quantised value lies between -1 and
// 131071 / 131072, which is just below 1.
constexpr int64_t kFixedPointMin = -131072;  // 18-bit signed
constexpr int64_t kFixedPointMax = 131071;
// fixedPointFractionBits adds 4 bits to this base for each step toward smaller magnitudes, up to
// 29 bits.
constexpr int kFixedPointBaseFraction = 17;
// Used to clamp the amplitude from below and m from above, so that 1 + amp and 1 - m stay positive
// in quantizeExponential.
constexpr double kExpMaxAmplitudeDeficit = 0.999999;  // amplitudes stay above -1, m below 1
// Floor for the exponential time constant, which keeps a zero or negative setting away from the
// divisor in quantizeExponential.
constexpr double kMinExpTimeConstant = 1e-32;
// The lower high-pass limit is a time in seconds; the upper one is a time times fs and is divided
// by fs when it is applied.
constexpr double kHighpassMinTimeConstant = 2.083e-10;
constexpr double kHighpassMaxTimeConstantTimesFs = 2.6844e8;
// FIR coefficients are clamped to -4 .. 4 and rounded to multiples of 1 / kFirScale.
constexpr double kFirLimit = 4.0;
constexpr double kFirScale = 32768.0;  // 2^15
// Coefficients from this index on become two equal taps each in expandFirTaps.
constexpr std::size_t kFirSingleTaps = 8;

/// value rounded half away from zero and limited to lo..hi; NaN gives 0 (then limited),
/// so no double reaches an undefined integer conversion.
int64_t saturatingRound(double value, int64_t lo, int64_t hi) {
  // The rounding happens in double before the conversion and the clamp, so 1.5 becomes 2 and -1.5
  // becomes -2.
  return std::clamp(doubleToInt64(std::round(value)), lo, hi);
}

/// As saturatingRound, truncating toward zero.
int64_t saturatingTrunc(double value, int64_t lo, int64_t hi) {
  // The truncated value is already whole, so the round inside does nothing: 2.9 gives 2 and -2.9
  // gives -2.
  return saturatingRound(std::trunc(value), lo, hi);
}

/// 17 + 4 t, t = floor(-log2|v|) / 4 toward zero, limited to 0..3 (17 for v == 0).
int fixedPointFractionBits(double value) {
  // log2(0) is minus infinity, so zero takes the base format directly.
  if (value == 0.0) return kFixedPointBaseFraction;
  // For v = 0.3, -log2 is 1.74 and floor(1.74) / 4 truncates to 0, giving 17 bits. For v = 0.01, 6
  // / 4 gives 1 and 21 bits. For v = 1e-6, 19 / 4 gives 4, which is limited to 3, giving 29 bits.
  // Any |v| >= 1 gives a negative t, limited to 0.
  const int64_t t = saturatingTrunc(std::floor(-std::log2(std::fabs(value))) * 0.25, 0, 3);
  return kFixedPointBaseFraction + 4 * static_cast<int>(t);
}

void checkWaveLength(int64_t length) {
  if (length < 0 || length > kMaxWaveLength) {
    QM_THROW(QMException("Wave length " + std::to_string(length) + " is outside 0 .. " +
                         std::to_string(kMaxWaveLength) + "."));
  }
}

/// Times (i - zeroSample) / fs and zero values.
PrecompWave emptyWave(int64_t length, int64_t zeroSample, double samplingFreq) {
  checkWaveLength(length);
  PrecompWave wave;
  wave.grid.resize(static_cast<std::size_t>(length));
  wave.x.assign(static_cast<std::size_t>(length), 0.0);
  for (int64_t i = 0; i < length; ++i) {
    // zeroSample sits at time 0. With fs = 2.4e9 and zeroSample 96, sample 0 lies at -40 ns.
    wave.grid[static_cast<std::size_t>(i)] = static_cast<double>(i - zeroSample) / samplingFreq;
  }
  return wave;
}

/// Indexes of the non-zero coefficients from `first` on: filtering skips exact zeros,
/// which keeps a long bounce delay (mostly zeros) cheap on long waves.
std::vector<std::size_t> nonZeroTaps(const std::vector<double>& coefficients, std::size_t first) {
  std::vector<std::size_t> taps;
  for (std::size_t j = first; j < coefficients.size(); ++j) {
    if (coefficients[j] != 0.0) taps.push_back(j);
  }
  return taps;
}

/// The inverse of one correction pair (its vectors exchanged) on x; a numerator that
/// starts with 0 has no causal inverse: false, x untouched.
bool applyInverse(const FilterCoefficients& pair, std::vector<double>& x, const char* stage) {
  // After the vectors are exchanged, b becomes the inverse's denominator, and iirFilter would
  // throw on an empty one or one starting with 0. This check turns that case into a warning
  // instead.
  if (pair.b.empty() || pair.b.front() == 0.0) {
    QM_LOG(logging::warning) << "Precompensation: the " << stage
                             << " correction has no causal inverse (its numerator starts with 0); "
                                "the backward wave is not defined.";
    return false;
  }
  // Passing b as the denominator and a as the numerator is what makes this the inverse filter.
  iirFilter(pair.b, pair.a, x);
  return true;
}

}  // namespace precomp_filters_detail

std::vector<double> PrecompSettings::defaultFirCoefficients() {
  std::vector<double> coefficients(kFirLength, 0.0);
  coefficients.front() = 1.0;
  return coefficients;
}

// --- Input waves -------------------------------------------------------------------

PrecompWave makeStepWave(int64_t length, double samplingFreq) {
  PrecompWave wave = precomp_filters_detail::emptyWave(length, kInputWaveZeroSample, samplingFreq);
  // Sample 96 itself stays 0, so a length of 97 or less gives a wave of all zeros.
  for (int64_t i = kInputWaveZeroSample + 1; i < length; ++i) wave.x[static_cast<std::size_t>(i)] = 1.0;
  return wave;
}

PrecompWave makePulseWave(int64_t length, double samplingFreq) {
  PrecompWave wave = precomp_filters_detail::emptyWave(length, kInputWaveZeroSample, samplingFreq);
  // A length of 96 or less has no sample at time 0, and the pulse is then all zeros.
  if (length > kInputWaveZeroSample) wave.x[static_cast<std::size_t>(kInputWaveZeroSample)] = 1.0;
  return wave;
}

PrecompWave makeSampleWave(const std::vector<double>& values, double samplingFreq) {
  // The length is checked on the unsigned size before the cast to int64_t below.
  if (values.size() > static_cast<std::size_t>(kMaxWaveLength)) {
    QM_THROW(QMException("Wave length " + std::to_string(values.size()) + " > limit " +
                         std::to_string(kMaxWaveLength) + "."));
  }
  // A zero sample of 0 gives the times i / fs. The zero values that emptyWave fills in are then
  // replaced by the given values.
  PrecompWave wave = precomp_filters_detail::emptyWave(static_cast<int64_t>(values.size()), 0, samplingFreq);
  wave.x = values;
  return wave;
}

// --- Latency -----------------------------------------------------------------------

int64_t latencySamples(const PrecompSettings& settings) {
  int64_t sum = 0;
  for (const ExponentialSettings& exponential : settings.exponentials) {
    if (exponential.enable) sum += StageLatency::exponential;
  }
  if (settings.highpassEnable) sum += StageLatency::highpass;
  if (settings.bounceEnable) sum += StageLatency::bounce;
  if (settings.firEnable) sum += StageLatency::fir;
  // Each enabled exponential adds 88 samples. For example, one exponential with the FIR stage
  // gives 88 + 136 + 72 = 296 samples, which is about 123.3 ns at 2.4e9 Hz.
  return sum == 0 ? 0 : sum + StageLatency::base;
}

double latencySeconds(const PrecompSettings& settings) {
  const int64_t samples = latencySamples(settings);
  // With no stage enabled the result is 0 even if samplingFreq is 0.
  return samples == 0 ? 0.0 : static_cast<double>(samples) / settings.samplingFreq;
}

std::vector<double> forwardGrid(const std::vector<double>& grid, bool latencyEnable, double latency) {
  std::vector<double> shifted = grid;
  if (latencyEnable) {
    for (double& time : shifted) time += latency;
  }
  return shifted;
}

// --- Quantisation --------------------------------------------------------------------

double quantizeFixedPoint(double value) {
  using namespace precomp_filters_detail;
  const double scale = std::ldexp(1.0, fixedPointFractionBits(value));
  // For 0.3 at 17 bits: 0.3 * 131072 = 39321.6, which rounds to 39322, which gives 0.3000031. A
  // value of 1.0 also gets 17 bits, and its 131072 saturates to 131071.
  return static_cast<double>(saturatingRound(value * scale, kFixedPointMin, kFixedPointMax)) / scale;
}

std::pair<double, double> quantizeExponential(double timeConstant, double amplitude, double samplingFreq) {
  using namespace precomp_filters_detail;
  double amp = amplitude;
  if (std::isnan(amp)) amp = 0.0;
  if (amp <= -kExpMaxAmplitudeDeficit) amp = -kExpMaxAmplitudeDeficit;
  const double tau = std::max(timeConstant, kMinExpTimeConstant);
  // h is the per-sample decay factor, and m = 1 - h is the step toward the target. For tau 1e-6 s,
  // fs 2.4e9 and amp 0, m is about 4.166e-4.
  const double h = std::exp(-1.0 / (tau * samplingFreq * (1.0 + amp)));
  double m = std::min(kExpMaxAmplitudeDeficit, 1.0 - h);
  const double blocks = static_cast<double>(kExpPipelineStages * kSamplesPerClock);  // 16
  double d = 0.0;
  // When 16 m exceeds 1, m is capped at 1/16 and d at -1. Since -1 is exact at 17 bits, alpha then
  // becomes exactly 1/16.
  if (blocks * m > 1.0) {
    m = 1.0 / blocks;
    d = -1.0;
  } else {
    // In the example, d is about -0.00667. It is quantised with 21 fraction bits, so alpha comes
    // out near 4.166e-4.
    d = -blocks * m;
  }
  // g is positive whenever amp > -1 and m < 1, so k keeps the sign of amp.
  const double g = amp > 0.0 ? 1.0 + amp - m : (1.0 - m) * (1.0 + amp);
  double alpha = -quantizeFixedPoint(d) / blocks;
  if (alpha == 0.0) alpha = 1.0 / blocks;
  return {alpha, quantizeFixedPoint(amp / g)};
}

ExponentialQuantization representableExponential(double timeConstant, double amplitude, double samplingFreq) {
  const auto [alpha, k] = quantizeExponential(timeConstant, amplitude, samplingFreq);
  // Solves the gain formulas for amp, with alpha in place of m. For k >= 0 it solves k = amp / (1
  // + amp - alpha), otherwise k = amp / ((1 - alpha)(1 + amp)).
  const double amp = k >= 0.0 ? k * (1.0 - alpha) / (1.0 - k) : k * (1.0 - alpha) / (alpha * k + 1.0 - k);
  // Solves 1 - alpha = exp(-1 / (tau fs (1 + amp))) for tau.
  const double tau = -1.0 / ((amp + 1.0) * samplingFreq * std::log(1.0 - alpha));
  return {tau, amp};
}

double quantizeHighpassTimeConstant(double timeConstant, double samplingFreq) {
  using namespace precomp_filters_detail;
  // NaN passes the lower limit and takes the upper one: the longest time constant.
  double t = timeConstant < kHighpassMinTimeConstant ? kHighpassMinTimeConstant : timeConstant;
  t = std::min(kHighpassMaxTimeConstantTimesFs / samplingFreq, t);
  // x is the stage coefficient. For tau 1e-6 s at 2.4e9 Hz, x = 1/4800, which takes 29 fraction
  // bits: x * 2^29 = 111848.1 rounds to 111848, so the result is about 1.00000095e-6 s.
  const double x = 1.0 / (2.0 * t * samplingFreq);
  const double scale = std::ldexp(1.0, fixedPointFractionBits(x));
  // At the upper limit, x * 2^29 is about 0.99998, which rounds to 1. The divisor on the next line
  // therefore stays non-zero.
  const int64_t q = saturatingRound(x * scale, kFixedPointMin, kFixedPointMax);
  return 1.0 / ((static_cast<double>(q) / scale) * 2.0 * samplingFreq);
}

int64_t bounceDelaySamples(double delay, double samplingFreq) {
  // For example, 5e-9 s at 2.4e9 Hz gives 12 samples.
  return precomp_filters_detail::saturatingRound(samplingFreq * delay, 0, kMaxBounceDelaySamples);
}

double quantizeBounceDelay(double delay, double samplingFreq) {
  return static_cast<double>(bounceDelaySamples(delay, samplingFreq)) / samplingFreq;
}

std::vector<double> quantizeFirCoefficients(const std::vector<double>& coefficients) {
  using namespace precomp_filters_detail;
  std::vector<double> quantized = coefficients;
  // Pads with zeros or cuts, so the result always has exactly kFirLength entries.
  quantized.resize(kFirLength, 0.0);
  for (double& c : quantized) {
    if (std::isnan(c)) {
      c = 0.0;
    } else if (c > kFirLimit) {
      c = kFirLimit;
    } else if (c < -kFirLimit) {
      c = -kFirLimit;
    } else {
      c = std::round(c * kFirScale) / kFirScale;
    }
  }
  return quantized;
}

// --- Filters -----------------------------------------------------------------------

void iirFilter(const std::vector<double>& a, const std::vector<double>& b, std::vector<double>& x) {
  if (a.empty() || b.empty()) {
    QM_THROW(QMException("Filter with an empty " + std::string(a.empty() ? "denominator" : "numerator") + "."));
  }
  if (a.front() == 0.0) QM_THROW(QMException("Filter denominator starts with 0: the filter is not causal."));
  std::vector<double> den = a;
  std::vector<double> num = b;
  // Normalising makes den[0] exactly 1, so it is left out of the feedback sum.
  if (den.front() != 1.0) {
    const double scale = den.front();
    for (double& c : den) c /= scale;
    for (double& c : num) c /= scale;
  }
  const std::vector<std::size_t> numTaps = precomp_filters_detail::nonZeroTaps(num, 0);
  // Starting from index 1 skips den[0], which scales the output rather than feeding it back.
  const std::vector<std::size_t> denTaps = precomp_filters_detail::nonZeroTaps(den, 1);
  std::vector<double> y(x.size(), 0.0);
  for (std::size_t i = 0; i < x.size(); ++i) {
    double sum = 0.0;
    for (std::size_t j : numTaps) {
      // The tap indexes ascend, so once one reaches past i, all later ones do too. Samples before
      // 0 count as zero.
      if (j > i) break;
      sum += num[j] * x[i - j];
    }
    for (std::size_t l : denTaps) {
      if (l > i) break;
      sum -= den[l] * y[i - l];
    }
    y[i] = sum;
  }
  // Writing into a separate y keeps every x[i - j] read on the unfiltered input. With a = [1, -1]
  // and b = [1], the input [1, 0, 0] becomes [1, 1, 1].
  x = std::move(y);
}

std::vector<FilterCoefficients> exponentialCorrectionFilters(const PrecompSettings& settings) {
  std::vector<FilterCoefficients> pairs;
  for (const ExponentialSettings& exponential : settings.exponentials) {
    if (!exponential.enable) continue;
    const auto [alpha, k] = quantizeExponential(exponential.timeConstant, exponential.amplitude, settings.samplingFreq);
    // With k = 0, b equals a and the correction is the identity.
    pairs.push_back({{1.0, -(1.0 - alpha)}, {k * alpha + (1.0 - k), -(1.0 - k) * (1.0 - alpha)}});
  }
  return pairs;
}

FilterCoefficients highpassCorrectionFilter(const PrecompSettings& settings) {
  const double x0 = 2.0 * settings.highpassTimeConstant * settings.samplingFreq;
  // For tau 1e-6 s at 2.4e9 Hz, x0 = 4800 and b = [4801/4800, -4799/4800].
  return {{1.0, -1.0}, {(x0 + 1.0) / x0, (1.0 - x0) / x0}};
}

FilterCoefficients bounceCorrectionFilter(const PrecompSettings& settings) {
  const auto delay =
      static_cast<std::size_t>(bounceDelaySamples(settings.bounceDelay, settings.samplingFreq));
  // A delay of 12 samples gives b 13 entries: 1 at index 0 and the amplitude at index 12.
  FilterCoefficients pair{{1.0}, std::vector<double>(delay + 1, 0.0)};
  pair.b[0] = 1.0;
  // Added, not stored: with a delay of 0 samples the stage scales by 1 + amplitude.
  pair.b[delay] += settings.bounceAmplitude;
  return pair;
}

std::vector<double> expandFirTaps(const std::vector<double>& coefficients) {
  std::vector<double> taps;
  taps.reserve(2 * coefficients.size());
  for (std::size_t i = 0; i < coefficients.size(); ++i) {
    taps.push_back(coefficients[i]);
    // Coefficient 8 becomes taps 8 and 9, and coefficient 9 becomes taps 10 and 11.
    if (i >= precomp_filters_detail::kFirSingleTaps) taps.push_back(coefficients[i]);
  }
  return taps;
}

FilterCoefficients firCorrectionFilter(const PrecompSettings& settings) {
  return {{1.0}, expandFirTaps(settings.firCoefficients)};
}

void applyHighpassStage(std::vector<double>& x, const PrecompSettings& settings) {
  const double c = 1.0 / (2.0 * settings.highpassTimeConstant * settings.samplingFreq);
  double sum = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (i % kSamplesPerClock == 0) {
      // The whole block enters the sum before any of its samples changes.
      const std::size_t end = std::min(x.size(), i + kSamplesPerClock);
      for (std::size_t j = i; j < end; ++j) sum += x[j];
    }
    // sum holds the original inputs up to the end of the current block, and x[i] is still
    // unchanged when it is read here. With a constant input of 1, each sample of block 0 becomes 1
    // + 15 c.
    x[i] += c * (2.0 * sum - x[i]);
  }
}

void applyBounceStage(std::vector<double>& x, const PrecompSettings& settings) {
  const auto delay =
      static_cast<std::size_t>(bounceDelaySamples(settings.bounceDelay, settings.samplingFreq));
  // The delayed reads need the unmodified input. Samples before the delay stay as they are, and a
  // delay of at least the wave length changes nothing.
  const std::vector<double> input = x;
  for (std::size_t i = delay; i < x.size(); ++i) x[i] = input[i] + settings.bounceAmplitude * input[i - delay];
}

void applyExponentialStage(std::vector<double>& x, const PrecompSettings& settings, std::size_t index) {
  // The check comes before the array access below.
  if (index >= kExponentialCount) {
    QM_THROW(QMException("Exponential index " + std::to_string(index) + " is outside 0 .. " +
                         std::to_string(kExponentialCount - 1) + "."));
  }
  const double tau = settings.exponentials[index].timeConstant;
  const double amp = settings.exponentials[index].amplitude;
  const double e = std::exp(-1.0 / (tau * settings.samplingFreq * (1.0 + amp)));
  const double m = 1.0 - e;
  const double k = amp >= 0.0 ? amp / (1.0 + amp - m) : amp / ((1.0 - m) * (1.0 + amp));
  // alphaQ is 16 m on the fixed-point grid, without a division by 16. kQ is the quantised gain.
  const double alphaQ = quantizeFixedPoint(static_cast<double>(kExpPipelineStages * kSamplesPerClock) * m);
  const double kQ = quantizeFixedPoint(k);

  const std::size_t blocks = (x.size() + kSamplesPerClock - 1) / kSamplesPerClock;
  std::vector<double> averages(blocks, 0.0);
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::size_t begin = b * kSamplesPerClock;
    const std::size_t end = std::min(x.size(), begin + kSamplesPerClock);
    double sum = 0.0;
    for (std::size_t i = begin; i < end; ++i) sum += x[i];
    // The last block may be partial. For example, 20 samples give 3 blocks, the last one averaged
    // over 4 samples.
    averages[b] = sum / static_cast<double>(end - begin);
  }
  std::array<double, kExpPipelineStages> registers{};
  const double stages = static_cast<double>(kExpPipelineStages);
  for (std::size_t i = 0; i < x.size(); ++i) {
    const std::size_t b = i / kSamplesPerClock;
    // Consecutive blocks alternate between the two registers.
    double& reg = registers[b % kExpPipelineStages];
    if (i % kSamplesPerClock == 0) {
      // Each register update uses the mean of the two preceding block averages. Block 0 sees 0,
      // block 1 sees averages[0] / 2, and block 2 sees (averages[1] + averages[0]) / 2.
      const double s = (b >= 1 ? averages[b - 1] : 0.0) + (b >= 2 ? averages[b - 2] : 0.0);
      reg += alphaQ * (s / stages - reg);
    }
    // Every sample of a block moves a fraction kQ toward the register.
    x[i] += kQ * (reg - x[i]);
  }
}

std::vector<double> forwardFilter(const std::vector<double>& x, const PrecompSettings& settings) {
  std::vector<double> w = x;
  if (settings.highpassEnable) applyHighpassStage(w, settings);
  if (settings.bounceEnable) applyBounceStage(w, settings);
  for (std::size_t n = 0; n < kExponentialCount; ++n) {
    if (settings.exponentials[n].enable) applyExponentialStage(w, settings, n);
  }
  if (settings.firEnable) {
    const FilterCoefficients fir = firCorrectionFilter(settings);
    // Empty FIR coefficients give an empty b, on which iirFilter would throw.
    if (!fir.b.empty()) iirFilter(fir.a, fir.b, w);
    else std::fill(w.begin(), w.end(), 0.0);  // no coefficients: nothing passes
  }
  return w;
}

std::vector<double> backwardFilter(const std::vector<double>& x, const PrecompSettings& settings) {
  using precomp_filters_detail::applyInverse;
  std::vector<double> w = x;
  bool defined = true;
  for (const FilterCoefficients& pair : exponentialCorrectionFilters(settings)) {
    // Thanks to the short circuit, nothing after the first failing stage is applied or logged.
    defined = defined && applyInverse(pair, w, "exponential");
  }
  if (defined && settings.highpassEnable) defined = applyInverse(highpassCorrectionFilter(settings), w, "high-pass");
  if (defined && settings.bounceEnable) defined = applyInverse(bounceCorrectionFilter(settings), w, "bounce");
  if (defined && settings.firEnable) defined = applyInverse(firCorrectionFilter(settings), w, "FIR");
  if (!defined) std::fill(w.begin(), w.end(), std::numeric_limits<double>::quiet_NaN());
  return w;
}

FilteredWaves applyFilters(const std::vector<double>& x, const PrecompSettings& settings) {
  // Both filters take the same input; the forward result is not fed into the backward filter.
  return {forwardFilter(x, settings), backwardFilter(x, settings)};
}

}  // namespace precomp
}  // namespace quelmar

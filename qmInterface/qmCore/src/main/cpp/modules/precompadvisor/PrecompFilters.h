#pragma once
// The signal processing of the precompensation advisor, free of any device or module
// state: the test input waves, the latency of the enabled stages, the quantisation of
// each setting onto the grid the filter hardware represents, the forward wave (the
// stages computed as the hardware computes them: 8-sample blocks, fixed-point
// coefficients) and the backward wave (the exact inverse of each stage's ideal
// correction filter). The module copies its parameter values into PrecompSettings and
// publishes what these functions return.
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace quelmar {
namespace precomp {

/// Samples the filter hardware handles per clock cycle.
constexpr uint64_t kSamplesPerClock = 8;
/// Interleaved state registers of an exponential stage.
constexpr uint64_t kExpPipelineStages = 2;
/// Coefficients of the FIR stage.
constexpr uint64_t kFirLength = 40;
/// Exponential stages of one output.
constexpr std::size_t kExponentialCount = 8;
/// The longest bounce delay the hardware represents, in samples.
constexpr int64_t kMaxBounceDelaySamples = 248;
/// The longest wave the advisor simulates (also the longest AWG wave it loads).
constexpr int64_t kMaxWaveLength = 10000000;
/// Sample 96 of the step and the pulse is at time 0.
constexpr int64_t kInputWaveZeroSample = 96;

/// Latency of each stage in samples; the base latency is added once any stage is enabled.
struct StageLatency {
  static constexpr int64_t base = 72;
  static constexpr int64_t exponential = 88;
  static constexpr int64_t highpass = 96;
  static constexpr int64_t bounce = 32;
  static constexpr int64_t fir = 136;
};

struct ExponentialSettings {
  bool enable = false;
  double timeConstant = 1e-6;  // s
  double amplitude = 0.0;
};

/// The filter settings as the module's parameters hold them; defaults are the module's.
struct PrecompSettings {
  double samplingFreq = 2.4e9;  // Hz
  std::array<ExponentialSettings, kExponentialCount> exponentials{};
  bool highpassEnable = false;
  double highpassTimeConstant = 1e-6;  // s
  bool bounceEnable = false;
  double bounceDelay = 5e-9;  // s
  double bounceAmplitude = 0.0;
  bool firEnable = false;
  std::vector<double> firCoefficients = defaultFirCoefficients();

  /// 1 followed by kFirLength - 1 zeros: the FIR stage passes the signal unchanged.
  static std::vector<double> defaultFirCoefficients();
};

/// A discrete-time correction filter b/a in powers of z^-1 (a[0] + a[1] z^-1 + ...).
struct FilterCoefficients {
  std::vector<double> a;  // denominator
  std::vector<double> b;  // numerator
};

/// A wave before it becomes a CoreAdvisorWave: times in s and values, equally long.
struct PrecompWave {
  std::vector<double> grid;
  std::vector<double> x;
};

struct FilteredWaves {
  std::vector<double> forward;
  std::vector<double> backward;
};

/// The representable settings of one exponential stage.
struct ExponentialQuantization {
  double timeConstant;
  double amplitude;
};

// --- Input waves -------------------------------------------------------------------

/// length samples at times (i - 96) / fs: 0 up to sample 96, 1 from sample 97 on.
/// A length below 0 or above kMaxWaveLength throws QMException naming the limit.
PrecompWave makeStepWave(int64_t length, double samplingFreq);
/// As makeStepWave, the value 1 at sample 96 (time 0) only.
PrecompWave makePulseWave(int64_t length, double samplingFreq);
/// The values at times i / fs (the user's vector and a loaded AWG wave); more than
/// kMaxWaveLength values throw QMException.
PrecompWave makeSampleWave(const std::vector<double>& values, double samplingFreq);

// --- Latency -----------------------------------------------------------------------

/// The latency of the enabled stages in samples, base included; 0 when none is enabled.
int64_t latencySamples(const PrecompSettings& settings);
/// latencySamples / fs in s (0 when no stage is enabled).
double latencySeconds(const PrecompSettings& settings);
/// The forward wave's time axis: grid, shifted by latency when latencyEnable is set.
std::vector<double> forwardGrid(const std::vector<double>& grid, bool latencyEnable, double latency);

// --- Quantisation onto the hardware's grids ------------------------------------------
// Every conversion to an integer is saturating: NaN gives 0, values beyond the
// integer range take its nearest end. No quantisation throws.

/// An 18-bit signed value with 17, 21, 25 or 29 fraction bits (the exponential stages'
/// coefficient format).
double quantizeFixedPoint(double value);
/// The hardware pair (alpha, k) of an exponential stage with this time constant and
/// amplitude.
std::pair<double, double> quantizeExponential(double timeConstant, double amplitude, double samplingFreq);
/// The time constant and amplitude that the pair of quantizeExponential stands for; the
/// exponential callback writes them back.
ExponentialQuantization representableExponential(double timeConstant, double amplitude, double samplingFreq);
/// The nearest high-pass time constant the 18-bit coefficient represents (tau at least
/// 2.083e-10 s and at most 2.6844e8 / fs).
double quantizeHighpassTimeConstant(double timeConstant, double samplingFreq);
/// The bounce delay in whole samples, rounded half away from zero, 0 .. 248.
int64_t bounceDelaySamples(double delay, double samplingFreq);
/// bounceDelaySamples / fs.
double quantizeBounceDelay(double delay, double samplingFreq);
/// kFirLength coefficients (padded with 0 or cut), each on the 2^-15 grid within
/// -4 .. 4; NaN gives 0.
std::vector<double> quantizeFirCoefficients(const std::vector<double>& coefficients);

// --- Filters -----------------------------------------------------------------------

/// Filters x in place: y[i] = sum b[j] x[i-j] - sum_{l>=1} a[l] y[i-l], zero initial
/// state, a and b first divided by a[0] unless it is 1 (scipy.signal.lfilter). An empty
/// a or b, or a[0] == 0 (no causal filter), throws QMException.
void iirFilter(const std::vector<double>& a, const std::vector<double>& b, std::vector<double>& x);

/// One pair per enabled exponential, in index order.
std::vector<FilterCoefficients> exponentialCorrectionFilters(const PrecompSettings& settings);
/// a = [1, -1], b = [(x0 + 1) / x0, (1 - x0) / x0] with x0 = 2 tau fs.
FilterCoefficients highpassCorrectionFilter(const PrecompSettings& settings);
/// a = [1], b = 1 at 0 plus the amplitude at the delay in samples.
FilterCoefficients bounceCorrectionFilter(const PrecompSettings& settings);
/// a = [1], b = the expanded taps (expandFirTaps).
FilterCoefficients firCorrectionFilter(const PrecompSettings& settings);
/// The first 8 coefficients once, every later one twice in a row (72 taps for 40).
std::vector<double> expandFirTaps(const std::vector<double>& coefficients);

/// The hardware's stages, in place.
void applyHighpassStage(std::vector<double>& x, const PrecompSettings& settings);
void applyBounceStage(std::vector<double>& x, const PrecompSettings& settings);
/// index < kExponentialCount, else throws QMException.
void applyExponentialStage(std::vector<double>& x, const PrecompSettings& settings, std::size_t index);

/// x through the enabled stages as the hardware computes them: high-pass, bounce,
/// exponentials 0..7, FIR.
std::vector<double> forwardFilter(const std::vector<double>& x, const PrecompSettings& settings);
/// x through the inverse of each enabled stage's correction filter: exponentials,
/// high-pass, bounce, FIR. A stage without a causal inverse (its correction filter's
/// numerator starts with 0) makes every sample NaN, with a warning in the log.
std::vector<double> backwardFilter(const std::vector<double>& x, const PrecompSettings& settings);
/// Both of the above.
FilteredWaves applyFilters(const std::vector<double>& x, const PrecompSettings& settings);

}  // namespace precomp
}  // namespace quelmar

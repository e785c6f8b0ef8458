// The marker, pseudo-random and root-raised-cosine waveform functions.
#include "WaveformGenerator.h"

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "ErrorMessages.h"
#include "MessageIds.h"
#include "QMException.h"
#include "CompileContext.h"
#include "Value.h"

namespace quelmar {
namespace waveform_random_detail {

constexpr double kPi = 3.141592653589793;
// The random functions ask whether to stop once per this many samples, so that long
// signals stay cancellable without a question per sample.
constexpr uint32_t kCancelInterval = 65536;

// A value in [0, 1) from two outputs of the minimal-standard generator, which gives
// 2^31 - 2 values each: together enough bits for a double.
double canonical(std::minstd_rand& engine) {
  constexpr double kRange = 2147483646.0;
  const double low = static_cast<double>(engine() - 1u);
  const double high = static_cast<double>(engine() - 1u);
  return (low + high * kRange) / (kRange * kRange);
}

// A value in [0, 1) from one 64-bit output. The outputs closest to 2^64 round up to it
// in double; they are kept below 1 so that the result stays in its half-open range.
double canonical(std::mt19937_64& engine) {
  const double c = static_cast<double>(engine()) * 0x1p-64;
  return c < 1.0 ? c : std::nextafter(1.0, 0.0);
}

// Normal values by the polar method: each round makes two, returns u * f and keeps
// v * f for the next call. Lives for one waveform function call, so a value still kept
// at its end is dropped.
template <class Engine>
class PolarNormal {
 public:
  PolarNormal(Engine& engine, double mean, double deviation) : m_engine(engine), m_mean(mean), m_deviation(deviation) {}

  double next() { return standard() * m_deviation + m_mean; }

 private:
  double uniform() { return canonical(m_engine) * (1.0 - (-1.0)) + (-1.0); }

  double standard() {
    if (m_cached) {
      m_cached = false;
      return m_kept;
    }
    double u;
    double v;
    double s;
    do {
      u = uniform();
      v = uniform();
      s = u * u + v * v;
    } while (s > 1.0 || s == 0.0);
    const double f = std::sqrt(-2.0 * std::log(s) / s);
    m_kept = v * f;
    m_cached = true;
    return u * f;
  }

  Engine& m_engine;
  double m_mean;
  double m_deviation;
  double m_kept = 0.0;
  bool m_cached = false;
};

// The arguments of randomGauss and rand.
struct Gaussian {
  uint32_t length;
  double amplitude;
  double mean;
  double deviation;
};

Gaussian readGaussian(const WaveformGenerator& generator, const std::vector<Value>& args, const std::string& function) {
  WaveformGenerator::requireArgumentCount(args, {3, 4}, function);
  Gaussian gaussian{};
  gaussian.length = generator.getLengthArg(args, "1 (length)", function);
  const int64_t shift = args.size() == 4 ? 1 : 0;
  gaussian.amplitude = shift ? generator.getAmplitudeArg(args[1], "2 (amplitude)", function) : 1.0;
  gaussian.mean = generator.getDoubleArg(args[1 + shift], WaveformGenerator::describeArgument(2 + shift, "mean"), function);
  gaussian.deviation = generator.getDoubleArg(args[2 + shift], WaveformGenerator::describeArgument(3 + shift, "standard deviation"), function);
  return gaussian;
}

// Whether rrc's position, truncated toward zero, lies beyond a waveform of length
// samples. A negative position counts as beyond; so does one past every length.
bool beyondLength(double position, uint32_t length) {
  const double truncated = std::trunc(position);
  if (std::isnan(truncated)) return false;
  return truncated < 0.0 || truncated > static_cast<double>(length);
}

}  // namespace waveform_random_detail

Signal WaveformGenerator::genMask(const std::vector<Value>& args) { return markerSignal(args, true); }

Signal WaveformGenerator::genMarker(const std::vector<Value>& args) { return markerSignal(args, false); }

Signal WaveformGenerator::genRand(const std::vector<Value>& args) {
  namespace detail = waveform_random_detail;
  const detail::Gaussian gaussian = detail::readGaussian(*this, args, "rand");
  // A fresh engine per call: the samples depend on the arguments alone.
  std::minstd_rand engine(1);
  detail::PolarNormal<std::minstd_rand> normal(engine, gaussian.mean, gaussian.deviation);
  Signal result(uint64_t{gaussian.length}, 1);
  for (uint32_t i = 0; i < gaussian.length; ++i) result.append(normal.next() * gaussian.amplitude, 0);
  return result;
}

Signal WaveformGenerator::genRandomGauss(const std::vector<Value>& args) {
  namespace detail = waveform_random_detail;
  const detail::Gaussian gaussian = detail::readGaussian(*this, args, "randomGauss");
  detail::PolarNormal<std::mt19937_64> normal(context().randomEngine(), gaussian.mean, gaussian.deviation);
  Signal result(uint64_t{gaussian.length}, 1);
  for (uint32_t i = 0; i < gaussian.length; ++i) {
    if (i % detail::kCancelInterval == 0 && cancelRequested()) break;
    result.append(normal.next() * gaussian.amplitude, 0);
  }
  return result;
}

Signal WaveformGenerator::genRandomUniform(const std::vector<Value>& args) {
  namespace detail = waveform_random_detail;
  const std::string function = "randomUniform";
  WaveformGenerator::requireArgumentCount(args, {1, 2}, function);
  const uint32_t n = getLengthArg(args, "1 (length)", function);
  const double amplitude = args.size() == 2 ? getAmplitudeArg(args[1], "2 (amplitude)", function) : 1.0;
  std::mt19937_64& engine = context().randomEngine();
  Signal result(uint64_t{n}, 1);
  for (uint32_t i = 0; i < n; ++i) {
    if (i % detail::kCancelInterval == 0 && cancelRequested()) break;
    result.append(detail::canonical(engine) * (2.0 * amplitude) - amplitude, 0);
  }
  return result;
}

Signal WaveformGenerator::genLfsrGaloisMarker(const std::vector<Value>& args) {
  namespace detail = waveform_random_detail;
  const std::string function = "lfsrGaloisMarker";
  WaveformGenerator::requireArgumentCount(args, {4}, function);
  const uint32_t n = getLengthArg(args, "1 (samples)", function);
  const uint32_t markerBit = getUnsignedArg(args[1], "2 (markerBit)", 2, function);
  if (markerBit != 1 && markerBit != 2) {
    QM_THROW(WaveformGeneratorException(ErrorMessages::format(msg::kValueMust, markerBit, "2 (markerBit)")));
  }
  const uint32_t polynomial = getUnsignedArg(args[2], "3 (polynomial)", 3, function);
  uint32_t state = getUnsignedArg(args[3], "4 (initial)", 4, function);
  // A register of zeros stays zero for ever.
  if (state == 0) QM_THROW(WaveformGeneratorException(ErrorMessages::format(msg::kArgumentLFSRInitialValueCannot, "4 (initial)")));
  Signal result(uint64_t{n}, 1);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t out = state & 1u;
    state >>= 1;
    if (out) {
      result.append(0.0, static_cast<uint8_t>(markerBit));
      state ^= polynomial;
    } else {
      result.append(0.0, 0);
    }
  }
  return result;
}

Signal WaveformGenerator::genRrc(const std::vector<Value>& args) {
  namespace detail = waveform_random_detail;
  const std::string function = "rrc";
  WaveformGenerator::requireArgumentCount(args, {3, 4, 5}, function);
  const uint32_t n = getLengthArg(args, "1 (length)", function);
  const int64_t shift = args.size() >= 4 ? 1 : 0;
  const double amplitude = shift ? getAmplitudeArg(args[1], "2 (amplitude)", function) : 1.0;
  const std::string positionDescription = WaveformGenerator::describeArgument(2 + shift, "position");
  const double position = getDoubleArg(args[1 + shift], positionDescription, function);
  const double beta = getDoubleArg(args[2 + shift], WaveformGenerator::describeArgument(3 + shift, "beta"), function);
  const double width = args.size() == 5 ? getDoubleArg(args[4], "5 (width)", function) : 1.0;
  if (detail::beyondLength(position, n)) warn(ErrorMessages::format(msg::kArgumentLargerThanWaveformLength, positionDescription, function));

  // The pulse formula is 0 / 0 at t = 0 and at t = +-1 / (4 beta); there its limits.
  const double atZero = 1.0 - beta + 4.0 * beta / detail::kPi;
  const double q = detail::kPi / (4.0 * beta);
  const double atSpecial =
      (beta / std::sqrt(2.0)) * ((1.0 + 2.0 / detail::kPi) * std::sin(q) + (1.0 - 2.0 / detail::kPi) * std::cos(q));
  const double special = 1.0 / (4.0 * beta);

  Signal result(uint64_t{n}, 1);
  for (uint32_t i = 0; i < n; ++i) {
    const double t = (static_cast<double>(i) - position) * width;
    double value;
    if (t == 0.0) {
      value = atZero;
    } else if (t == special || t == -special) {
      value = atSpecial;
    } else {
      const double fourBetaT = 4.0 * beta * t;
      value = (std::sin(detail::kPi * t * (1.0 - beta)) + fourBetaT * std::cos(detail::kPi * t * (1.0 + beta))) /
              (detail::kPi * t * (1.0 - fourBetaT * fourBetaT));
    }
    result.append(value * amplitude, 0);
  }
  return result;
}

}  // namespace quelmar

// The basic shapes among the waveform functions: constant, periodic, sinc, ramp and the
// Gaussian pulses, each computed sample by sample from numbers alone.
#include "WaveformGenerator.h"

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "ErrorMessages.h"
#include "MessageIds.h"
#include "QMException.h"
#include "Value.h"

namespace quelmar {
namespace waveform_shapes_detail {

constexpr double kPi = 3.141592653589793;

// The form with one argument more than the plain one carries the amplitude as argument
// 2; every later argument moves one place on, its description with it.
struct Form {
  // 0 in the plain form and 1 when an amplitude argument is present; with no amplitude given the
  // amplitude is 1.0.
  int64_t shift;
  double amplitude;
  // Maps a plain 1-based argument position to its real one; for example, the plain phase argument
  // 2 becomes 3 when an amplitude is given, and the error descriptions use that number.
  int64_t position(int64_t plain) const { return plain + shift; }
  const Value& arg(const std::vector<Value>& args, int64_t plain) const {
    // Turns the shifted 1-based position into an index without bounds checks, so callers must have
    // checked the argument count first; for example, plain 3 with shift 1 reads args[3].
    return args[static_cast<std::size_t>(position(plain) - 1)];
  }
};

Form readForm(const WaveformGenerator& generator, const std::vector<Value>& args, std::size_t plainCount,
              const std::string& function) {
  // Any count other than plainCount is taken as the amplitude form, which relies on
  // requireArgumentCount having allowed only plainCount or plainCount + 1.
  if (args.size() == plainCount) return Form{0, 1.0};
  return Form{1, generator.getAmplitudeArg(args[1], "2 (amplitude)", function)};
}

// The arguments shared by sine, cosine, sawtooth and triangle.
struct Periodic {
  uint32_t length;
  Form form;
  double phase;
  double periods;
};

Periodic readPeriodic(const WaveformGenerator& generator, const std::vector<Value>& args, const std::string& function) {
  // Has to come first, because readForm and Form::arg index into args unchecked.
  WaveformGenerator::requireArgumentCount(args, {3, 4}, function);
  Periodic shape{};
  shape.length = generator.getLengthArg(args, "1 (length)", function);
  shape.form = readForm(generator, args, 3, function);
  shape.phase =
      generator.getDoubleArg(shape.form.arg(args, 2), WaveformGenerator::describeArgument(shape.form.position(2), "phase offset"), function);
  const std::string periodsDescription = WaveformGenerator::describeArgument(shape.form.position(3), "number of periods");
  shape.periods = generator.getDoubleArg(shape.form.arg(args, 3), periodsDescription, function);
  // Only a negative count throws; 0 periods passes, so sine and cosine give trig(phase) throughout
  // and sawtoothTriangle gives silence.
  if (shape.periods < 0.0) {
    QM_THROW(WaveformGeneratorValueException(ErrorMessages::format(msg::kArgumentMustPositive, periodsDescription, function),
                                             shape.form.position(3)));
  }
  return shape;
}

template <class Trig>
Signal sinusoid(const Periodic& shape, Trig trig) {
  const double n = shape.length;
  // w is 2 pi times the periods, so sample i lies at angle i * w / n + phase; with length 100 and
  // 2 periods, sample 25 lies at pi plus the phase. n is never 0 inside the loop, which only runs
  // while i < length.
  const double w = (shape.periods + shape.periods) * kPi;
  Signal result(uint64_t{shape.length}, 1);
  for (uint32_t i = 0; i < shape.length; ++i) {
    result.append(trig(static_cast<double>(i) * w / n + shape.phase) * shape.form.amplitude, 0);
  }
  return result;
}

// The arguments shared by gauss and drag.
struct Pulse {
  uint32_t length;
  Form form;
  double position;
  double sigma;
};

// Whether a pulse centred at position lies beyond a waveform of length samples. The
// position is truncated toward zero; one outside the 64-bit range (where the truncation
// would be undefined) is negative or beyond every length, and so is a negative one.
bool beyondLength(double position, uint32_t length) {
  // For length 100, position 100.7 truncates to 100 and 101 is beyond; -0.5 truncates to -0.0,
  // which is not below 0.0, so it does not count as beyond.
  const double truncated = std::trunc(position);
  if (std::isnan(truncated)) return false;
  if (truncated < 0.0) return true;
  return truncated > static_cast<double>(length);
}

Pulse readPulse(const WaveformGenerator& generator, const std::vector<Value>& args, const std::string& function) {
  WaveformGenerator::requireArgumentCount(args, {3, 4}, function);
  Pulse pulse{};
  pulse.length = generator.getLengthArg(args, "1 (length)", function);
  pulse.form = readForm(generator, args, 3, function);
  const std::string positionDescription = WaveformGenerator::describeArgument(pulse.form.position(2), "position");
  pulse.position = generator.getDoubleArg(pulse.form.arg(args, 2), positionDescription, function);
  const std::string sigmaDescription = WaveformGenerator::describeArgument(pulse.form.position(3), "sigma");
  pulse.sigma = generator.getDoubleArg(pulse.form.arg(args, 3), sigmaDescription, function);
  // Only a warning: the pulse is still computed and only the part of it inside the waveform shows.
  if (beyondLength(pulse.position, pulse.length)) {
    generator.warn(ErrorMessages::format(msg::kArgumentLargerThanWaveformLength, positionDescription, function));
  }
  // With sigma 0, gauss would divide by 2 sigma squared = 0 and drag by sigma itself, so the value
  // is refused instead.
  if (pulse.sigma == 0.0) {
    QM_THROW(WaveformGeneratorException(ErrorMessages::format(msg::kArgumentNotAllowed, sigmaDescription, function)));
  }
  return pulse;
}

}  // namespace waveform_shapes_detail

Signal WaveformGenerator::genZeros(const std::vector<Value>& args) {
  const std::string function = "zeros";
  WaveformGenerator::requireArgumentCount(args, {1}, function);
  const uint32_t n = getLengthArg(args, "1 (length)", function);
  // zeros and ones fill a constant level without computing any samples; ones passes
  // Signal::kLevelScale, a scaled integer level rather than 1.0.
  return Signal::compactFill(n, 0, 1);
}

Signal WaveformGenerator::genOnes(const std::vector<Value>& args) {
  const std::string function = "ones";
  WaveformGenerator::requireArgumentCount(args, {1}, function);
  const uint32_t n = getLengthArg(args, "1 (length)", function);
  return Signal::compactFill(n, static_cast<int16_t>(Signal::kLevelScale), 1);
}

Signal WaveformGenerator::genSine(const std::vector<Value>& args) {
  const auto shape = waveform_shapes_detail::readPeriodic(*this, args, "sine");
  return waveform_shapes_detail::sinusoid(shape, [](double x) { return std::sin(x); });
}

Signal WaveformGenerator::genCosine(const std::vector<Value>& args) {
  const auto shape = waveform_shapes_detail::readPeriodic(*this, args, "cosine");
  return waveform_shapes_detail::sinusoid(shape, [](double x) { return std::cos(x); });
}

Signal WaveformGenerator::genSinc(const std::vector<Value>& args) {
  namespace detail = waveform_shapes_detail;
  const std::string function = "sinc";
  WaveformGenerator::requireArgumentCount(args, {3, 4}, function);
  const uint32_t n = getLengthArg(args, "1 (length)", function);
  const detail::Form form = detail::readForm(*this, args, 3, function);
  const std::string positionDescription = WaveformGenerator::describeArgument(form.position(2), "position");
  // Read as an unsigned integer, unlike the double position of gauss and drag, so the peak lands
  // exactly on a sample and the i == position test below can match.
  const uint32_t position = getUnsignedArg(form.arg(args, 2), positionDescription, form.position(2), function);
  const std::string betaDescription = WaveformGenerator::describeArgument(form.position(3), "beta");
  const double beta = getDoubleArg(form.arg(args, 3), betaDescription, function);
  // Only a warning; a position equal to n does not warn.
  if (position > n) warn(ErrorMessages::format(msg::kArgumentLargerThanWaveformLength, positionDescription, function));
  if (beta == 0.0) {
    QM_THROW(WaveformGeneratorValueException(ErrorMessages::format(msg::kArgumentNotAllowed, betaDescription, function), form.position(3)));
  }
  // Sample i lies at x = (i - position) * 2 pi beta / n, so the zeros of sin(x) / x fall every n /
  // (2 beta) samples from the peak; for n = 100 and beta 5 they fall every 10 samples.
  const double b = (beta + beta) * detail::kPi;
  const double p = position;
  Signal result(uint64_t{n}, 1);
  for (uint32_t i = 0; i < n; ++i) {
    const double x = (static_cast<double>(i) - p) * b / n;
    // x is 0 away from the position only when a tiny beta underflows; sin(x) / x tends
    // to 1 there, where the division would give NaN.
    result.append(i == position || x == 0.0 ? form.amplitude : std::sin(x) / x * form.amplitude, 0);
  }
  return result;
}

Signal WaveformGenerator::genRamp(const std::vector<Value>& args) {
  namespace detail = waveform_shapes_detail;
  const std::string function = "ramp";
  WaveformGenerator::requireArgumentCount(args, {3}, function);
  const uint32_t n = getLengthArg(args, "1 (length)", function);
  const double start = getDoubleArg(args[1], "2 (start level)", function);
  const double end = getDoubleArg(args[2], "3 (end level)", function);
  // Written so that a NaN level is refused as well: it lies in no range.
  if (!(start >= -1.0 && start <= 1.0)) {
    QM_THROW(WaveformGeneratorValueException(ErrorMessages::format(msg::kArgumentOutAllowedRange, "2", function), 2));
  }
  if (!(end >= -1.0 && end <= 1.0)) {
    QM_THROW(WaveformGeneratorValueException(ErrorMessages::format(msg::kArgumentOutAllowedRange, "3", function), 3));
  }
  Signal result(uint64_t{n}, 1);
  // The end level is approached but never reached; for n = 4, start 0 and end 1 the samples are 0,
  // 0.25, 0.5 and 0.75.
  for (uint32_t i = 0; i < n; ++i) result.append(static_cast<double>(i) * (end - start) / n + start, 0);
  return result;
}

Signal WaveformGenerator::genSawtooth(const std::vector<Value>& args) {
  const auto shape = waveform_shapes_detail::readPeriodic(*this, args, "sawtooth");
  // With a rise fraction of 1.0 the falling segment of sawtoothTriangle has no length, so each
  // period climbs from -amplitude to +amplitude, jumping from +amplitude straight to -amplitude
  // half way through.
  return sawtoothTriangle(shape.length, shape.form.amplitude, shape.periods, 1.0, shape.phase);
}

Signal WaveformGenerator::genTriangle(const std::vector<Value>& args) {
  const auto shape = waveform_shapes_detail::readPeriodic(*this, args, "triangle");
  // With a rise fraction of 0.5 each period rises from 0 to +amplitude over its first quarter,
  // falls to -amplitude over its middle half and returns to 0 over its last quarter.
  return sawtoothTriangle(shape.length, shape.form.amplitude, shape.periods, 0.5, shape.phase);
}

Signal WaveformGenerator::genGauss(const std::vector<Value>& args) {
  const auto pulse = waveform_shapes_detail::readPulse(*this, args, "gauss");
  const double s = pulse.sigma * pulse.sigma;
  // d is 2 sigma squared, so the bell has exactly the amplitude at the position and 0.6065 of it
  // one sigma away.
  const double d = s + s;
  Signal result(uint64_t{pulse.length}, 1);
  for (uint32_t i = 0; i < pulse.length; ++i) {
    const double x = static_cast<double>(i) - pulse.position;
    result.append(std::exp(-(x * x) / d) * pulse.form.amplitude, 0);
  }
  return result;
}

Signal WaveformGenerator::genDrag(const std::vector<Value>& args) {
  const auto pulse = waveform_shapes_detail::readPulse(*this, args, "drag");
  // e^(-1/2) / sigma is the peak of the unscaled derivative: k scales it to the amplitude.
  const double k = pulse.form.amplitude / (0.6065306597126334 / pulse.sigma);
  const double s = pulse.sigma * pulse.sigma;
  const double d = s + s;
  Signal result(uint64_t{pulse.length}, 1);
  for (uint32_t i = 0; i < pulse.length; ++i) {
    // delta is position minus i, so the pulse is positive before the centre and negative after it;
    // one sigma before the centre the sample equals the amplitude, and one sigma after it equals
    // the negated amplitude.
    const double delta = pulse.position - static_cast<double>(i);
    result.append(std::exp(-(delta * delta) / d) * (delta / s * k), 0);
  }
  return result;
}

}  // namespace quelmar

// The window functions, the constant pulse and the linear chirp among the waveform
// functions.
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
namespace waveform_windows_detail {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kFourPi = 12.566370614359172;
// chirp pads its samples up to a multiple of this.
constexpr uint64_t kChirpGranule = 16;

// A window over n samples whose sample i is window(i) times the amplitude. A single
// sample would divide 0 by 0 at the window's only point: it is the window's peak, 1.
template <class Window>
Signal window(uint32_t n, double amplitude, Window sample) {
  Signal result(uint64_t{n}, 1);
  if (n == 1) {
    result.append(amplitude, 0);
    return result;
  }
  // Each lambda below already multiplies by the amplitude, so the helper's amplitude parameter is
  // used only by the single-sample case.
  for (uint32_t i = 0; i < n; ++i) result.append(sample(static_cast<double>(i)), 0);
  return result;
}

}  // namespace waveform_windows_detail

Signal WaveformGenerator::genBlackman(const std::vector<Value>& args) {
  namespace detail = waveform_windows_detail;
  const std::string function = "blackman";
  WaveformGenerator::requireArgumentCount(args, {2, 3}, function);
  const uint32_t n = getLengthArg(args, "1 (length)", function);
  // With three arguments the amplitude sits second and alpha moves to third; shift offsets both
  // the argument index and the position named in errors.
  const int64_t shift = args.size() == 3 ? 1 : 0;
  const double amplitude = shift ? getAmplitudeArg(args[1], "2 (amplitude)", function) : 1.0;
  const double alpha = getDoubleArg(args[1 + shift], WaveformGenerator::describeArgument(2 + shift, "alpha"), function);
  // The span is the last index, so the cosines run from 0 at the first sample to one and two full
  // turns at the last, which makes the window symmetric.
  const double span = static_cast<uint32_t>(n - 1u);
  // With alpha 0.16 the coefficients are 0.42, 0.5 and 0.08: both ends give 0.42 - 0.5 + 0.08 = 0,
  // and the middle, where the cosines are -1 and 1, gives 0.42 + 0.5 + 0.08 = 1.
  const double a0 = (1.0 - alpha) * 0.5;
  const double a1 = 0.5;
  const double a2 = alpha * 0.5;
  return detail::window(n, amplitude, [&](double i) {
    return ((a0 - a1 * std::cos(i * detail::kTwoPi / span)) + a2 * std::cos(i * detail::kFourPi / span)) * amplitude;
  });
}

Signal WaveformGenerator::genHamming(const std::vector<Value>& args) {
  namespace detail = waveform_windows_detail;
  const std::string function = "hamming";
  WaveformGenerator::requireArgumentCount(args, {1, 2}, function);
  const uint32_t n = getLengthArg(args, "1 (length)", function);
  const double amplitude = args.size() == 2 ? getAmplitudeArg(args[1], "2 (amplitude)", function) : 1.0;
  const double span = n + (-1.0);
  // 0.54 - 1.0 in double is one unit in the last place above -0.46; the window's ends
  // are 0.54 plus it.
  const double c = 0.54 - 1.0;
  // At i = 0 the cosine is 1 and the sample is about 0.08 times the amplitude; at the midpoint it
  // is -1 and the sample is 0.54 + 0.46 = 1 times the amplitude.
  return detail::window(n, amplitude,
                        [&](double i) { return (std::cos(i * detail::kTwoPi / span) * c + 0.54) * amplitude; });
}

Signal WaveformGenerator::genHann(const std::vector<Value>& args) {
  namespace detail = waveform_windows_detail;
  const std::string function = "hann";
  WaveformGenerator::requireArgumentCount(args, {1, 2}, function);
  const uint32_t n = getLengthArg(args, "1 (length)", function);
  const double amplitude = args.size() == 2 ? getAmplitudeArg(args[1], "2 (amplitude)", function) : 1.0;
  const double span = n - 1.0;
  const double h = 0.5 * amplitude;
  // Example with n = 5: the span is 4, and at i = 2 the cosine is cos(pi) = -1, so the sample is 2
  // * h, the full amplitude; at i = 0 and i = 4 it is 0.
  return detail::window(n, amplitude, [&](double i) { return (1.0 - std::cos(i * detail::kTwoPi / span)) * h; });
}

Signal WaveformGenerator::genRect(const std::vector<Value>& args) {
  namespace detail = waveform_windows_detail;
  const std::string function = "rect";
  WaveformGenerator::requireArgumentCount(args, {2}, function);
  const uint32_t n = getLengthArg(args, "1 (length)", function);
  const double value = getAmplitudeArg(args[1], "2 (value)", function);
  // Built directly as n copies of the value, so it needs neither the window helper nor its
  // single-sample case.
  return Signal(std::vector<double>(n, value), 1);
}

Signal WaveformGenerator::genChirp(const std::vector<Value>& args) {
  namespace detail = waveform_windows_detail;
  const std::string function = "chirp";
  // The text names only the forms without amplitude.
  if (args.size() < 3 || args.size() > 5) {
    QM_THROW(WaveformGeneratorException(ErrorMessages::format(msg::kFunctionExpectsArgumentsInRange, function, 3, 4, args.size())));
  }
  const uint32_t n = getLengthArg(args, "1 (length)", function);
  const int64_t shift = args.size() == 5 ? 1 : 0;
  const double amplitude = shift ? getAmplitudeArg(args[1], "2 (amplitude)", function) : 1.0;
  const double f0 = getDoubleArg(args[1 + shift], WaveformGenerator::describeArgument(2 + shift, "start frequency"), function);
  const double f1 = getDoubleArg(args[2 + shift], WaveformGenerator::describeArgument(3 + shift, "stop frequency"), function);
  const double phase =
      args.size() >= 4 ? getDoubleArg(args[3 + shift], WaveformGenerator::describeArgument(4 + shift, "initial phase"), function) : 0.0;
  // Rounds n up to a multiple of 16: n = 20 gives (20 + 15) / 16 * 16 = 32, and n = 32 stays 32.
  const uint64_t padded = (uint64_t{n} + detail::kChirpGranule - 1) / detail::kChirpGranule * detail::kChirpGranule;

  const double w = f0 * detail::kTwoPi;
  // The phase i*i*k + w*i has slope 2*k*i + w = 2*pi*(f0 + (f1 - f0) * i / n), so the frequency,
  // in cycles per sample, rises linearly from f0 at the first sample toward f1 at sample n.
  const double k = ((f1 - f0) / n) * detail::kTwoPi * 0.5;
  Signal result(padded, 1);
  for (uint32_t index = 0; index < n; ++index) {
    const double i = index;
    result.append(std::sin((i * i) * k + ((w * i) + phase)) * amplitude, 0);
  }
  while (result.samples.size() < padded) result.append(0.0, 0);
  return result;
}

}  // namespace quelmar

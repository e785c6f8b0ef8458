// The waveform functions that derive a new signal from one waveform: scale, cut, flip,
// filter and circshift. The input waveform is only read.
#include "WaveformGenerator.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ErrorMessages.h"
#include "MessageIds.h"
#include "QMException.h"
#include "Value.h"
#include "Waveform.h"

namespace quelmar {
namespace waveform_transform_detail {

/// Samples and markers from begin up to (not including) end, with the input's usage and
/// channels.
Signal sampleRange(const Signal& signal, std::size_t begin, std::size_t end) {
  const std::vector<double> samples(signal.samples.begin() + begin, signal.samples.begin() + end);
  std::vector<uint8_t> markers(end - begin, 0);
  for (std::size_t k = begin; k < end && k < signal.markers.size(); ++k) markers[k - begin] = signal.markers[k];
  return Signal(samples, markers, signal.markerUsage, signal.channels);
}

/// The 1-based position is also the index a value error carries.
void requireBelowLength(uint64_t index, uint64_t count, const char* description, int64_t position) {
  if (index >= count) {
    QM_THROW(WaveformGeneratorValueException(ErrorMessages::format(msg::kArgumentGreaterThanWaveformLength, description, "cut"), position));
  }
}

[[noreturn]] void filterError(const char* text) { QM_THROW(WaveformGeneratorValueException(text, 0)); }

// filter asks whether to stop once per this many multiply-adds, so that a long recursion
// stays cancellable whether its length is in the signal or in the coefficients.
constexpr uint64_t kFilterCancelInterval = uint64_t{1} << 20;

/// Multiply-adds of one filter call (each output sample at most every coefficient of b
/// and every one of a but the first), refused beyond kMaxFilterOperations before any is
/// run; in 64 bits even for the longest waveforms, which no product of these reaches.
void requireFilterCost(uint64_t samples, uint64_t bCount, uint64_t aCount) {
  const uint64_t perSample = bCount + aCount - 1;
  const uint64_t operations = samples * perSample;
  if (operations > WaveformGenerator::kMaxFilterOperations) {
    QM_THROW(WaveformGeneratorValueException(
        ErrorMessages::format(msg::kArgumentOutRangeOverflow, "3 (x)", "filter", "positive") + ": " +
            std::to_string(samples) + " samples through b of " + std::to_string(bCount) + " and a of " +
            std::to_string(aCount) + " coefficients take " + std::to_string(operations) +
            " multiply-adds, above the limit of " + std::to_string(WaveformGenerator::kMaxFilterOperations) +
            " of one filter",
        3));
  }
}

}  // namespace waveform_transform_detail

Signal WaveformGenerator::genScale(const std::vector<Value>& args) {
  using namespace waveform_transform_detail;
  const std::string function = "scale";
  WaveformGenerator::requireArgumentCount(args, {2}, function);
  const std::shared_ptr<Waveform> wave = getWaveformArg(args[0], "1 (wave)", 1, function);
  const double factor = getDoubleArg(args[1], "2 (factor)", function);
  const Signal& input = wave->signal;
  requireSampleCount(input.samples.size(), "1 (wave)", 1, function);
  Signal result(uint64_t{0}, input.channels);
  result.samples.reserve(input.samples.size());
  result.markers.reserve(input.samples.size());
  bool overflow = false;
  for (std::size_t k = 0; k < input.samples.size(); ++k) {
    const double value = input.samples[k] * factor;
    result.append(value, k < input.markers.size() ? input.markers[k] : uint8_t{0});
    if (value < -1.0 || value > 1.0) overflow = true;
  }
  if (overflow) warn(ErrorMessages::format(msg::kHigherAmplitudeThanWaveformAmplitudeWill, function));
  return result;
}

Signal WaveformGenerator::genCut(const std::vector<Value>& args) {
  using namespace waveform_transform_detail;
  const std::string function = "cut";
  WaveformGenerator::requireArgumentCount(args, {3}, function);
  const std::shared_ptr<Waveform> wave = getWaveformArg(args[0], "1 (wave)", 1, function);
  const uint32_t from = getUnsignedArg(args[1], "2 (from)", 2, function);
  const uint32_t to = getUnsignedArg(args[2], "3 (to)", 3, function);
  const Signal& input = wave->signal;
  const uint64_t channels = input.channels;
  const uint64_t count = input.samples.size();
  // Frame numbers times channels in 64 bits: in 32 bits a large frame number would wrap
  // round to a small sample index and cut the wrong frames instead of failing.
  const uint64_t first = uint64_t{from} * channels;
  const uint64_t last = uint64_t{to} * channels;
  requireBelowLength(first, count, "2 (from)", 2);
  requireBelowLength(last, count, "3 (to)", 3);
  if (first == last) return Signal();
  const uint64_t cutSamples =
      last > first ? std::min(last + channels, count) - first : std::min(first + channels, count) - last;
  requireSampleCount(cutSamples, "1 (wave)", 1, function);
  // A frame started but not finished at the end (samples not a multiple of the channels)
  // is cut short rather than read past.
  if (last > first) return sampleRange(input, first, std::min(last + channels, count));
  return reverse(sampleRange(input, last, std::min(first + channels, count)));
}

Signal WaveformGenerator::genFlip(const std::vector<Value>& args) {
  using namespace waveform_transform_detail;
  WaveformGenerator::requireArgumentCount(args, {1}, "flip");
  const std::shared_ptr<Waveform> wave = getWaveformArg(args[0], "1 (waveform)", 1, "flip");
  // Without channels there are no frames to put in reverse order.
  if (wave->signal.channels == 0) return Signal();
  requireSampleCount(wave->signal.samples.size(), "1 (waveform)", 1, "flip");
  return reverse(wave->signal);
}

Signal WaveformGenerator::genFilter(const std::vector<Value>& args) {
  using namespace waveform_transform_detail;
  const std::string function = "filter";
  WaveformGenerator::requireArgumentCount(args, {3}, function);
  const std::shared_ptr<Waveform> bWave = getWaveformArg(args[0], "1 (b)", 1, function);
  const std::shared_ptr<Waveform> aWave = getWaveformArg(args[1], "2 (a)", 2, function);
  const std::shared_ptr<Waveform> xWave = getWaveformArg(args[2], "3 (x)", 3, function);
  const std::vector<double>& b = bWave->signal.samples;
  const std::vector<double>& a = aWave->signal.samples;
  const std::vector<double>& x = xWave->signal.samples;
  if (a.empty()) filterError("wave a needs at least one argument");
  if (a[0] == 0.0) filterError("first element of wave a can't be zero");
  if (b.empty()) filterError("wave b needs at least one argument");
  if (xWave->signal.channels != 1) filterError("the filter function just supports one channel waveforms");
  if (x.empty()) return xWave->signal;
  requireSampleCount(x.size(), "3 (x)", 3, function);
  requireFilterCost(x.size(), b.size(), a.size());

  std::vector<double> y(x.size(), 0.0);
  uint64_t work = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    work += a.size() + b.size();
    if (work >= kFilterCancelInterval) {
      work = 0;
      // The compilation ends as cancelled: what was filtered so far is handed back, as
      // the random functions do, and never used.
      if (cancelRequested()) {
        y.resize(i);
        break;
      }
    }
    double value = 0.0;
    for (std::size_t j = 1; j < a.size() && j <= i; ++j) value = value - a[j] * y[i - j];
    for (std::size_t l = 0; l < b.size() && l <= i; ++l) value = b[l] * x[i - l] + value;
    y[i] = value / a[0];
  }
  return Signal(std::move(y), 1);
}

Signal WaveformGenerator::genCircshift(const std::vector<Value>& args) {
  using namespace waveform_transform_detail;
  const std::string function = "circshift";
  WaveformGenerator::requireArgumentCount(args, {2}, function);
  const std::shared_ptr<Waveform> wave = getWaveformArg(args[0], "1 (wave)", 1, function);
  const uint32_t frames = getUnsignedArg(args[1], "2 (n)", 2, function);
  const Signal& input = wave->signal;
  const uint64_t count = input.samples.size();
  // Nothing to rotate, and nothing to take a remainder by.
  if (count == 0 || input.channels == 0) return Signal();
  requireSampleCount(count, "1 (wave)", 1, function);
  // In 64 bits: a 32-bit product would wrap and rotate by the wrong number of frames.
  const uint64_t shift = (uint64_t{frames} * input.channels) % count;
  std::vector<double> samples(count);
  std::vector<uint8_t> markers(count, 0);
  for (uint64_t k = 0; k < count; ++k) {
    const uint64_t source = (k + shift) % count;
    samples[k] = input.samples[source];
    if (source < input.markers.size()) markers[k] = input.markers[source];
  }
  return Signal(std::move(samples), std::move(markers), input.markerUsage, input.channels);
}

}  // namespace quelmar

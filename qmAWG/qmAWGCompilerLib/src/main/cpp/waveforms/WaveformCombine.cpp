// The waveform functions that build one signal from several inputs: vect from numbers,
// join, add, multiply and interleave from named waveforms.
#include "WaveformGenerator.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ErrorMessages.h"
#include "MessageIds.h"
#include "QMException.h"
#include "Value.h"
#include "Waveform.h"

namespace quelmar {
namespace waveform_combine_detail {

/// More numbers than this in one vect call are better kept in a CSV file.
constexpr std::size_t kVectAdvisedArguments = 100;

uint8_t markerAt(const Signal& signal, std::size_t index) {
  return index < signal.markers.size() ? signal.markers[index] : uint8_t{0};
}

/// The compact parts one after another, compact: their markers only when one of them
/// holds a marker.
Signal joinCompact(const std::vector<std::shared_ptr<Waveform>>& parts, uint64_t count, uint16_t channels) {
  Signal result(uint64_t{0}, channels);
  result.levels.reserve(count);
  const bool marked = std::any_of(parts.begin(), parts.end(), [](const std::shared_ptr<Waveform>& part) {
    return !part->signal.markers.empty();
  });
  if (marked) result.markers.reserve(count);
  for (const std::shared_ptr<Waveform>& part : parts) {
    const Signal& signal = part->signal;
    result.levels.insert(result.levels.end(), signal.levels.begin(), signal.levels.end());
    if (marked) {
      for (std::size_t k = 0; k < signal.levels.size(); ++k) result.markers.push_back(markerAt(signal, k));
    }
    const std::size_t shared = std::min(result.markerUsage.size(), signal.markerUsage.size());
    for (std::size_t j = 0; j < shared; ++j) result.markerUsage[j] |= signal.markerUsage[j];
  }
  return result;
}

/// The waveforms of add and multiply: every argument a known name, all with the channel
/// count of the first.
std::vector<std::shared_ptr<Waveform>> sameShapeWaveforms(const WaveformGenerator& generator,
                                                          const std::vector<Value>& args,
                                                          const std::string& function) {
  if (args.size() < 2) QM_THROW(WaveformGeneratorException(ErrorMessages::format(msg::kFunctionExpectsLeastArgumentsArgumentsGiven, function, 2, args.size())));
  std::vector<std::shared_ptr<Waveform>> waveforms;
  waveforms.reserve(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto position = static_cast<int64_t>(i + 1);
    if (args[i].tag() != Value::STRING) QM_THROW(WaveformGeneratorException(ErrorMessages::format(msg::kFunctionExpectsWaveformsStringWaveArguments, function)));
    std::shared_ptr<Waveform> waveform =
        generator.getWaveformArg(args[i], std::to_string(position) + " (wave)", position, function);
    if (!waveforms.empty() && waveform->signal.channels != waveforms.front()->signal.channels) {
      QM_THROW(WaveformGeneratorValueException(
          ErrorMessages::format(msg::kInconsistentNumberChannelsWaveformCommandWaveform, function, waveform->name, waveform->signal.channels,
                                waveforms.front()->signal.channels),
          position));
    }
    waveforms.push_back(std::move(waveform));
  }
  return waveforms;
}

std::size_t longestSampleCount(const std::vector<std::shared_ptr<Waveform>>& waveforms) {
  std::size_t longest = 0;
  for (const auto& waveform : waveforms) longest = std::max(longest, waveform->signal.samples.size());
  return longest;
}

bool beyondUnit(double value) { return value < -1.0 || value > 1.0; }

/// An empty signal of that many channels with room for count samples in all.
Signal emptySignal(std::size_t count, uint16_t channels) {
  Signal signal(uint64_t{0}, channels);
  signal.samples.reserve(count);
  signal.markers.reserve(count);
  return signal;
}

/// Appends the transition of a join from the result's last frame to the first frame of
/// next. Without a whole frame on either side there is nothing to lead from or to, and
/// the transition is left out.
void appendTransition(Signal& result, const Signal& next, uint32_t steps) {
  const std::size_t channels = result.channels;
  if (channels == 0 || result.samples.size() < channels || next.samples.size() < channels) return;
  const std::size_t lastStart = result.samples.size() - channels;
  const std::vector<double> lastFrame(result.samples.begin() + lastStart, result.samples.end());
  const std::vector<uint8_t> lastMarkers(result.markers.begin() + lastStart, result.markers.end());
  const std::vector<double> firstFrame(next.samples.begin(), next.samples.begin() + channels);
  std::vector<uint8_t> firstMarkers(channels);
  for (std::size_t j = 0; j < channels; ++j) firstMarkers[j] = markerAt(next, j);
  const Signal transition = WaveformGenerator::interpolate(steps, lastFrame, firstFrame, lastMarkers, firstMarkers);
  for (std::size_t k = 0; k < transition.samples.size(); ++k) {
    result.append(transition.samples[k], transition.markers[k]);
  }
}

}  // namespace waveform_combine_detail

Signal WaveformGenerator::genVect(const std::vector<Value>& args) {
  using namespace waveform_combine_detail;
  if (args.size() > kVectAdvisedArguments) warn(ErrorMessages::format(msg::kUsingVectMoreArgumentsDiscouragedUse, kVectAdvisedArguments));
  Signal result(uint64_t{args.size()}, 1);
  for (std::size_t i = 0; i < args.size(); ++i) {
    result.append(getDoubleArg(args[i], std::to_string(i + 1) + " (amplitude)", "vect"), 0);
  }
  return result;
}

Signal WaveformGenerator::genJoin(const std::vector<Value>& args) {
  using namespace waveform_combine_detail;
  const std::string function = "join";
  if (args.size() < 2) QM_THROW(WaveformGeneratorException(ErrorMessages::format(msg::kFunctionExpectsLeastArgumentsArgumentsGiven, function, 2, args.size())));

  std::vector<std::shared_ptr<Waveform>> parts;
  uint64_t partSamples = 0;
  uint16_t channels = 0;
  uint32_t steps = 0;
  int64_t stepsPosition = 0;
  for (std::size_t f = 0; f < args.size(); ++f) {
    const auto position = static_cast<int64_t>(f + 1);
    if (args[f].tag() != Value::STRING) {
      if (f < 2) QM_THROW(WaveformGeneratorException(ErrorMessages::format(msg::kJoinExpectsLeastWaveforms)));
      steps = getUnsignedArg(args[f], std::to_string(position) + " (interpolation length)", position, function);
      stepsPosition = position;
      break;  // the interpolation length ends the list
    }
    std::shared_ptr<Waveform> part =
        getHeldWaveformArg(args[f], std::to_string(position) + " (wave)", position, function);
    const uint16_t partChannels = part->signal.channels;
    // Parts without channels (an empty cut) take the channel count from the next part.
    if (f == 0 || (f == 1 && channels == 0)) {
      channels = partChannels;
    } else if (channels != 0 && partChannels != channels) {
      QM_THROW(WaveformGeneratorValueException(
          ErrorMessages::format(msg::kInconsistentNumberChannelsWaveformCommandWaveform, function, part->name, partChannels, channels), position));
    }
    // Joining a waveform with itself again and again grows without bound: the part that
    // passes the limit is named.
    partSamples += part->signal.sampleCount();
    requireSampleCount(partSamples, std::to_string(position) + " (wave)", position, function);
    parts.push_back(std::move(part));
  }

  // Saturated just above the limit, so the product cannot wrap before it is compared.
  const uint64_t beyondLimit = kMaxWaveformSamples + 1;
  const uint64_t transitions = parts.size() - 1;
  const uint64_t stepSamples = uint64_t{steps} * channels;
  const uint64_t transitionSamples =
      stepSamples != 0 && transitions > beyondLimit / stepSamples ? beyondLimit : stepSamples * transitions;
  requireSampleCount(partSamples + transitionSamples, std::to_string(stepsPosition) + " (interpolation length)",
                     stepsPosition, function);

  // Compact parts joined without a transition stay compact: nothing computes with their
  // values. Otherwise every part is made of doubles, as the transitions are.
  const bool compact = steps == 0 && std::all_of(parts.begin(), parts.end(), [](const std::shared_ptr<Waveform>& part) {
                         return part->signal.compact() || part->signal.sampleCount() == 0;
                       });
  if (compact) return joinCompact(parts, partSamples, channels);
  for (const std::shared_ptr<Waveform>& part : parts) part->signal.expand();
  Signal result = emptySignal(partSamples + transitionSamples, channels);
  for (std::size_t p = 0; p < parts.size(); ++p) {
    const Signal& part = parts[p]->signal;
    result.samples.insert(result.samples.end(), part.samples.begin(), part.samples.end());
    for (std::size_t k = 0; k < part.samples.size(); ++k) result.markers.push_back(markerAt(part, k));
    const std::size_t shared = std::min(result.markerUsage.size(), part.markerUsage.size());
    for (std::size_t j = 0; j < shared; ++j) result.markerUsage[j] |= part.markerUsage[j];
    if (steps != 0 && p + 1 < parts.size()) appendTransition(result, parts[p + 1]->signal, steps);
  }
  return result;
}

Signal WaveformGenerator::genAdd(const std::vector<Value>& args) {
  using namespace waveform_combine_detail;
  const std::string function = "add";
  const std::vector<std::shared_ptr<Waveform>> waveforms = sameShapeWaveforms(*this, args, function);
  const std::size_t count = longestSampleCount(waveforms);
  requireSampleCount(count, "1 (wave)", 1, function);
  Signal result = emptySignal(count, waveforms.front()->signal.channels);
  bool overflow = false;
  for (std::size_t k = 0; k < count; ++k) {
    double sum = 0.0;
    uint8_t marker = 0;
    for (const auto& waveform : waveforms) {
      const Signal& signal = waveform->signal;
      if (k >= signal.samples.size()) continue;
      sum += signal.samples[k];
      marker |= markerAt(signal, k);
      // The running sum counts: 0.8 + 0.8 - 0.8 still warns.
      if (beyondUnit(sum)) overflow = true;
    }
    result.append(sum, marker);
  }
  if (overflow) warn(ErrorMessages::format(msg::kHigherAmplitudeThanWaveformAmplitudeWill, function));
  return result;
}

Signal WaveformGenerator::genMultiply(const std::vector<Value>& args) {
  using namespace waveform_combine_detail;
  const std::string function = "multiply";
  const std::vector<std::shared_ptr<Waveform>> waveforms = sameShapeWaveforms(*this, args, function);
  const std::size_t count = longestSampleCount(waveforms);
  requireSampleCount(count, "1 (wave)", 1, function);
  Signal result = emptySignal(count, waveforms.front()->signal.channels);
  bool overflow = false;
  for (std::size_t k = 0; k < count; ++k) {
    double product = 1.0;
    uint8_t marker = 1;
    for (const auto& waveform : waveforms) {
      const Signal& signal = waveform->signal;
      if (k >= signal.samples.size()) {
        // Past the end of a shorter waveform its factor is silence; later ones multiply into it.
        product = 0.0;
        marker = 0;
        continue;
      }
      product = product * signal.samples[k];
      marker = static_cast<uint8_t>(marker * markerAt(signal, k));
      if (beyondUnit(product)) overflow = true;
    }
    result.append(product, marker);
  }
  if (overflow) warn(ErrorMessages::format(msg::kHigherAmplitudeThanWaveformAmplitudeWill, function));
  return result;
}

Signal WaveformGenerator::genInterleave(const std::vector<Value>& args) {
  Signal result = interleave(args, 0);
  // The channels side by side become one channel: every marker now belongs to it, so its
  // usage is the OR of all of them (the sample-word format is chosen from it, and a marker
  // left out of the usage would be packed away).
  uint8_t usage = 0;
  for (uint8_t marker : result.markers) usage |= marker;
  result.channels = 1;
  result.markerUsage.assign(1, usage);
  return result;
}

}  // namespace quelmar

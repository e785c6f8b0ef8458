// The argument getters every waveform function converts its arguments with: the kind
// check, the conversion and the range messages, named by the argument's description.
#include "WaveformGenerator.h"

#include <boost/numeric/conversion/converter_policies.hpp>

#include <algorithm>

#include "ErrorMessages.h"
#include "MessageIds.h"
#include "QMException.h"
#include "Value.h"
#include "Wavetable.h"

namespace quelmar {
namespace waveform_arguments_detail {

// Only a string-tagged value is refused here; every other tag goes on to the caller's conversion,
// which does its own checks.
void requireConst(const Value& value, const std::string& description, const std::string& function) {
  if (value.tag() == Value::STRING) {
    QM_THROW(WaveformGeneratorException(ErrorMessages::format(msg::kArgumentMustConst, description, function)));
  }
}

}  // namespace waveform_arguments_detail

double WaveformGenerator::getDoubleArg(const Value& value, const std::string& description,
                                       const std::string& function) const {
  waveform_arguments_detail::requireConst(value, description, function);
  return value.toDouble();
}

// The warning does not stop the call. For example, 1.5 warns once and 1.5 is still returned, while
// -1.0 and 1.0 pass without a warning.
double WaveformGenerator::getAmplitudeArg(const Value& value, const std::string& description,
                                          const std::string& function) const {
  const double amplitude = getDoubleArg(value, description, function);
  // Kept as given: samples are limited only when they become device words.
  if (amplitude > 1.0 || amplitude < -1.0) warn(ErrorMessages::format(msg::kHigherAmplitudeThanWaveformAmplitudeWill, function));
  return amplitude;
}

// Only the two Boost overflow exceptions are caught. They become value errors that carry the
// argument's position, with the side of the overflow named in the message. Any other exception
// from toInt passes through unchanged.
int32_t WaveformGenerator::getIntArg(const Value& value, const std::string& description, int64_t position,
                                     const std::string& function) const {
  waveform_arguments_detail::requireConst(value, description, function);
  try {
    return value.toInt();
  } catch (const boost::numeric::negative_overflow&) {
    QM_THROW(WaveformGeneratorValueException(ErrorMessages::format(msg::kArgumentOutRangeOverflow, description, function, "negative"), position));
  } catch (const boost::numeric::positive_overflow&) {
    QM_THROW(WaveformGeneratorValueException(ErrorMessages::format(msg::kArgumentOutRangeOverflow, description, function, "positive"), position));
  }
}

// A negative value reports that the argument must be positive rather than an overflow. For
// example, -3 gets that message, while a value too large for 32 bits gets the positive-overflow
// one.
uint32_t WaveformGenerator::getUnsignedArg(const Value& value, const std::string& description, int64_t position,
                                           const std::string& function) const {
  waveform_arguments_detail::requireConst(value, description, function);
  try {
    return value.toUint();
  } catch (const boost::numeric::negative_overflow&) {
    QM_THROW(WaveformGeneratorValueException(ErrorMessages::format(msg::kArgumentMustPositive, description, function), position));
  } catch (const boost::numeric::positive_overflow&) {
    QM_THROW(WaveformGeneratorValueException(ErrorMessages::format(msg::kArgumentOutRangeOverflow, description, function, "positive"), position));
  }
}

// This only checks and claims nothing. A limit of 0 means there is no program-wide budget, so only
// the per-waveform maximum applies. Otherwise the remaining room is limit minus samples already
// made, clamped at zero. For example, with a limit of 1000 and 600 made, 400 are left and a
// request for 500 throws. With 1200 made, 0 are left.
void WaveformGenerator::requireSampleCount(uint64_t samples, const std::string& description, int64_t position,
                                           const std::string& function) const {
  const uint64_t left = m_sampleLimit == 0 ? kMaxWaveformSamples
                                           : m_sampleLimit - std::min(m_generatedSamples, m_sampleLimit);
  if (samples > kMaxWaveformSamples || samples > left) {
    QM_THROW(WaveformGeneratorValueException(
        ErrorMessages::format(msg::kArgumentOutRangeOverflow, description, function, "positive") + sampleLimitDetail(samples), position));
  }
}

// The per-waveform text is chosen when the count alone is too large or there is no program budget.
// Otherwise the message blames the running total against the device-wide limit.
std::string WaveformGenerator::sampleLimitDetail(uint64_t samples) const {
  if (samples > kMaxWaveformSamples || m_sampleLimit == 0) {
    return ": " + std::to_string(samples) + " samples exceed the limit of " + std::to_string(kMaxWaveformSamples) +
           " samples of one waveform";
  }
  return ": " + std::to_string(samples) + " samples, with the " + std::to_string(m_generatedSamples) +
         " samples of the waveforms made before, exceed the limit of " + std::to_string(m_sampleLimit) +
         " samples for all waveforms of the program (the device's waveform memory)";
}

// The check comes before the addition, so a refused request leaves the running total unchanged.
void WaveformGenerator::claimSamples(uint64_t samples, const std::string& description, int64_t position,
                                     const std::string& function) {
  requireSampleCount(samples, description, position, function);
  m_generatedSamples += samples;
}

// Unlike getHeldWaveformArg, this returns a signal holding doubles, so the caller can read samples
// directly.
std::shared_ptr<Waveform> WaveformGenerator::getWaveformArg(const Value& value, const std::string& description,
                                                            int64_t position, const std::string& function) const {
  std::shared_ptr<Waveform> waveform = getHeldWaveformArg(value, description, position, function);
  // The function computes with the values: a compact waveform has doubles made of it,
  // once, for this and every later use.
  waveform->signal.expand();
  return waveform;
}

// The name is checked with contains before getWaveform is called. The waveform file is then
// loaded, so the returned waveform holds its signal but may still be compact. The kind error
// carries no position.
std::shared_ptr<Waveform> WaveformGenerator::getHeldWaveformArg(const Value& value, const std::string& description,
                                                                int64_t position, const std::string& function) const {
  if (value.tag() != Value::STRING) {
    QM_THROW(WaveformGeneratorException(ErrorMessages::format(msg::kArgumentMustString, description, function)));
  }
  const std::string name = value.toString();
  if (!m_wavetable->contains(name)) {
    QM_THROW(WaveformGeneratorValueException(ErrorMessages::format(msg::kTriedUnknownWaveform, function, name), position));
  }
  std::shared_ptr<Waveform> waveform = m_wavetable->getWaveform(name);
  m_wavetable->loadWaveformFile(waveform);
  return waveform;
}

}  // namespace quelmar

namespace quelmar {

// Any one of the listed counts is accepted. The error message cites only the first of them; for
// example, {1, 2} with 3 given reports that 1 was expected.
void WaveformGenerator::requireArgumentCount(const std::vector<Value>& args, std::initializer_list<std::size_t> accepted,
                                             const std::string& function) {
  for (std::size_t count : accepted) {
    if (args.size() == count) return;
  }
  QM_THROW(WaveformGeneratorException(ErrorMessages::format(msg::kFunctionExpectsArguments, function, *accepted.begin(), args.size())));
}

// For example, (2, "frequency") gives "2 (frequency)", the same form as descriptions like "1
// (wave)".
std::string WaveformGenerator::describeArgument(int64_t position, const char* meaning) {
  return std::to_string(position) + " (" + meaning + ")";
}

// The length is always the first argument. It is checked against the sample limits but not
// claimed, so the caller must still claim the samples it actually makes.
uint32_t WaveformGenerator::getLengthArg(const std::vector<Value>& args, const char* description,
                                         const std::string& function) const {
  const uint32_t n = getUnsignedArg(args[0], description, 1, function);
  requireSampleCount(n, description, 1, function);
  return n;
}

}  // namespace quelmar

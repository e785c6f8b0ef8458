/*
 * Evaluates the waveform functions of the sequencer language while compiling and registers their
 * results in a shared Wavetable. The constructor turns the static function table into a map from
 * name to a callable bound to this object, and also builds a map of deprecated names and a set of
 * names whose results are never reused. call looks up a name, warns for a deprecated one and
 * passes it to generate. generate reuses an equal waveform from the table when it may, or
 * otherwise runs the function, checks the running sample total against the limit and registers the
 * new signal. Warnings go through a callback that falls back to a logger, and cancellation is
 * asked through a weak callback; markerSignal and interleave are bodies that several functions
 * share.
 */
#include "WaveformGenerator.h"

#include <algorithm>

#include "CompileContext.h"
#include "CompileCancelCallback.h"
#include "ErrorMessages.h"
#include "MessageIds.h"
#include "QMException.h"
#include "QMLog.h"
#include "Value.h"
#include "VarType.h"
#include "Wavetable.h"

namespace quelmar {
namespace waveform_generator_detail {

// The deprecated names keep their own table entries; these are what the warning
// recommends instead.
const std::pair<const char*, const char*> kDeprecatedFunctions[] = {{"mask", "marker"}, {"rand", "randomGauss"}};
// Functions whose every call must draw new samples: their results are never shared.
const char* const kUncachedFunctions[] = {"rand", "randomGauss", "randomUniform"};

void logUntrackedWarning(const std::string& text) { QM_LOG(logging::warning) << "Warning not tracked: " << text; }

// Used by the constructor and by setWarningCallback, so m_warningCallback is never empty and warn
// can call it without a check.
WaveformWarningCallback orDefaultLogger(WaveformWarningCallback callback) {
  if (callback) return callback;
  return &logUntrackedWarning;
}

}  // namespace waveform_generator_detail

// A function-local static that is built once on first use. The deprecated names "mask" and "rand"
// keep their own entries here, so calling them still runs their own functions.
const std::array<WaveformGenerator::TableEntry, 32>& WaveformGenerator::functionTable() {
  static const std::array<TableEntry, 32> kTable = {{
      {"zeros", &WaveformGenerator::genZeros},
      {"ones", &WaveformGenerator::genOnes},
      {"sine", &WaveformGenerator::genSine},
      {"cosine", &WaveformGenerator::genCosine},
      {"sinc", &WaveformGenerator::genSinc},
      {"ramp", &WaveformGenerator::genRamp},
      {"sawtooth", &WaveformGenerator::genSawtooth},
      {"triangle", &WaveformGenerator::genTriangle},
      {"gauss", &WaveformGenerator::genGauss},
      {"drag", &WaveformGenerator::genDrag},
      {"blackman", &WaveformGenerator::genBlackman},
      {"hamming", &WaveformGenerator::genHamming},
      {"hann", &WaveformGenerator::genHann},
      {"rect", &WaveformGenerator::genRect},
      {"chirp", &WaveformGenerator::genChirp},
      {"mask", &WaveformGenerator::genMask},
      {"marker", &WaveformGenerator::genMarker},
      {"rand", &WaveformGenerator::genRand},
      {"randomGauss", &WaveformGenerator::genRandomGauss},
      {"randomUniform", &WaveformGenerator::genRandomUniform},
      {"lfsrGaloisMarker", &WaveformGenerator::genLfsrGaloisMarker},
      {"rrc", &WaveformGenerator::genRrc},
      {"vect", &WaveformGenerator::genVect},
      {"join", &WaveformGenerator::genJoin},
      {"add", &WaveformGenerator::genAdd},
      {"interleave", &WaveformGenerator::genInterleave},
      {"scale", &WaveformGenerator::genScale},
      {"multiply", &WaveformGenerator::genMultiply},
      {"cut", &WaveformGenerator::genCut},
      {"flip", &WaveformGenerator::genFlip},
      {"filter", &WaveformGenerator::genFilter},
      {"circshift", &WaveformGenerator::genCircshift},
  }};
  return kTable;
}

WaveformGenerator::WaveformGenerator(std::shared_ptr<Wavetable> wavetable, WaveformWarningCallback warningCallback)
    : m_wavetable(std::move(wavetable)),
      m_context(std::make_shared<CompileContext>()),
      m_warningCallback(waveform_generator_detail::orDefaultLogger(std::move(warningCallback))) {
  m_functions.max_load_factor(1.0f);
  m_deprecatedFunctions.max_load_factor(1.0f);
  for (const TableEntry& entry : functionTable()) {
    const Member member = entry.member;
    // Each lambda captures this, so the map only works for this object; the class deletes copying.
    m_functions.emplace(entry.name, [this, member](const std::vector<Value>& args) { return (this->*member)(args); });
  }
  for (const auto& deprecated : waveform_generator_detail::kDeprecatedFunctions) {
    m_deprecatedFunctions.emplace(deprecated.first, deprecated.second);
  }
  // Names in this set skip the lookup in generate, so every call to them makes new samples.
  for (const char* name : waveform_generator_detail::kUncachedFunctions) m_uncachedFunctions.insert(name);
}

WaveformGenerator::~WaveformGenerator() = default;

void WaveformGenerator::setWarningCallback(WaveformWarningCallback callback) {
  m_warningCallback = waveform_generator_detail::orDefaultLogger(std::move(callback));
}

void WaveformGenerator::warn(const std::string& text) const { m_warningCallback(text); }

bool WaveformGenerator::cancelRequested() const {
  // An empty or expired callback gives false, so cancellation is only ever asked of a live
  // callback.
  const std::shared_ptr<CompileCancelCallback> callback = m_cancelCallback.lock();
  return callback && callback->cancel();
}

bool WaveformGenerator::isWaveformFunction(const std::string& name) const {
  return m_functions.count(name) != 0 || m_deprecatedFunctions.count(name) != 0;
}

std::shared_ptr<Waveform> WaveformGenerator::call(const std::string& name, const std::vector<Value>& args) {
  const auto deprecated = m_deprecatedFunctions.find(name);
  // The warning comes before the lookup, but a deprecated name always has its own table entry, so
  // the lookup after a warning does not fail.
  if (deprecated != m_deprecatedFunctions.end()) warn(ErrorMessages::format(msg::kFunctionDeprecatedPleaseUse, name, deprecated->second));
  const auto function = m_functions.find(name);
  if (function == m_functions.end()) {
    // Index 0 because the name, not any argument, is at fault.
    QM_THROW(WaveformGeneratorValueException(ErrorMessages::format(msg::kCallingUnknownFunction, name), 0));
  }
  // A copy: the entry stays valid whatever the function does.
  const WaveformFunction entry = function->second;
  return generate(name, args, entry);
}

std::shared_ptr<Waveform> WaveformGenerator::generate(const std::string& name, const std::vector<Value>& args,
                                                      const WaveformFunction& function) {
  // Reuse is tried before running the function. A reused waveform adds nothing to
  // m_generatedSamples, so shared waveforms are counted once.
  if (m_uncachedFunctions.count(name) == 0) {
    std::shared_ptr<Waveform> found = m_wavetable->findGeneratedWaveform(name, args);
    if (found) {
      // Reuse raises the use count and returns the same object rather than a new one.
      ++found->useCount;
      return found;
    }
  }
  Signal signal = function(args);
  // Every function checks what it makes before it makes it (requireSampleCount); this
  // catches one that made more than it checked, before the samples are kept.
  const uint64_t samples = signal.sampleCount();
  // The min clamps the amount already made, so the subtraction cannot wrap when claimSamples has
  // pushed m_generatedSamples past the limit. Example: with a limit of 1000 and 900 made, 100 are
  // left, so 150 samples throw. With 1200 made, 0 are left.
  if (m_sampleLimit != 0 && samples > m_sampleLimit - std::min(m_generatedSamples, m_sampleLimit)) {
    const std::string text = ErrorMessages::format(msg::kArgumentOutRangeOverflow, describeArgument(1, "wave"), name, "positive");
    QM_THROW(WaveformGeneratorValueException(text + sampleLimitDetail(samples), 1));
  }
  // The count is raised only after the check passes, so a refused signal costs nothing against the
  // limit.
  m_generatedSamples += samples;
  return m_wavetable->newGeneratedWaveform(std::move(signal), name, args);
}

void WaveformGenerator::zeros(uint32_t length) {
  const std::shared_ptr<Waveform> waveform = call("zeros", {Value(length)});
  // The table's own entry under that name: the one later lookups by name will find.
  const std::shared_ptr<Waveform> registered = m_wavetable->getWaveform(waveform->name);
  // If nothing is registered under that name, nothing is marked.
  if (registered) registered->used = true;
}

Signal WaveformGenerator::markerSignal(const std::vector<Value>& args, bool isMask) {
  const std::string function = isMask ? "mask" : "marker";
  if (args.size() != 2) QM_THROW(WaveformGeneratorException(ErrorMessages::format(msg::kFunctionExpectsArguments, function, 2, args.size())));
  const std::string lengthDescription = isMask ? "1 (length)" : "1 (samples)";
  const uint32_t length = getUnsignedArg(args[0], lengthDescription, 1, function);
  const int32_t requested = getIntArg(args[1], isMask ? "2 (mask)" : "2 (markerValue)", 2, function);
  // The value as the marker word sees it: every negative value is 4 or more.
  const auto bits = static_cast<uint32_t>(requested);
  // Only the low two bits survive. Example: requested 6 gives bits 6 and marker 2 with a warning;
  // -1 gives bits 0xFFFFFFFF and marker 3 with a warning; 2 gives marker 2 silently.
  const auto marker = static_cast<uint8_t>(bits & 3u);
  if (bits >= 4u) warn(ErrorMessages::format(msg::kValueLargerThanMaximumPossibleValue, bits, marker, function));
  // This runs after the warning, so a call can warn and then still throw for its length.
  requireSampleCount(length, lengthDescription, 1, function);
  return Signal(uint64_t{length}, marker, 1, 0.0);
}

Signal WaveformGenerator::interleave(const std::vector<Value>& args, uint64_t minimumLength) {
  const std::string function = "interleave";
  if (args.size() < 2) QM_THROW(WaveformGeneratorException(ErrorMessages::format(msg::kFunctionExpectsLeastArgumentsArgumentsGiven, function, 2, args.size())));
  std::vector<std::shared_ptr<Waveform>> waveforms;
  waveforms.reserve(args.size());
  uint32_t channelSum = 0;
  // Starting from minimumLength means the result is padded to at least that many frames even when
  // every input is shorter.
  uint64_t frames = minimumLength;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Every argument must be a waveform name string; the first that isn't throws without a
    // position.
    if (args[i].tag() != Value::STRING) QM_THROW(WaveformGeneratorException(ErrorMessages::format(msg::kFunctionExpectsWaveformsStringWaveArguments, function)));
    const std::string name = args[i].toString();
    if (!m_wavetable->contains(name)) {
      QM_THROW(WaveformGeneratorValueException(ErrorMessages::format(msg::kTriedUnknownWaveform, function, name), static_cast<int64_t>(i + 1)));
    }
    std::shared_ptr<Waveform> waveform = m_wavetable->getWaveform(name);
    m_wavetable->loadWaveformFile(waveform);
    // The file samples are loaded and the signal expanded before the samples are read by index
    // below.
    waveform->signal.expand();
    // Waveforms without channels do not affect the frame count.
    if (waveform->signal.channels > 0) frames = std::max(frames, waveform->signal.length());
    channelSum += waveform->signal.channels;
    waveforms.push_back(std::move(waveform));
  }

  // Padding to the longest waveform or the minimum length must not exhaust memory.
  if (channelSum != 0 && frames > kMaxWaveformSamples / channelSum) {
    QM_THROW(WaveformGeneratorException("interleave: " + std::to_string(frames) + " frames of " +
                                        std::to_string(channelSum) + " channels > limit " +
                                        std::to_string(kMaxWaveformSamples) + " samples"));
  }
  // The product cannot overflow here, because the check above keeps frames at or below
  // kMaxWaveformSamples / channelSum. Example: with 2 channels, 2^27 frames pass and 2^27 + 1
  // throw.
  requireSampleCount(frames * channelSum, describeArgument(1, "wave"), 1, function);
  const auto channels = static_cast<uint16_t>(channelSum & 0xFFFFu);
  Signal result(frames, channels);
  bool padded = false;
  // Output goes frame by frame, and within each frame waveform by waveform in argument order, each
  // waveform adding all of its channels.
  for (uint64_t k = 0; k < frames; ++k) {
    for (const std::shared_ptr<Waveform>& waveform : waveforms) {
      const Signal& signal = waveform->signal;
      const uint64_t width = signal.channels;
      if (k < signal.length()) {
        for (uint64_t c = 0; c < width; ++c) {
          // Samples are stored channel-interleaved. Example: width 2, frame 3, channel 1 gives
          // index 7.
          const uint64_t index = k * width + c;
          // A sample without a marker entry gets marker 0.
          result.append(signal.samples[index], index < signal.markers.size() ? signal.markers[index] : 0);
        }
        continue;
      }
      // This test comes before the warning, so a waveform without channels never triggers it.
      if (width == 0) continue;  // nothing to fill
      // The flag makes the length-mismatch warning appear at most once per call, however many
      // frames are padded.
      if (!padded) {
        warn(ErrorMessages::format(msg::kGivenWaveformsNotSameLengthShorter));
        padded = true;
      }
      // Padding fills one 0.0 sample with marker 0 for each channel of the shorter waveform.
      for (uint64_t c = 0; c < width; ++c) result.append(0.0, 0);
    }
  }
  return result;
}

}  // namespace quelmar

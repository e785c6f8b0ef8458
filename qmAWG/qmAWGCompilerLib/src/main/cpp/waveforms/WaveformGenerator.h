#pragma once
// The waveform functions of the sequencer language, evaluated while compiling: the
// function table, its entry points with reuse of equal results, the argument getters
// the functions share, and the signal helpers several of them use.
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "MessageException.h"
#include "Signal.h"

namespace quelmar {

class CompileCancelCallback;
class Value;
class Waveform;
class Wavetable;
struct EvalResults;

/// One waveform function: the call's arguments in the order written to the samples.
using WaveformFunction = std::function<Signal(const std::vector<Value>&)>;
/// Receives every warning text of the waveform functions; they go on afterwards.
using WaveformWarningCallback = std::function<void(const std::string&)>;

/// A wrong number of arguments, an argument of the wrong kind, a forbidden zero.
class WaveformGeneratorException : public MessageException {
 public:
  explicit WaveformGeneratorException(std::string message)
      : MessageException(std::move(message), "WaveformGenerator Exception") {}
};

/// An argument value out of range, an unknown waveform or function name. Carries the
/// 1-based position of the argument concerned, 0 when no single argument is.
class WaveformGeneratorValueException : public MessageException {
 public:
  WaveformGeneratorValueException(std::string message, int64_t argumentIndex)
      : MessageException(std::move(message), "WaveformGenerator Value Exception"), m_argumentIndex(argumentIndex) {}
  int64_t argumentIndex() const noexcept { return m_argumentIndex; }

 private:
  int64_t m_argumentIndex;
};

/// The compiler's waveform functions. One per compiler, used only by the thread that
/// compiles; nothing is locked. Shares the compiler's Wavetable, in which every
/// generated waveform is registered.
///
/// The waveform functions (gen*) throw WaveformGeneratorException and
/// WaveformGeneratorValueException with catalog texts; nothing is generated or
/// registered when they do. Exceptions of a Value conversion on a value without a
/// compile-time value, and of the cancel callback, pass through.
class CompileContext;

class WaveformGenerator {
 public:
  using Member = Signal (WaveformGenerator::*)(const std::vector<Value>&);
  struct TableEntry {
    const char* name;
    Member member;
  };
  /// The 32 waveform functions in the order the table is filled.
  static const std::array<TableEntry, 32>& functionTable();

  /// An empty warning callback installs the default one, which logs the text as an
  /// untracked warning.
  WaveformGenerator(std::shared_ptr<Wavetable> wavetable, WaveformWarningCallback warningCallback);
  ~WaveformGenerator();
  WaveformGenerator(const WaveformGenerator&) = delete;
  WaveformGenerator& operator=(const WaveformGenerator&) = delete;

  /// Replaces the warning callback; an empty one installs the default logger instead
  /// of leaving warnings to fail.
  void setWarningCallback(WaveformWarningCallback callback);
  /// The compilation's cancel question, asked by the long random functions and by
  /// filter; may be
  /// empty or expire.
  void setCancelCallback(std::weak_ptr<CompileCancelCallback> callback) { m_cancelCallback = std::move(callback); }

  const std::shared_ptr<Wavetable>& wavetable() const { return m_wavetable; }
  /// The compilation's context, whose random engine the random functions draw from; a
  /// generator made alone has a fresh one of its own.
  void setContext(std::shared_ptr<CompileContext> context) { m_context = std::move(context); }
  CompileContext& context() const { return *m_context; }
  const std::shared_ptr<CompileContext>& sharedContext() const { return m_context; }

  // -- Entry points ---------------------------------------------------------------------

  /// A name of the function table or a deprecated name.
  bool isWaveformFunction(const std::string& name) const;
  /// Runs the function of that name through generate; a deprecated name warns first and
  /// still runs its own entry. Unknown name: WaveformGeneratorValueException (index 0).
  std::shared_ptr<Waveform> call(const std::string& name, const std::vector<Value>& args);
  /// Hands out the unmodified waveform the same function made from equal arguments
  /// (raising its use count), except for the functions whose results are never shared;
  /// otherwise runs the function and registers its signal as a new generated waveform.
  std::shared_ptr<Waveform> generate(const std::string& name, const std::vector<Value>& args,
                                     const WaveformFunction& function);
  /// Makes sure the zero waveform of that length exists and marks it used.
  void zeros(uint32_t length);

  // -- Argument getters ------------------------------------------------------------------
  // description is the argument as messages name it ("1 (length)"), function the
  // waveform function's name, position the 1-based index a value error carries.

  double getDoubleArg(const Value& value, const std::string& description, const std::string& function) const;
  /// As getDoubleArg; a value beyond -1.0 to 1.0 warns and is returned unchanged.
  double getAmplitudeArg(const Value& value, const std::string& description, const std::string& function) const;
  int32_t getIntArg(const Value& value, const std::string& description, int64_t position,
                    const std::string& function) const;
  uint32_t getUnsignedArg(const Value& value, const std::string& description, int64_t position,
                          const std::string& function) const;
  /// The named waveform of the wavetable, its file samples loaded, its samples as doubles
  /// (a compact one expanded).
  std::shared_ptr<Waveform> getWaveformArg(const Value& value, const std::string& description, int64_t position,
                                           const std::string& function) const;
  /// As getWaveformArg, the samples left in the form the table holds them.
  std::shared_ptr<Waveform> getHeldWaveformArg(const Value& value, const std::string& description, int64_t position,
                                               const std::string& function) const;

  /// The most samples (all channels together) one waveform function makes. A length
  /// from the program must not exhaust memory: 2^28 samples already take over 2 GB.
  static constexpr uint64_t kMaxWaveformSamples = uint64_t{1} << 28;
  /// The most multiply-adds one filter call runs: its output samples times the
  /// coefficients of b and a, ten times a long filter over a long waveform (a
  /// million samples through 200 coefficients), and under two seconds of compiling.
  static constexpr uint64_t kMaxFilterOperations = uint64_t{1} << 31;
  /// The most samples (all channels together) the waveform functions of this generator
  /// make in all, as the configuration's waveformSampleLimit gives it; 0 leaves only the
  /// limit of one function.
  void setSampleLimit(uint64_t limit) { m_sampleLimit = limit; }
  /// Checks the number of samples a function is about to make against
  /// kMaxWaveformSamples and against what is left of the sample limit:
  /// WaveformGeneratorValueException with the overflow message ("positive") naming the
  /// argument that asked for them.
  void requireSampleCount(uint64_t samples, const std::string& description, int64_t position,
                          const std::string& function) const;
  /// requireSampleCount, then counts the samples as made: for samples made outside the
  /// waveform functions (the copy a write into a shared waveform makes).
  void claimSamples(uint64_t samples, const std::string& description, int64_t position, const std::string& function);
  /// What follows the overflow message of a refused sample count: the count, and the
  /// limit it passes with what was made before.
  std::string sampleLimitDetail(uint64_t samples) const;

  /// The plain count check of the waveform functions: a count outside accepted throws
  /// the "expects N argument(s)" message naming the smallest accepted count.
  static void requireArgumentCount(const std::vector<Value>& args, std::initializer_list<std::size_t> accepted,
                                   const std::string& function);
  /// An argument as messages name it: "3 (number of periods)".
  static std::string describeArgument(int64_t position, const char* meaning);
  /// The length in argument 1 (described by description), checked against
  /// kMaxWaveformSamples.
  uint32_t getLengthArg(const std::vector<Value>& args, const char* description, const std::string& function) const;

  // -- Shared generators -----------------------------------------------------------------

  /// The body of mask (isMask) and marker: length samples of 0.0 carrying a 2-bit marker.
  Signal markerSignal(const std::vector<Value>& args, bool isMask);
  /// The named waveforms' channels side by side, frame by frame, shorter ones padded with
  /// zeros up to the longest one and to at least minimumLength frames.
  Signal interleave(const std::vector<Value>& args, uint64_t minimumLength);

  /// Frames in reverse order, channel order inside a frame kept; samples before the
  /// first whole frame are dropped. A signal without channels gives an empty signal.
  static Signal reverse(const Signal& signal);
  /// steps frames from fromFrame (not emitted) linearly to toFrame (the last frame), each
  /// marker the OR of both frames' markers. The frames and marker lists hold one entry
  /// per channel (fromFrame sets the count); shorter ones throw std::invalid_argument.
  static Signal interpolate(uint64_t steps, const std::vector<double>& fromFrame, const std::vector<double>& toFrame,
                            const std::vector<uint8_t>& fromMarkers, const std::vector<uint8_t>& toMarkers);
  /// One period shape repeated: rising to the amplitude over riseFraction / 2 of the
  /// period, falling to -amplitude, rising back to 0; phase in radians. A negative phase
  /// counts back from the end of the period. 0 periods give count samples of 0.0.
  static Signal sawtoothTriangle(uint32_t count, double amplitude, double periods, double riseFraction, double phase);

  // -- The waveform functions of the table -------------------------------------------------

  Signal genZeros(const std::vector<Value>& args);
  Signal genOnes(const std::vector<Value>& args);
  Signal genSine(const std::vector<Value>& args);
  Signal genCosine(const std::vector<Value>& args);
  Signal genSinc(const std::vector<Value>& args);
  Signal genRamp(const std::vector<Value>& args);
  Signal genSawtooth(const std::vector<Value>& args);
  Signal genTriangle(const std::vector<Value>& args);
  Signal genGauss(const std::vector<Value>& args);
  Signal genDrag(const std::vector<Value>& args);
  Signal genBlackman(const std::vector<Value>& args);
  Signal genHamming(const std::vector<Value>& args);
  Signal genHann(const std::vector<Value>& args);
  Signal genRect(const std::vector<Value>& args);
  Signal genChirp(const std::vector<Value>& args);
  Signal genMask(const std::vector<Value>& args);
  Signal genMarker(const std::vector<Value>& args);
  Signal genRand(const std::vector<Value>& args);
  Signal genRandomGauss(const std::vector<Value>& args);
  Signal genRandomUniform(const std::vector<Value>& args);
  Signal genLfsrGaloisMarker(const std::vector<Value>& args);
  Signal genRrc(const std::vector<Value>& args);
  Signal genVect(const std::vector<Value>& args);
  Signal genJoin(const std::vector<Value>& args);
  Signal genAdd(const std::vector<Value>& args);
  Signal genInterleave(const std::vector<Value>& args);
  Signal genScale(const std::vector<Value>& args);
  Signal genMultiply(const std::vector<Value>& args);
  Signal genCut(const std::vector<Value>& args);
  Signal genFlip(const std::vector<Value>& args);
  Signal genFilter(const std::vector<Value>& args);
  Signal genCircshift(const std::vector<Value>& args);

  // -- For the waveform functions ----------------------------------------------------------

  /// Hands a warning text to the warning callback.
  void warn(const std::string& text) const;
  /// True when the cancel callback is alive and asks to stop; its exception passes
  /// through.
  bool cancelRequested() const;

 private:
  std::unordered_map<std::string, WaveformFunction> m_functions;
  std::unordered_map<std::string, std::string> m_deprecatedFunctions;
  std::set<std::string> m_uncachedFunctions;
  std::shared_ptr<Wavetable> m_wavetable;
  std::shared_ptr<CompileContext> m_context;
  WaveformWarningCallback m_warningCallback;
  std::weak_ptr<CompileCancelCallback> m_cancelCallback;
  uint64_t m_sampleLimit = 0;
  /// Samples of every waveform made so far, shared ones once.
  uint64_t m_generatedSamples = 0;
};

}  // namespace quelmar

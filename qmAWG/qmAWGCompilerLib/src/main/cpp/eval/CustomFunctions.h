#pragma once
// The built-in functions of the sequencer language: the name table the compiler calls
// through, the dispatch to compile-time math and to the waveform functions, the checks
// the built-ins share, and the built-ins themselves.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "CustomFunctionsExceptions.h"
#include "EvalResults.h"
#include "MathCompiler.h"
#include "NodeAddressMap.h"

namespace quelmar {

class AsmCommands;
class Resources;
class Waveform;
class WaveformGenerator;
class Wavetable;
struct AWGCompilerConfig;
struct DeviceConstants;
enum class DeviceType : int32_t;

/// One waveform argument of a play call with the channels it goes to (1-based, local to
/// one AWG core).
struct ChannelArgument {
  EvalResultValue value;
  std::vector<int32_t> channels;
};

/// The arguments of one play or prefetch call, sorted by AWG core.
struct PlayArguments {
  /// One list per AWG core of the group, each in the order the arguments were met.
  std::vector<std::vector<ChannelArgument>> awgLists;
  /// Start offset and length of the indexed forms; empty otherwise.
  std::shared_ptr<EvalResultValue> offset;
  std::shared_ptr<EvalResultValue> length;
  /// Sample-rate exponent; -1 when none was given.
  int32_t rate = -1;
};

/// The variant of a play built-in that a shared body runs.
enum class PlayMode : int32_t { Prefetch = 0, Play = 1, AuxPlay = 2, PlayNow = 3, PlayDigTrigger = 4 };

/// The table of built-in functions of one compiler and the object they run on.
///
/// Ownership: made once per compiler (shared); shares the compiler's wavetable, waveform
/// generator and instruction builders, and keeps a private wavetable of its own for the
/// combined waveforms of the other AWG cores. config and deviceConstants are not owned
/// and must outlive the object.
///
/// Threads: used only by the thread that runs its compiler; nothing is locked. The
/// register and label counters the built-ins draw from are the compilation's context's
/// (through the instruction builders).
///
/// Failures: CustomFunctionsException and CustomFunctionsValueException with catalog
/// texts. Anything else a built-in meets (a missing register in a builder, a failed
/// catalog lookup, an empty warning callback's std::bad_function_call) passes through
/// unchanged. A built-in that throws returns nothing, so its records are dropped.
class CustomFunctions {
 public:
  using Arguments = std::vector<EvalResultValue>;
  using Scope = std::shared_ptr<Resources>;
  using Result = std::shared_ptr<EvalResults>;
  /// One entry of the name table: the call's evaluated arguments (their instructions are
  /// already in the caller's list) and the scope of the call.
  using BuiltinFunction = std::function<Result(const Arguments&, const Scope&)>;
  using WarningCallback = std::function<void(const std::string& text)>;
  using Member = Result (CustomFunctions::*)(const Arguments&, const Scope&);

  /// A name of the table and the member it runs.
  struct TableEntry {
    const char* name;
    Member member;
  };
  static constexpr std::size_t kTableSize = 54;
  /// The built-in names in the order the table is filled.
  static const std::array<TableEntry, kTableSize>& functionTable();

  /// An empty warningCallback makes the first warning throw std::bad_function_call.
  CustomFunctions(const AWGCompilerConfig* config, const DeviceConstants* deviceConstants,
                  std::shared_ptr<Wavetable> wavetable, std::shared_ptr<WaveformGenerator> waveformGenerator,
                  std::shared_ptr<AsmCommands> asmCommands, WarningCallback warningCallback);
  ~CustomFunctions();
  CustomFunctions(const CustomFunctions&) = delete;
  CustomFunctions& operator=(const CustomFunctions&) = delete;

  /// Whether name is predefined: a built-in, a deprecated built-in, a math function (for
  /// any argument count) or a waveform function; user functions must not take it.
  bool isFunction(const std::string& name) const;

  /// Runs the call of name: a deprecated name warns (or is refused) and goes on under the
  /// same name; then the built-in table, then compile-time math for this argument count,
  /// then the waveform functions through generate with the name put in front.
  Result call(const std::string& name, const Arguments& args, const Scope& scope);

  /// The device node the last table built-in wrote, -1 when it wrote none; call resets it
  /// before every table built-in (math and waveform calls leave it alone).
  int32_t lastNodeAddress = -1;
  /// Words of that write (1 or 2); -1 until the first write, never reset.
  int32_t lastNodeWidth = -1;

  // -- Checks and helpers the built-ins share ------------------------------------------

  /// CustomFunctionsException 58 naming the configured device type unless it is type.
  void requireDeviceType(const std::string& name, DeviceType type) const;
  /// Warning 207 when the waveform is shorter per channel than its device allows.
  void warnMinimumWaveformLength(const std::shared_ptr<Waveform>& waveform) const;
  /// Warning 191 when the waveform's length per channel is off the device's granularity.
  void warnWaveformAlignment(const std::shared_ptr<Waveform>& waveform) const;
  /// The longest waveform (samples per channel) named in the lists; consts and empty
  /// names skipped, each list cut at its first "arg" entry. Value errors 194 and 195.
  uint32_t maxWaveformLength(const PlayArguments& arguments) const;
  /// A void result that stores count to the wait address of a play without waveform.
  Result storeWaitCycles(uint32_t count, const Scope& scope);
  /// The sample-rate exponent of a const or cvar; 134 otherwise.
  int32_t rateArgument(const EvalResultValue& argument, const std::string& name) const;
  /// Reads the trailing numbers of a play call from position on: the rate, or offset and
  /// length (and a rate) of the indexed forms; position moves past what was read. In
  /// mode 2 (auxiliary outputs) a single rate is stored 2 lower. 127 and 134.
  void readPlayOptions(const Arguments& args, PlayArguments& arguments, std::size_t& position, bool withOffsetAndLength,
                       int32_t mode, const std::string& name) const;
  /// The wavetable's waveform of that name with its file samples loaded; value error 188
  /// (and loading errors) at argumentIndex, warning 196 for a name of several files.
  std::shared_ptr<Waveform> findPlayWaveform(const std::string& name, uint64_t argumentIndex) const;
  /// Sorts a play call's arguments by AWG core and channel and reads its trailing numbers
  /// (a rate; with withOffsetAndLength an offset and a length first). aux counts the
  /// auxiliary outputs instead of the channels. 132, 127, 134; value errors 197, 198,
  /// 199, 200, 201, 133 and those of the waveform lookup. std::invalid_argument when the
  /// configured core is outside its group.
  PlayArguments collectPlayArguments(const Arguments& args, bool withOffsetAndLength, bool aux,
                                     const std::string& name) const;
  /// The one waveform that plays the entries (one AWG core's list without placeholders):
  /// the named waveform itself, or their interleaving registered under combineName, in
  /// the private wavetable when otherAwg. An entry with an empty name leaves its channel
  /// silent. Value errors 200 and 133, and the generator's and tables' errors as value
  /// errors; the compiler's validation errors (194, 195) pass unchanged.
  std::shared_ptr<Waveform> combineAwgWaveforms(const Arguments& entries, uint32_t channelsPerAwg, bool aux,
                                                const std::string& combineName, uint32_t minimumLength, bool otherAwg);
  /// The text of the error and info built-ins: the first argument as a format text, the
  /// others fed in order. 113, 55, 141, 142, 143; a format text the formatter cannot
  /// parse throws its own error.
  std::string formatMessage(const Arguments& args, const std::string& name) const;

  // -- Built-ins ------------------------------------------------------------------------

  Result wait(const Arguments& args, const Scope& scope);
  Result waitWave(const Arguments& args, const Scope& scope);
  Result waitTrigger(const Arguments& args, const Scope& scope);
  Result waitAnaTrigger(const Arguments& args, const Scope& scope);
  Result waitDigTrigger(const Arguments& args, const Scope& scope);
  Result waitDIOTrigger(const Arguments& args, const Scope& scope);
  Result waitCntTrigger(const Arguments& args, const Scope& scope);
  /// Also bound as waitOscPhaseOfDemod; its messages name "waitDemodOscPhase".
  Result waitDemodOscPhase(const Arguments& args, const Scope& scope);
  Result waitSineOscPhase(const Arguments& args, const Scope& scope);
  Result waitDemodSample(const Arguments& args, const Scope& scope);
  Result waitPlayQueueEmpty(const Arguments& args, const Scope& scope);
  Result setTrigger(const Arguments& args, const Scope& scope);
  Result getTrigger(const Arguments& args, const Scope& scope);
  Result getAnaTrigger(const Arguments& args, const Scope& scope);
  Result getDigTrigger(const Arguments& args, const Scope& scope);

  Result setDIO(const Arguments& args, const Scope& scope);
  Result getDIO(const Arguments& args, const Scope& scope);
  Result getDIOTriggered(const Arguments& args, const Scope& scope);
  /// Also bound as setSeqIndex; its messages name "setID".
  Result setID(const Arguments& args, const Scope& scope);

  /// Also bound as setUser.
  Result setUserReg(const Arguments& args, const Scope& scope);
  /// Also bound as getUser.
  Result getUserReg(const Arguments& args, const Scope& scope);
  Result getSweeperLength(const Arguments& args, const Scope& scope);
  Result getCnt(const Arguments& args, const Scope& scope);
  Result getQAResult(const Arguments& args, const Scope& scope);
  Result waitQAResultTrigger(const Arguments& args, const Scope& scope);
  Result now(const Arguments& args, const Scope& scope);
  Result at(const Arguments& args, const Scope& scope);

  Result setInt(const Arguments& args, const Scope& scope);
  Result setDouble(const Arguments& args, const Scope& scope);
  /// The records that write value to the device node named by path (a string), directly
  /// or through the mailbox; param (a const) goes with mailbox writes. Sets
  /// lastNodeAddress and lastNodeWidth when this core writes. In a group of several
  /// cores every core ends with the handshake. Value error 109 for an unknown node.
  Result writeDeviceNode(const EvalResultValue& path, const EvalResultValue& value, const EvalResultValue& param);

  Result setRate(const Arguments& args, const Scope& scope);
  Result setPrecompClear(const Arguments& args, const Scope& scope);
  Result lock(const Arguments& args, const Scope& scope);
  Result unlock(const Arguments& args, const Scope& scope);
  Result sync(const Arguments& args, const Scope& scope);

  Result prefetch(const Arguments& args, const Scope& scope);
  Result prefetchIndexed(const Arguments& args, const Scope& scope);
  Result playWave(const Arguments& args, const Scope& scope);
  Result playWaveNow(const Arguments& args, const Scope& scope);
  Result playWaveIndexed(const Arguments& args, const Scope& scope);
  Result playWaveIndexedNow(const Arguments& args, const Scope& scope);
  Result playAuxWave(const Arguments& args, const Scope& scope);
  Result playAuxWaveIndexed(const Arguments& args, const Scope& scope);
  Result playDIOWave(const Arguments& args, const Scope& scope);
  Result playWaveDIO(const Arguments& args, const Scope& scope);
  Result playWaveDigTrigger(const Arguments& args, const Scope& scope);
  Result setWaveDIO(const Arguments& args, const Scope& scope);
  /// The body of prefetch, playWave, playWaveNow and playWaveDigTrigger.
  Result playWaveCommon(const Arguments& args, const Scope& scope, PlayMode mode);
  /// The body of the indexed forms (offset and length given).
  Result playWaveIndexedCommon(const Arguments& args, const Scope& scope, PlayMode mode);

  /// The waveform function named by the first argument (a string) on the others; an
  /// "arg" argument yields an unnamed wave without generating anything.
  Result generate(const Arguments& args, const Scope& scope);
  /// Reseeds the waveform functions' random engine from /dev/urandom.
  Result randomSeed(const Arguments& args, const Scope& scope);
  /// One error or information placeholder record carrying formatMessage's text.
  Result error(const Arguments& args, const Scope& scope);
  Result info(const Arguments& args, const Scope& scope);

 private:
  /// A waveform function called by its own name: generate with the name in front.
  Result callWaveformFunction(const std::string& name, const Arguments& args, const Scope& scope);
  Result callMathFunction(const std::string& name, const Arguments& args) const;
  /// The constant's integer value as the root scope defines it.
  static int32_t predefinedInt(const Scope& scope, const std::string& name);
  /// The wait for one bit of the trigger word: its mask loaded into a new register, then
  /// WTRIG on it (against itself when level is set, against register 0 otherwise).
  void waitForMask(int32_t mask, bool level, std::vector<AsmEntry>& code);
  /// The trigger bits of mask read into a new register (the result) through a second one;
  /// returns the result register.
  int32_t readTriggerBits(int32_t mask, std::vector<AsmEntry>& code);
  /// Warning 107 when value is no whole number of the node's integer type ("integer" or
  /// "long"); the node is named by path as written.
  void checkInteger(const EvalResultValue& value, const char* type, const std::string& path) const;
  /// The waveform of a lock or unlock call (messages 100/101 or 182/183, value error 188).
  std::shared_ptr<Waveform> lockedWaveform(const Arguments& args, bool locking) const;
  /// Loads a const or cvar argument into a new register, or gives a var's register.
  int32_t valueRegister(const EvalResultValue& argument, std::vector<AsmEntry>& code);
  void warn(const std::string& text) const;
  /// Output channels per AWG core, or auxiliary outputs with aux (from the configuration).
  uint32_t channelsPerCore(bool aux) const;
  /// The configured core's position in its group, checked against the group's size.
  std::size_t compiledCore() const;
  /// Cycles a play without waveform of length samples waits at rate exponent rate.
  uint64_t silentWaitCount(uint32_t length, int32_t rate) const;
  /// The dummy play of a core without waveform (the zeros of length marked used), then
  /// the store of waitCount; awgWaveforms (when given) go into the node.
  void appendSilentPlay(EvalResults& results, uint32_t length, uint64_t waitCount,
                        const std::vector<std::shared_ptr<Waveform>>* awgWaveforms, const Scope& scope);
  /// The waveform of the auxiliary forms: the list's waveforms in their output slots, the
  /// empty slots filled with zeros as long as the first waveform.
  std::shared_ptr<Waveform> auxWaveform(const std::vector<ChannelArgument>& list, const std::string& combineName);

  const AWGCompilerConfig* m_config;
  const DeviceConstants* m_deviceConstants;
  std::shared_ptr<Wavetable> m_wavetable;
  /// For the combined waveforms of the AWG cores other than the one compiled now.
  std::shared_ptr<Wavetable> m_privateWavetable;
  std::shared_ptr<WaveformGenerator> m_waveformGenerator;
  std::shared_ptr<AsmCommands> m_asmCommands;
  std::unordered_map<std::string, BuiltinFunction> m_functions;
  /// Deprecated name to its replacements, in the order the warning names them.
  std::unordered_map<std::string, std::vector<std::string>> m_deprecatedFunctions;
  MathCompiler m_mathCompiler;
  /// The register map of the target, built by the first node write.
  std::unique_ptr<NodeAddressMap> m_nodeMap;
  WarningCallback m_warningCallback;
};

}  // namespace quelmar

/*
 * Dispatches calls of built-in functions by name. The constructor turns each table entry into a
 * lambda bound to this instance, and call looks a name up in order: a deprecated name first warns
 * and then runs its own entry, a table built-in runs directly, a math function known for the
 * argument count is evaluated to a constant, and any other name goes through generate with the
 * name prepended. Errors from the waveform path carry argument positions that are shifted back to
 * this call's list. predefinedInt and valueRegister are helpers that read a scope constant and
 * place an argument in a register.
 */
#include "CustomFunctions.h"

#include <stdexcept>
#include <utility>

#include "AWGCompilerConfig.h"
#include "AsmCommands.h"
#include "CompileContext.h"
#include "Constants.h"
#include "CustomFunctionsDetail.h"
#include "ErrorMessages.h"
#include "MessageIds.h"
#include "QMException.h"
#include "Resources.h"
#include "WaveformGenerator.h"
#include "Wavetable.h"

namespace quelmar {
namespace custom_functions_detail {

// The built-ins whose member is null are not part of this build yet: their names are
// taken all the same, so that no user function can claim them.
const std::array<CustomFunctions::TableEntry, CustomFunctions::kTableSize> kFunctionTable = {{
    {"setDIO", &CustomFunctions::setDIO},
    {"getDIO", &CustomFunctions::getDIO},
    {"getDIOTriggered", &CustomFunctions::getDIOTriggered},
    {"setID", &CustomFunctions::setID},
    {"setSeqIndex", &CustomFunctions::setID},
    {"prefetch", &CustomFunctions::prefetch},
    {"prefetchIndexed", &CustomFunctions::prefetchIndexed},
    {"playWave", &CustomFunctions::playWave},
    {"playWaveNow", &CustomFunctions::playWaveNow},
    {"playWaveIndexed", &CustomFunctions::playWaveIndexed},
    {"playWaveIndexedNow", &CustomFunctions::playWaveIndexedNow},
    {"playAuxWave", &CustomFunctions::playAuxWave},
    {"playAuxWaveIndexed", &CustomFunctions::playAuxWaveIndexed},
    {"playDIOWave", &CustomFunctions::playDIOWave},
    {"playWaveDIO", &CustomFunctions::playWaveDIO},
    {"playWaveDigTrigger", &CustomFunctions::playWaveDigTrigger},
    {"wait", &CustomFunctions::wait},
    {"waitWave", &CustomFunctions::waitWave},
    {"waitTrigger", &CustomFunctions::waitTrigger},
    {"waitAnaTrigger", &CustomFunctions::waitAnaTrigger},
    {"waitDigTrigger", &CustomFunctions::waitDigTrigger},
    {"waitDIOTrigger", &CustomFunctions::waitDIOTrigger},
    {"waitCntTrigger", &CustomFunctions::waitCntTrigger},
    {"waitOscPhaseOfDemod", &CustomFunctions::waitDemodOscPhase},
    {"waitDemodOscPhase", &CustomFunctions::waitDemodOscPhase},
    {"waitSineOscPhase", &CustomFunctions::waitSineOscPhase},
    {"waitDemodSample", &CustomFunctions::waitDemodSample},
    {"waitPlayQueueEmpty", &CustomFunctions::waitPlayQueueEmpty},
    {"setTrigger", &CustomFunctions::setTrigger},
    {"getTrigger", &CustomFunctions::getTrigger},
    {"getAnaTrigger", &CustomFunctions::getAnaTrigger},
    {"getDigTrigger", &CustomFunctions::getDigTrigger},
    {"setInt", &CustomFunctions::setInt},
    {"setDouble", &CustomFunctions::setDouble},
    {"randomSeed", &CustomFunctions::randomSeed},
    {"generate", &CustomFunctions::generate},
    {"setUser", &CustomFunctions::setUserReg},
    {"getUser", &CustomFunctions::getUserReg},
    {"setUserReg", &CustomFunctions::setUserReg},
    {"getUserReg", &CustomFunctions::getUserReg},
    {"getSweeperLength", &CustomFunctions::getSweeperLength},
    {"setRate", &CustomFunctions::setRate},
    {"setPrecompClear", &CustomFunctions::setPrecompClear},
    {"setWaveDIO", &CustomFunctions::setWaveDIO},
    {"now", &CustomFunctions::now},
    {"at", &CustomFunctions::at},
    {"error", &CustomFunctions::error},
    {"info", &CustomFunctions::info},
    {"lock", &CustomFunctions::lock},
    {"unlock", &CustomFunctions::unlock},
    {"sync", &CustomFunctions::sync},
    {"getCnt", &CustomFunctions::getCnt},
    {"waitQAResultTrigger", &CustomFunctions::waitQAResultTrigger},
    {"getQAResult", &CustomFunctions::getQAResult},
}};

// Deprecated names stay in the table under their own entries; the dispatch warns with
// these replacements first.
const std::pair<const char*, std::vector<std::string>> kDeprecatedFunctions[] = {
    {"setUser", {"setUserReg"}},
    {"getUser", {"getUserReg"}},
    {"getTrigger", {"getDigTrigger", "getAnaTrigger"}},
    {"waitOscPhaseOfDemod", {"waitDemodOscPhase"}},
};

// Only const and cvar values are known while compiling; a var lives in a device register.
bool isCompileTime(const EvalResultValue& argument) {
  return argument.varType == VAR_TYPE_CONST || argument.varType == VAR_TYPE_CVAR;
}

// Numeric means var or compile-time, so strings and waves are excluded.
bool isNumeric(const EvalResultValue& argument) { return argument.varType == VAR_TYPE_VAR || isCompileTime(argument); }

CustomFunctionsValueException toValueException(const WaveformGeneratorValueException& e) {
  // The generator counts its values from 1, which is the position in generate's own list
  // with the function name at 0. It never gives a negative index; a negative one would
  // only wrap to a huge position, so it is taken as "no argument".
  const int64_t index = e.argumentIndex();
  // An index of 3 stays 3 here, the third item after the name in generate's list; a negative index
  // becomes 0 instead of wrapping when cast to unsigned.
  return CustomFunctionsValueException(e.what(), index < 0 ? 0 : static_cast<uint64_t>(index));
}

}  // namespace custom_functions_detail

// The same static table the constructor reads, in table order, with kTableSize entries.
const std::array<CustomFunctions::TableEntry, CustomFunctions::kTableSize>& CustomFunctions::functionTable() {
  return custom_functions_detail::kFunctionTable;
}

CustomFunctions::CustomFunctions(const AWGCompilerConfig* config, const DeviceConstants* deviceConstants,
                                 std::shared_ptr<Wavetable> wavetable,
                                 std::shared_ptr<WaveformGenerator> waveformGenerator,
                                 std::shared_ptr<AsmCommands> asmCommands, WarningCallback warningCallback)
    : m_config(config),
      m_deviceConstants(deviceConstants),
      m_wavetable(std::move(wavetable)),
      m_waveformGenerator(std::move(waveformGenerator)),
      m_asmCommands(std::move(asmCommands)),
      m_warningCallback(std::move(warningCallback)) {
  // Every method below uses these without checking them again, so construction fails early with
  // invalid_argument instead.
  if (m_config == nullptr || m_deviceConstants == nullptr || !m_wavetable || !m_waveformGenerator || !m_asmCommands) {
    QM_THROW(
        std::invalid_argument("CustomFunctions needs a configuration, device constants, a wavetable, a "
                              "waveform generator and instruction builders"));
  }
  // A second wavetable built from the configuration's memory base, cache size and cache directory,
  // kept apart from the shared wavetable passed in.
  m_privateWavetable = std::make_shared<Wavetable>(m_deviceConstants, m_config->memoryBase, m_config->cacheSize,
                                                   m_config->cacheDirectory);
  // The tables rehash once their entry count would exceed the bucket count.
  m_functions.max_load_factor(1.0f);
  m_deprecatedFunctions.max_load_factor(1.0f);
  for (const TableEntry& entry : custom_functions_detail::kFunctionTable) {
    const Member member = entry.member;
    // Each lambda captures this and the member pointer, so the entry calls this instance's member;
    // emplace keeps the first entry if a name were repeated, while aliases such as setID and
    // setSeqIndex are separate names sharing one member.
    m_functions.emplace(entry.name, [this, member](const Arguments& args, const Scope& scope) {
      return (this->*member)(args, scope);
    });
  }
  // Keyed by the deprecated name, with its list of replacement names as the value.
  for (const auto& entry : custom_functions_detail::kDeprecatedFunctions) m_deprecatedFunctions.emplace(entry);
}

CustomFunctions::~CustomFunctions() = default;

bool CustomFunctions::isFunction(const std::string& name) const {
  // A name is a function if it is in either table or if the math compiler or the waveform
  // generator reports it; call follows the same sources.
  return m_functions.count(name) != 0 || m_deprecatedFunctions.count(name) != 0 || m_mathCompiler.has(name, 0, true) ||
         m_waveformGenerator->isWaveformFunction(name);
}

CustomFunctions::Result CustomFunctions::call(const std::string& name, const Arguments& args, const Scope& scope) {
  // A deprecated name only adds a warning and dispatch continues under that same name: getTrigger
  // warns naming getDigTrigger and getAnaTrigger and then runs its own table entry. A replacement
  // list of any size other than one or two throws.
  const auto deprecated = m_deprecatedFunctions.find(name);
  if (deprecated != m_deprecatedFunctions.end()) {
    const std::vector<std::string>& replacements = deprecated->second;
    if (replacements.size() == 1) {
      warn(ErrorMessages::format(msg::kFunctionDeprecatedPleaseUse, name, replacements[0]));
    } else if (replacements.size() == 2) {
      warn(ErrorMessages::format(msg::kFunctionDeprecatedPleaseUseEither, name, replacements[0], replacements[1]));
    } else {
      QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kFunctionDeprecated, name)));
    }
  }
  const auto builtin = m_functions.find(name);
  if (builtin != m_functions.end()) {
    // Reset before every built-in runs, so a value left by an earlier call is not seen.
    lastNodeAddress = -1;
    // The built-in holds its own reference: the scope must outlive the call even if the
    // caller's pointer is reset meanwhile.
    const Scope callScope = scope;
    return builtin->second(args, callScope);
  }
  // The math path is taken only when the name is known for exactly this argument count; every
  // remaining name, unknown ones included, goes to the waveform path.
  if (m_mathCompiler.has(name, args.size())) return callMathFunction(name, args);
  return callWaveformFunction(name, args, scope);
}

CustomFunctions::Result CustomFunctions::callMathFunction(const std::string& name, const Arguments& args) const {
  std::vector<double> values;
  values.reserve(args.size());
  for (const EvalResultValue& argument : args) {
    // All arguments are checked before any is converted, so the first var, string or wave argument
    // throws and no evaluation happens.
    if (!custom_functions_detail::isCompileTime(argument)) {
      QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kFunctionExpectsConstArguments, name)));
    }
  }
  for (const EvalResultValue& argument : args) values.push_back(argument.value.toDouble());
  double result = 0.0;
  try {
    result = m_mathCompiler.evaluate(name, values);
  } catch (const MathCompilerException& e) {
    QM_THROW(CustomFunctionsException(e.what()));
  }
  auto results = std::make_shared<EvalResults>();
  // The result is a single compile-time constant with no code.
  results->setConstResult(result);
  return results;
}

CustomFunctions::Result CustomFunctions::callWaveformFunction(const std::string& name, const Arguments& args,
                                                              const Scope& scope) {
  Arguments withName;
  withName.reserve(args.size() + 1);
  // The name becomes a string argument at position 0: foo(a, b) is handled as generate("foo", a,
  // b).
  withName.emplace_back(VAR_TYPE_STRING, VALUE_TYPE_NONE, Value(name), -1);
  withName.insert(withName.end(), args.begin(), args.end());
  // generate turns the waveform functions' errors into the built-ins' own, with positions
  // in its own list, where the name stands first: one less names the same argument in
  // this call's list.
  try {
    return generate(withName, scope);
  } catch (const CustomFunctionsValueException& e) {
    const uint64_t index = e.argumentIndex();
    // An error at generate's position 2 becomes 1 here; 0 stays 0 rather than wrapping below zero
    // in the unsigned index.
    QM_THROW(CustomFunctionsValueException(e.what(), index > 0 ? index - 1 : 0));
  }
}

// Warnings go only through the callback given at construction.
void CustomFunctions::warn(const std::string& text) const { m_warningCallback(text); }

int32_t CustomFunctions::predefinedInt(const Scope& scope, const std::string& name) {
  // Built-ins can read predefined constants only through their call's scope, so an empty scope
  // throws instead of reading nothing.
  if (!scope) QM_THROW(std::invalid_argument("built-in needs the scope of its call to read " + name));
  return scope->getConstValue(name, true).value.toInt();
}

int32_t CustomFunctions::valueRegister(const EvalResultValue& argument, std::vector<AsmEntry>& code) {
  // A var argument is already in a register and is used as is, with no code added.
  if (argument.varType == VAR_TYPE_VAR) return argument.reg;
  const int32_t reg = m_asmCommands->context().newRegister();
  // A compile-time argument gets a fresh register loaded from register 0 plus its integer value; a
  // const 5 appends addi reg, 0, 5. The caller must emit these records before any code that reads
  // the register.
  const std::vector<AsmEntry> load = m_asmCommands->addi(reg, 0, static_cast<double>(argument.value.toInt()));
  code.insert(code.end(), load.begin(), load.end());
  return reg;
}

}  // namespace quelmar

// The built-ins that act while compiling: waveform generation by name, reseeding the
// waveform functions' random engine, and the program's own error and info messages.
#include "CustomFunctions.h"

#include <cstdint>
#include <random>

#include "AsmCommands.h"
#include "CustomFunctionsDetail.h"
#include "ErrorMessages.h"
#include "MessageIds.h"
#include "QMException.h"
#include "CompileContext.h"
#include "WaveformGenerator.h"

namespace quelmar {
namespace custom_functions_generate_detail {

// The operating system's random source itself, not whatever the library's default device
// is (which may be a processor instruction).
uint64_t seedFromSystemRandom() {
  std::random_device device("/dev/urandom");
  const uint64_t high = device();
  const uint64_t low = device();
  return (high << 32) | (low & 0xFFFFFFFFu);
}

}  // namespace custom_functions_generate_detail

CustomFunctions::Result CustomFunctions::generate(const Arguments& args, const Scope& /*scope*/) {
  if (args.empty() || args[0].varType != VAR_TYPE_STRING) {
    QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kGenerateStringConstExpectsStringFirst)));
  }
  const std::string function = args[0].value.toString();
  if (args.size() == 1) QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kCalledFunctionWithoutArgumentsStringConst, function)));
  std::vector<Value> values;
  values.reserve(args.size() - 1);
  for (std::size_t k = 1; k < args.size(); ++k) {
    const EvalResultValue& argument = args[k];
    if (argument.varType == VAR_TYPE_VAR) QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kCannotCalledVarArguments, function)));
    if (argument.valueType == VALUE_TYPE_ARG) {
      // A parameter of a user function that is not bound yet: the waveform cannot be made
      // now, so the call stands for a wave without a name.
      auto results = std::make_shared<EvalResults>();
      results->setValueResult(VAR_TYPE_WAVE, VALUE_TYPE_ARG, Value(""));
      return results;
    }
    values.push_back(argument.value);
  }
  try {
    return waveformResults(*m_waveformGenerator, function, values);
  } catch (const WaveformGeneratorValueException& e) {
    QM_THROW(custom_functions_detail::toValueException(e));
  } catch (const WaveformGeneratorException& e) {
    QM_THROW(CustomFunctionsException(e.what()));
  }
}

CustomFunctions::Result CustomFunctions::randomSeed(const Arguments& args, const Scope& /*scope*/) {
  if (!args.empty()) QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kFunctionExpectsArgumentsGiven, "randomSeed", 0, args.size())));
  m_waveformGenerator->context().randomEngine().seed(custom_functions_generate_detail::seedFromSystemRandom());
  return std::make_shared<EvalResults>();
}

CustomFunctions::Result CustomFunctions::error(const Arguments& args, const Scope& /*scope*/) {
  auto results = std::make_shared<EvalResults>();
  results->code.push_back(m_asmCommands->placeholder(formatMessage(args, "error"), true));
  return results;
}

CustomFunctions::Result CustomFunctions::info(const Arguments& args, const Scope& /*scope*/) {
  auto results = std::make_shared<EvalResults>();
  results->code.push_back(m_asmCommands->placeholder(formatMessage(args, "info"), false));
  return results;
}

}  // namespace quelmar

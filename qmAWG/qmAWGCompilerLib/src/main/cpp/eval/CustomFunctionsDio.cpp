// The built-ins of the DIO port and the sequencer's ID word.
#include "CompileContext.h"
#include "CustomFunctions.h"

#include "AsmCommands.h"
#include "CustomFunctionsDetail.h"
#include "ErrorMessages.h"
#include "MessageIds.h"
#include "QMException.h"
#include "Resources.h"

namespace quelmar {

// The single argument may be a var, const or cvar. valueRegister puts it in a register and appends
// any records that load it to results->code, so those records run before the sdio that sends the
// register to the DIO port. The result is typed void.
CustomFunctions::Result CustomFunctions::setDIO(const Arguments& args, const Scope& /*scope*/) {
  if (args.size() != 1 || !custom_functions_detail::isNumeric(args[0])) {
    QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kFunctionExpectsSingleConstCvarVar, "setDIO")));
  }
  auto results = std::make_shared<EvalResults>();
  results->setTypeResult(VAR_TYPE_VOID);
  const int32_t reg = valueRegister(args[0], results->code);
  results->code.push_back(m_asmCommands->sdio(reg));
  return results;
}

// Does the same work as setDIO, but builds the records in a local vector and moves them into the
// result afterwards. setTypeResult is never called here, so the result keeps the type that a fresh
// EvalResults has, and sdi writes the register instead of sdio.
CustomFunctions::Result CustomFunctions::setID(const Arguments& args, const Scope& /*scope*/) {
  // Also reached as setSeqIndex; the message keeps the function's own name.
  if (args.size() != 1 || !custom_functions_detail::isNumeric(args[0])) {
    QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kFunctionExpectsSingleConstCvarVar, "setID")));
  }
  std::vector<AsmEntry> code;
  const int32_t reg = valueRegister(args[0], code);
  code.push_back(m_asmCommands->sdi(reg));
  auto results = std::make_shared<EvalResults>();
  results->code = std::move(code);
  return results;
}

CustomFunctions::Result CustomFunctions::getDIO(const Arguments& args, const Scope& /*scope*/) {
  if (!args.empty()) QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kFunctionExpectsNoArguments, "getDIO")));
  // A fresh register takes the value that ldio reads. The call's value is that register, typed
  // var, so later code can use it only at run time.
  const int32_t reg = m_asmCommands->context().newRegister();
  auto results = std::make_shared<EvalResults>();
  results->code.push_back(m_asmCommands->ldio(reg));
  results->setRegisterResult(VAR_TYPE_VAR, reg);
  return results;
}

CustomFunctions::Result CustomFunctions::getDIOTriggered(const Arguments& args, const Scope& /*scope*/) {
  if (!args.empty()) QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kFunctionExpectsNoArguments, "getDIOTriggered")));
  // Works like getDIO, but reads with ldiotrig into its own fresh register.
  const int32_t reg = m_asmCommands->context().newRegister();
  auto results = std::make_shared<EvalResults>();
  // The address of the triggered word belongs to the instruction-set generation.
  results->code.push_back(m_asmCommands->ldiotrig(reg));
  results->setRegisterResult(VAR_TYPE_VAR, reg);
  return results;
}

}  // namespace quelmar

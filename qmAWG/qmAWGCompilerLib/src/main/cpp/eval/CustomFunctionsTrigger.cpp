// The built-ins that set the trigger outputs and read the trigger word.
#include "CompileContext.h"
#include "CustomFunctions.h"

#include <string>

#include "AWGCompilerConfig.h"
#include "AsmCommands.h"
#include "Constants.h"
#include "CustomFunctionsDetail.h"
#include "ErrorMessages.h"
#include "MessageIds.h"
#include "QMException.h"
#include "Resources.h"

namespace quelmar {
namespace custom_functions_trigger_detail {

// Appends all of more after code's current entries, keeping their order. addi returns a vector of
// entries, so its output is spliced in here rather than pushed as one entry.
void append(std::vector<AsmEntry>& code, const std::vector<AsmEntry>& more) {
  code.insert(code.end(), more.begin(), more.end());
}

}  // namespace custom_functions_trigger_detail

// Emits three steps into code: load mask into a fresh register, read the trigger word (LTRIG) into
// another fresh register, then AND the two. It returns the register that holds word & mask.
// Example: mask 0b0100 with word 0b0110 leaves 4 in the result register, not 1.
int32_t CustomFunctions::readTriggerBits(int32_t mask, std::vector<AsmEntry>& code) {
  const int32_t result = m_asmCommands->context().newRegister();
  const int32_t maskReg = m_asmCommands->context().newRegister();
  custom_functions_trigger_detail::append(code, m_asmCommands->addi(maskReg, 0, static_cast<double>(mask)));
  code.push_back(m_asmCommands->ltrig(result));
  code.push_back(m_asmCommands->andr(result, maskReg));
  return result;
}

CustomFunctions::Result CustomFunctions::setTrigger(const Arguments& args, const Scope& /*scope*/) {
  // Null stands for a wrong argument count, so one check rejects both a missing argument and a
  // non-numeric one.
  const EvalResultValue* value = args.size() == 1 ? &args[0] : nullptr;
  if (value == nullptr || !custom_functions_detail::isNumeric(*value)) {
    QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kSetTriggerExpectsSingleConstVarArgument)));
  }
  auto results = std::make_shared<EvalResults>();
  results->setTypeResult(VAR_TYPE_VOID);
  // The cores of a group drive their trigger outputs together.
  if (m_config->deviceType == DeviceType::TORVA && m_config->coreCount >= 2) {
    results->code.push_back(m_asmCommands->sync());
  }
  // When the sync is emitted, it comes before whatever valueRegister appends to load the argument,
  // and before the STRIG.
  const int32_t reg = valueRegister(*value, results->code);
  results->code.push_back(m_asmCommands->strig(reg));
  return results;
}

CustomFunctions::Result CustomFunctions::getTrigger(const Arguments& args, const Scope& /*scope*/) {
  // The mask must be known at compile time because it is loaded as an immediate through addi.
  if (args.size() != 1 || !custom_functions_detail::isCompileTime(args[0])) {
    QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kFunctionExpectsConstArgument, "getTrigger")));
  }
  auto results = std::make_shared<EvalResults>();
  // The masked bits as they are, not reduced to 0 or 1.
  const int32_t reg = readTriggerBits(args[0].value.toInt(), results->code);
  results->setRegisterResult(VAR_TYPE_VAR, reg);
  return results;
}

CustomFunctions::Result CustomFunctions::getAnaTrigger(const Arguments& args, const Scope& scope) {
  requireDeviceType("getAnaTrigger", DeviceType::VRZ);
  if (args.size() != 1 || !custom_functions_detail::isCompileTime(args[0])) {
    QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kFunctionExpectsConstArgument, "getAnaTrigger")));
  }
  const int32_t index = args[0].value.toInt();
  // Only 1 and 2 have an AWG_ANA_TRIGGER constant to look up, so any other index is refused before
  // the lookup.
  if (index != 1 && index != 2)
    QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kIndexMust, "getAnaTrigger", "1 or 2")));
  const int32_t mask = predefinedInt(scope, "AWG_ANA_TRIGGER" + std::to_string(index));
  auto results = std::make_shared<EvalResults>();
  const int32_t reg = readTriggerBits(mask, results->code);
  // Reduces the masked bits to 0 or 1: if the register is zero, branch past; otherwise set it to
  // one. Example: a mask of 8 with its bit set gives 8, which becomes 1. newLabel makes the label
  // fresh, so repeated calls do not clash.
  const std::string zero = m_asmCommands->context().newLabel("atzero");
  results->code.push_back(m_asmCommands->brz(reg, zero));
  results->code.push_back(m_asmCommands->setOne(reg));
  results->code.push_back(m_asmCommands->label(zero));
  results->setRegisterResult(VAR_TYPE_VAR, reg);
  return results;
}

CustomFunctions::Result CustomFunctions::getDigTrigger(const Arguments& args, const Scope& scope) {
  if (args.size() != 1 || !custom_functions_detail::isCompileTime(args[0])) {
    QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kFunctionExpectsConstArgument, "getDigTrigger")));
  }
  const int32_t index = args[0].value.toInt();
  // VRZ accepts index 1 or 2, and TORVA accepts 1 to 8. The two checks below pick the message
  // whose range matches the device.
  const bool torva = m_config->deviceType == DeviceType::TORVA;
  if (!torva && index != 1 && index != 2) {
    QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kIndexMust, "getDigTrigger", "1 or 2")));
  }
  if (torva && (index < 1 || index > 8)) {
    QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kIndexMust, "getDigTrigger", "between 1 and 8")));
  }
  // The second generation accepts the indices 3 to 8, but no trigger bit is defined for
  // them yet: their mask is 0, so the result is always 0.
  const int32_t mask = index <= 2 ? predefinedInt(scope, "AWG_DIG_TRIGGER" + std::to_string(index)) : 0;
  auto results = std::make_shared<EvalResults>();
  const int32_t reg = readTriggerBits(mask, results->code);
  const std::string zero = m_asmCommands->context().newLabel("dtzero");
  results->code.push_back(m_asmCommands->brz(reg, zero));
  results->code.push_back(m_asmCommands->setOne(reg));
  results->code.push_back(m_asmCommands->label(zero));
  results->setRegisterResult(VAR_TYPE_VAR, reg);
  return results;
}

}  // namespace quelmar

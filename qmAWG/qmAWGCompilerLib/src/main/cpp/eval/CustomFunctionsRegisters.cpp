// The built-ins of the user registers, the counters, the readout result and the timer.
#include "CompileContext.h"
#include "CustomFunctions.h"

#include "AWGCompilerConfig.h"
#include "AsmCommands.h"
#include "Constants.h"
#include "CustomFunctionsDetail.h"
#include "ErrorMessages.h"
#include "MessageIds.h"
#include "QMException.h"
#include "Resources.h"

namespace quelmar {
namespace custom_functions_registers_detail {

// Sequencer addresses.
constexpr int32_t kUserRegisterCount = 16;
constexpr int32_t kMailboxCommand = 16;
constexpr int32_t kMailboxArgument = 17;
constexpr int32_t kNowAddress = 28;
constexpr int32_t kAtAddress = 29;
constexpr int32_t kResultAddress = 97;
constexpr int32_t kWaitAddress = 105;
// Mailbox command that tells the instrument a user register changed.
constexpr double kUserRegisterChanged = 11;

// The position the value errors below name: each concerns the call's first argument.
constexpr uint64_t kFirstArgument = 0;

void append(std::vector<AsmEntry>& code, const std::vector<AsmEntry>& more) {
  code.insert(code.end(), more.begin(), more.end());
}

}  // namespace custom_functions_registers_detail

// Takes a compile-time register index, 0 to 15 unless it is a run-time argument. A var value is
// stored straight from its own register; a compile-time value is first loaded into reg with addi.
// Then reg carries command 11 to address 16 and the index to address 17, and a trap follows, in
// that order.
CustomFunctions::Result CustomFunctions::setUserReg(const Arguments& args, const Scope& /*scope*/) {
  namespace d = custom_functions_registers_detail;
  if (args.size() != 2) QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kSetUserRegExpectsExactlyTwoArguments)));
  if (!custom_functions_detail::isCompileTime(args[0])) QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kSetUserRegExpectsConstFirstArgument)));
  const int32_t index = args[0].value.toInt();
  // A run-time argument has no value to check here.
  if (args[0].valueType != VALUE_TYPE_ARG && (index < 0 || index >= d::kUserRegisterCount)) {
    QM_THROW(CustomFunctionsValueException(ErrorMessages::format(msg::kSetUserRegRegisterMustRange), d::kFirstArgument));
  }
  auto results = std::make_shared<EvalResults>();
  results->setTypeResult(VAR_TYPE_VOID);
  std::vector<AsmEntry>& code = results->code;
  // Taken before the value's type is known, as every accepted call needs it for the mailbox.
  const int32_t reg = m_asmCommands->context().newRegister();
  const EvalResultValue& value = args[1];
  if (value.varType == VAR_TYPE_VAR) {
    code.push_back(m_asmCommands->suser(value.reg, index));
  } else if (custom_functions_detail::isCompileTime(value)) {
    d::append(code, m_asmCommands->addi(reg, 0, static_cast<double>(value.value.toInt())));
    code.push_back(m_asmCommands->suser(reg, index));
  } else {
    QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kSetUserRegExpectsVarConstSecondArgument)));
  }
  // reg is reused after suser: first the command, then the index, each stored before being
  // overwritten.
  d::append(code, m_asmCommands->addi(reg, 0, d::kUserRegisterChanged));
  code.push_back(m_asmCommands->st(reg, d::kMailboxCommand));
  d::append(code, m_asmCommands->addi(reg, 0, static_cast<double>(index)));
  code.push_back(m_asmCommands->st(reg, d::kMailboxArgument));
  code.push_back(m_asmCommands->trap());
  return results;
}

// Loads the user register into a new register and returns it as a var. On TORVA it then stores the
// preset wait value at address 105.
CustomFunctions::Result CustomFunctions::getUserReg(const Arguments& args, const Scope& /*scope*/) {
  namespace d = custom_functions_registers_detail;
  if (args.size() != 1) QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kGetUserRegExpectsExactlyOneConstArgument)));
  if (!custom_functions_detail::isCompileTime(args[0])) {
    QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kFunctionExpectsConstArgument, "getUserReg")));
  }
  const int32_t index = args[0].value.toInt();
  if (args[0].valueType != VALUE_TYPE_ARG && (index < 0 || index >= d::kUserRegisterCount)) {
    QM_THROW(CustomFunctionsValueException(ErrorMessages::format(msg::kGetUserRegRegisterArgumentsMustRange), d::kFirstArgument));
  }
  auto results = std::make_shared<EvalResults>();
  const int32_t reg = m_asmCommands->context().newRegister();
  results->code.push_back(m_asmCommands->luser(reg, index));
  results->setRegisterResult(VAR_TYPE_VAR, reg);
  if (m_config->deviceType == DeviceType::TORVA) {
    // The second generation needs time before the register read is valid.
    const int32_t wait = m_asmCommands->context().newRegister();
    d::append(results->code, m_asmCommands->addi(wait, 0, m_deviceConstants->userRegPreset));
    results->code.push_back(m_asmCommands->st(wait, d::kWaitAddress));
  }
  return results;
}

// A compile-time argument must be 1, which picks COUNT0. Only a run-time argument can reach the
// value 2 and pick COUNT1.
CustomFunctions::Result CustomFunctions::getSweeperLength(const Arguments& args, const Scope& scope) {
  namespace d = custom_functions_registers_detail;
  requireDeviceType("getSweeperLength", DeviceType::VRZ);
  if (args.size() != 1) QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kGetSweeperLengthExpectsZeroArgumentsSingleConst)));
  if (!custom_functions_detail::isCompileTime(args[0])) {
    QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kFunctionExpectsConstArgument, "getSweeperLength")));
  }
  const int32_t sweep = args[0].value.toInt();
  if (args[0].valueType != VALUE_TYPE_ARG && sweep != 1) {
    QM_THROW(CustomFunctionsValueException(ErrorMessages::format(msg::kGetSweeperLengthArgumentMust), d::kFirstArgument));
  }
  const int32_t address = predefinedInt(scope, sweep == 2 ? "AWG_USERREG_SWEEP_COUNT1" : "AWG_USERREG_SWEEP_COUNT0");
  auto results = std::make_shared<EvalResults>();
  const int32_t reg = m_asmCommands->context().newRegister();
  results->code.push_back(m_asmCommands->luser(reg, address));
  results->setRegisterResult(VAR_TYPE_VAR, reg);
  return results;
}

// Compile-time counters must lie from 0 to counterCount - 1.
CustomFunctions::Result CustomFunctions::getCnt(const Arguments& args, const Scope& /*scope*/) {
  namespace d = custom_functions_registers_detail;
  requireDeviceType("getCnt", DeviceType::TORVA);
  if (args.size() != 1) QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kFunctionExpectsSingleConstCvarVar, "getCnt")));
  if (!custom_functions_detail::isCompileTime(args[0])) {
    QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kFunctionExpectsConstArgument, "getCnt")));
  }
  const int32_t counter = args[0].value.toInt();
  if (args[0].valueType != VALUE_TYPE_ARG && (counter < 0 || counter >= m_deviceConstants->counterCount)) {
    QM_THROW(CustomFunctionsValueException(ErrorMessages::format(msg::kGetCntCounterArgumentMustEither), d::kFirstArgument));
  }
  auto results = std::make_shared<EvalResults>();
  const int32_t reg = m_asmCommands->context().newRegister();
  results->code.push_back(m_asmCommands->lcnt(reg, counter));
  results->setRegisterResult(VAR_TYPE_VAR, reg);
  return results;
}

// Loads address 97 into a new register, returned as a var.
CustomFunctions::Result CustomFunctions::getQAResult(const Arguments& args, const Scope& /*scope*/) {
  namespace d = custom_functions_registers_detail;
  requireDeviceType("getQAResult", DeviceType::VRZ);
  if (!args.empty()) QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kFunctionExpectsNoArguments, "getQAResult")));
  auto results = std::make_shared<EvalResults>();
  const int32_t reg = m_asmCommands->context().newRegister();
  results->code.push_back(m_asmCommands->ld(reg, d::kResultAddress));
  results->setRegisterResult(VAR_TYPE_VAR, reg);
  return results;
}

// The predefined mask is loaded into one register, which serves as both operands of wtrig.
CustomFunctions::Result CustomFunctions::waitQAResultTrigger(const Arguments& args, const Scope& scope) {
  namespace d = custom_functions_registers_detail;
  requireDeviceType("waitQAResultTrigger", DeviceType::VRZ);
  if (!args.empty()) QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kFunctionExpectsNoArguments, "waitQAResultTrigger")));
  const int32_t mask = predefinedInt(scope, "AWG_DEMOD_TRIGGER2");
  auto results = std::make_shared<EvalResults>();
  results->setTypeResult(VAR_TYPE_VOID);
  const int32_t reg = m_asmCommands->context().newRegister();
  d::append(results->code, m_asmCommands->addi(reg, 0, static_cast<double>(mask)));
  results->code.push_back(m_asmCommands->wtrig(reg, reg));
  return results;
}

// Stores register 0 at address 28.
CustomFunctions::Result CustomFunctions::now(const Arguments& args, const Scope& /*scope*/) {
  namespace d = custom_functions_registers_detail;
  requireDeviceType("now", DeviceType::VRZ);
  if (!args.empty()) QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kFunctionExpectsNoArguments, "now")));
  auto results = std::make_shared<EvalResults>();
  results->code.push_back(m_asmCommands->st(0, d::kNowAddress));
  return results;
}

// A boolean only warns, and then must still pass the numeric check. The time goes through
// valueRegister to address 29, then the code waits on the AWG_TIME_TRIGGER mask loaded into its
// own register.
CustomFunctions::Result CustomFunctions::at(const Arguments& args, const Scope& scope) {
  namespace d = custom_functions_registers_detail;
  requireDeviceType("at", DeviceType::VRZ);
  if (args.size() != 1) QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kFunctionExpectsSingleConstCvarVar, "at")));
  const EvalResultValue& time = args[0];
  if (time.valueType == VALUE_TYPE_BOOL) warn(ErrorMessages::format(msg::kFunctionCalledLogicalValueInsteadCycle, "at"));
  if (!custom_functions_detail::isNumeric(time)) QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kFunctionExpectsSingleConstCvarVar, "at")));
  const int32_t timeTrigger = predefinedInt(scope, "AWG_TIME_TRIGGER");
  auto results = std::make_shared<EvalResults>();
  const int32_t reg = valueRegister(time, results->code);
  results->code.push_back(m_asmCommands->st(reg, d::kAtAddress));
  const int32_t wait = m_asmCommands->context().newRegister();
  d::append(results->code, m_asmCommands->addi(wait, 0, static_cast<double>(timeTrigger)));
  results->code.push_back(m_asmCommands->wtrig(wait, wait));
  return results;
}

}  // namespace quelmar

// The built-ins that make the sequencer wait: for cycles, for the end of the output, and
// for one source of the trigger word. The first instruction-set generation waits with
// WTRIG on bit masks; the second stores to wait addresses, waits on a trigger index, or
// leaves a node for the play/load planner.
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
namespace custom_functions_wait_detail {

// Sequencer addresses of the wait counter.
constexpr int32_t kWaitCounterAddress = 26;
// As wait uses them, kWaitCounterAddress serves the first generation and kWaitAddress the second
// (TORVA).
constexpr int32_t kWaitAddress = 105;
// The position the value errors below name: each concerns the call's first argument.
constexpr uint64_t kFirstArgument = 0;

// Splices the entries returned by addi into code, keeping their order.
void append(std::vector<AsmEntry>& code, const std::vector<AsmEntry>& more) {
  code.insert(code.end(), more.begin(), more.end());
}

// Every wait built-in returns no value: a result whose only entry is of type void, with no
// register.
std::shared_ptr<EvalResults> voidResult() {
  auto results = std::make_shared<EvalResults>();
  results->setTypeResult(VAR_TYPE_VOID);
  return results;
}

// The refusal of an index outside its range: message 178 naming the built-in and the range.
std::string indexMessage(const char* name, const char* range) { return ErrorMessages::format(msg::kIndexMust, name, range); }

}  // namespace custom_functions_wait_detail

// Loads mask into a fresh register and waits with WTRIG. With level true, the same register is
// also the value operand, so the wait ends once every masked bit is set. With level false,
// register number 0 is passed, the same base register each addi here loads from.
void CustomFunctions::waitForMask(int32_t mask, bool level, std::vector<AsmEntry>& code) {
  const int32_t reg = m_asmCommands->context().newRegister();
  custom_functions_wait_detail::append(code, m_asmCommands->addi(reg, 0, static_cast<double>(mask)));
  code.push_back(m_asmCommands->wtrig(reg, level ? reg : 0));
}

// Handles three kinds of argument: an unbound parameter (no code), a run-time var held in a
// register, or a compile-time count. TORVA stores the count to kWaitAddress. VRZ stores it to
// kWaitCounterAddress and then waits on the AWG_WAIT_TRIGGER bits.
CustomFunctions::Result CustomFunctions::wait(const Arguments& args, const Scope& scope) {
  namespace d = custom_functions_wait_detail;
  if (args.size() != 1) QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kFunctionExpectsSingleConstCvarVar, "wait")));
  auto results = d::voidResult();
  const EvalResultValue& cycles = args[0];
  // An unbound parameter: the wait is made when the function is called with a value.
  if (cycles.valueType == VALUE_TYPE_ARG) return results;
  // A boolean is still waited on as a cycle count; it only draws a warning.
  if (cycles.valueType == VALUE_TYPE_BOOL) warn(ErrorMessages::format(msg::kFunctionCalledLogicalValueInsteadCycle, "wait"));
  std::vector<AsmEntry>& code = results->code;
  const bool torva = m_config->deviceType == DeviceType::TORVA;
  // A run-time count is stored exactly as it is in its register. The negative check and the
  // overhead subtraction further down apply only to compile-time counts.
  if (cycles.varType == VAR_TYPE_VAR) {
    if (torva) {
      code.push_back(m_asmCommands->st(cycles.reg, d::kWaitAddress));
      return results;
    }
    const int32_t trigger = m_asmCommands->context().newRegister();
    d::append(code, m_asmCommands->addi(trigger, 0, static_cast<double>(predefinedInt(scope, "AWG_WAIT_TRIGGER"))));
    code.push_back(m_asmCommands->st(cycles.reg, d::kWaitCounterAddress));
    // Mask and value are the same register, so the wait ends once all AWG_WAIT_TRIGGER bits are
    // set.
    code.push_back(m_asmCommands->wtrig(trigger, trigger));
    return results;
  }
  if (!custom_functions_detail::isCompileTime(cycles)) {
    QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kFunctionExpectsSingleConstCvarVar, "wait")));
  }
  const double count = cycles.value.toDouble();
  // Zero passes this check: on VRZ it produces no NOPs, and on TORVA it stores 0. The check reads
  // the double, while the emitted code uses toInt.
  if (count < 0) QM_THROW(CustomFunctionsValueException(ErrorMessages::format(msg::kWaitExpectsPositiveArgument), d::kFirstArgument));
  if (torva) {
    const int32_t reg = m_asmCommands->context().newRegister();
    d::append(code, m_asmCommands->addi(reg, 0, static_cast<double>(cycles.value.toInt())));
    code.push_back(m_asmCommands->st(reg, d::kWaitAddress));
    return results;
  }
  // Counts up to the overhead become that many NOPs; above it, the counter is loaded with count
  // minus overhead. Example with an overhead of 3: a count of 2 gives two NOPs, and a count of 10
  // loads 7 into the counter.
  const int32_t overhead = m_deviceConstants->waitOverheadCycles;
  if (count <= overhead) {
    // Shorter than the counter's own overhead: plain no-operations, at most the overhead's few.
    for (int32_t k = 0; k < cycles.value.toInt(); ++k) code.push_back(m_asmCommands->nop());
    return results;
  }
  const int32_t trigger = m_asmCommands->context().newRegister();
  d::append(code, m_asmCommands->addi(trigger, 0, static_cast<double>(predefinedInt(scope, "AWG_WAIT_TRIGGER"))));
  const int32_t counter = m_asmCommands->context().newRegister();
  d::append(code, m_asmCommands->addi(counter, 0, static_cast<double>(cycles.value.toInt()) - overhead));
  code.push_back(m_asmCommands->st(counter, d::kWaitCounterAddress));
  code.push_back(m_asmCommands->wtrig(trigger, trigger));
  return results;
}

// Takes no arguments and is not tied to a device: a single WWVF entry for both generations.
CustomFunctions::Result CustomFunctions::waitWave(const Arguments& args, const Scope& /*scope*/) {
  if (!args.empty()) QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kFunctionExpectsNoArguments, "waitWave")));
  auto results = custom_functions_wait_detail::voidResult();
  results->code.push_back(m_asmCommands->wwvf());
  return results;
}

// Mask and value are compile-time immediates applied to the raw trigger word. There is no device
// check, so either generation gets this WTRIG.
CustomFunctions::Result CustomFunctions::waitTrigger(const Arguments& args, const Scope& /*scope*/) {
  namespace d = custom_functions_wait_detail;
  using custom_functions_detail::isCompileTime;
  if (args.size() != 2 || !isCompileTime(args[0]) || !isCompileTime(args[1])) {
    QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kFunctionExpectsConstConstArguments, "waitTrigger")));
  }
  auto results = d::voidResult();
  const int32_t mask = args[0].value.toInt();
  const int32_t value = args[1].value.toInt();
  const int32_t maskReg = m_asmCommands->context().newRegister();
  d::append(results->code, m_asmCommands->addi(maskReg, 0, static_cast<double>(mask)));
  // When value equals mask, the mask register doubles as the value operand, which saves a register
  // and an addi. Example: waitTrigger(4, 4) emits one addi and WTRIG r, r; waitTrigger(4, 0) emits
  // two addis.
  if (mask == value) {
    results->code.push_back(m_asmCommands->wtrig(maskReg, maskReg));
    return results;
  }
  const int32_t valueReg = m_asmCommands->context().newRegister();
  d::append(results->code, m_asmCommands->addi(valueReg, 0, static_cast<double>(value)));
  results->code.push_back(m_asmCommands->wtrig(maskReg, valueReg));
  return results;
}

CustomFunctions::Result CustomFunctions::waitAnaTrigger(const Arguments& args, const Scope& scope) {
  namespace d = custom_functions_wait_detail;
  using custom_functions_detail::isCompileTime;
  requireDeviceType("waitAnaTrigger", DeviceType::VRZ);
  if (args.size() != 2 || !isCompileTime(args[0]) || !isCompileTime(args[1])) {
    QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kFunctionExpectsConstConstArguments, "waitAnaTrigger")));
  }
  auto results = d::voidResult();
  const int32_t index = args[0].value.toInt();
  if (index != 1 && index != 2) {
    // An out-of-range index that comes from an unbound parameter is not refused here; like wait's
    // unbound case, it yields an empty void result.
    if (args[0].valueType == VALUE_TYPE_ARG) return results;
    QM_THROW(CustomFunctionsException(d::indexMessage("waitAnaTrigger", "1 or 2")));
  }
  const int32_t mask = predefinedInt(scope, "AWG_ANA_TRIGGER" + std::to_string(index));
  // The level picks the value operand: the mask itself waits for the bits to be set, and 0 waits
  // for them to be clear.
  const bool level = args[1].value.toBool();
  const int32_t maskReg = m_asmCommands->context().newRegister();
  d::append(results->code, m_asmCommands->addi(maskReg, 0, static_cast<double>(mask)));
  const int32_t valueReg = m_asmCommands->context().newRegister();
  d::append(results->code, m_asmCommands->addi(valueReg, 0, level ? static_cast<double>(mask) : 0.0));
  results->code.push_back(m_asmCommands->wtrig(maskReg, valueReg));
  return results;
}

CustomFunctions::Result CustomFunctions::waitDigTrigger(const Arguments& args, const Scope& scope) {
  namespace d = custom_functions_wait_detail;
  using custom_functions_detail::isCompileTime;
  // TORVA takes one argument (the index) and VRZ takes two (index and level). The size checks run
  // before args[0] is read, so it always exists at that point.
  const bool torva = m_config->deviceType == DeviceType::TORVA;
  if (torva && args.size() != 1) QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kFunctionExpectsConstArgument, "waitDigTrigger")));
  if (!torva && args.size() != 2) QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kFunctionExpectsConstConstArguments, "waitDigTrigger")));
  if (!isCompileTime(args[0])) QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kFunctionExpectsConstConstArguments, "waitDigTrigger")));
  auto results = d::voidResult();
  const int32_t index = args[0].value.toInt();
  if (torva) {
    if (index != 1 && index != 2)
      QM_THROW(CustomFunctionsException(d::indexMessage("waitDigTrigger", "either 1 or 2")));
    // TORVA does not WTRIG here: it looks up the _INDEX constant of the digital trigger and emits
    // clearUserReg with it, leaving no tree node.
    const int32_t bit = predefinedInt(scope, "AWG_DIG_TRIGGER" + std::to_string(index) + "_INDEX");
    results->node.reset();
    results->code.push_back(m_asmCommands->clearUserReg(bit));
    return results;
  }
  // The level argument matters only on VRZ, so it is checked only after the TORVA branch has
  // returned.
  if (!isCompileTime(args[1])) QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kFunctionExpectsConstConstArguments, "waitDigTrigger")));
  if (index != 1 && index != 2) QM_THROW(CustomFunctionsException(d::indexMessage("waitDigTrigger", "1 or 2")));
  waitForMask(predefinedInt(scope, "AWG_DIG_TRIGGER" + std::to_string(index)), args[1].value.toBool(), results->code);
  return results;
}

CustomFunctions::Result CustomFunctions::waitDIOTrigger(const Arguments& args, const Scope& scope) {
  if (!args.empty()) QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kFunctionExpectsNoArguments, "waitDIOTrigger")));
  auto results = custom_functions_wait_detail::voidResult();
  // TORVA waits with WTRIGI on a trigger index. VRZ waits until all AWG_MAP_TRIGGER bits are set.
  if (m_config->deviceType == DeviceType::TORVA) {
    results->code.push_back(m_asmCommands->wtrigi(predefinedInt(scope, "AWG_MAP_TRIGGER_INDEX")));
  } else {
    waitForMask(predefinedInt(scope, "AWG_MAP_TRIGGER"), true, results->code);
  }
  return results;
}

CustomFunctions::Result CustomFunctions::waitCntTrigger(const Arguments& args, const Scope& scope) {
  namespace d = custom_functions_wait_detail;
  requireDeviceType("waitCntTrigger", DeviceType::TORVA);
  if (args.size() != 1) QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kFunctionExpectsSingleConstCvarVar, "waitCntTrigger")));
  if (!custom_functions_detail::isCompileTime(args[0])) {
    QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kFunctionExpectsConstConstArguments, "waitCntTrigger")));
  }
  // As an unsigned number, so that a negative counter is out of range too.
  const auto counter = static_cast<uint32_t>(args[0].value.toInt());
  // Example: -1 becomes 4294967295 after the cast and is refused along with 2 and every larger
  // value.
  if (counter > 1) QM_THROW(CustomFunctionsException(d::indexMessage("waitCntTrigger", "either 0 or 1")));
  // counter is 0 or 1 here, so the constant looked up is AWG_CNT_TRIGGER0_INDEX or
  // AWG_CNT_TRIGGER1_INDEX.
  const int32_t bit = predefinedInt(scope, "AWG_CNT_TRIGGER" + std::to_string(counter) + "_INDEX");
  auto results = d::voidResult();
  // The planner places the wait among the plays; emission turns the node into WTRIGI.
  AsmEntry entry = m_asmCommands->wtrigNode(bit);
  // The node is shared by the result and its entry, the same shape the play/load-tree built-ins
  // produce.
  results->node = entry.node;
  results->code.push_back(std::move(entry));
  return results;
}

CustomFunctions::Result CustomFunctions::waitDemodOscPhase(const Arguments& args, const Scope& scope) {
  namespace d = custom_functions_wait_detail;
  requireDeviceType("waitDemodOscPhase", DeviceType::VRZ);
  if (args.empty() || args.size() > 2) {
    QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kFunctionExpectsConstArgument, "waitDemodOscPhase")));
  }
  // A second argument is accepted but dropped with a warning; only the first is checked and used.
  if (args.size() == 2) warn("second argument to waitDemodOscPhase is deprecated and will be ignored");
  if (!custom_functions_detail::isCompileTime(args[0])) {
    QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kFunctionExpectsConstArgument, "waitDemodOscPhase")));
  }
  auto results = d::voidResult();
  const int32_t demodulator = args[0].value.toInt();
  if (demodulator < 1 || demodulator > 8) {
    // An out-of-range demodulator that comes from an unbound parameter yields an empty void result
    // instead of an error.
    if (args[0].valueType == VALUE_TYPE_ARG) return results;
    QM_THROW(CustomFunctionsValueException(d::indexMessage("waitDemodOscPhase", "between 1 and 8"), d::kFirstArgument));
  }
  waitForMask(predefinedInt(scope, "AWG_DEMOD_TRIGGER" + std::to_string(demodulator)), true, results->code);
  return results;
}

CustomFunctions::Result CustomFunctions::waitSineOscPhase(const Arguments& args, const Scope& scope) {
  namespace d = custom_functions_wait_detail;
  requireDeviceType("waitSineOscPhase", DeviceType::TORVA);
  if (args.size() != 1 || !custom_functions_detail::isCompileTime(args[0])) {
    QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kFunctionExpectsConstArgument, "waitSineOscPhase")));
  }
  auto results = d::voidResult();
  const int32_t index = args[0].value.toInt();
  if (index != 1 && index != 2) {
    if (args[0].valueType == VALUE_TYPE_ARG) return results;
    QM_THROW(CustomFunctionsValueException(d::indexMessage("waitSineOscPhase", "1 or 2"), d::kFirstArgument));
  }
  // The constant is built from the index as AWG_DEMOD_TRIGGER1_INDEX or AWG_DEMOD_TRIGGER2_INDEX
  // and passed to clearUserReg, with no tree node.
  const int32_t bit = predefinedInt(scope, "AWG_DEMOD_TRIGGER" + std::to_string(index) + "_INDEX");
  results->node.reset();
  results->code.push_back(m_asmCommands->clearUserReg(bit));
  return results;
}

CustomFunctions::Result CustomFunctions::waitDemodSample(const Arguments& args, const Scope& scope) {
  namespace d = custom_functions_wait_detail;
  requireDeviceType("waitDemodSample", DeviceType::VRZ);
  if (args.size() != 1 || !custom_functions_detail::isCompileTime(args[0])) {
    QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kFunctionExpectsConstArgument, "waitDemodSample")));
  }
  auto results = d::voidResult();
  const int32_t demodulator = args[0].value.toInt();
  if (demodulator < 1 || demodulator > 8) {
    if (args[0].valueType == VALUE_TYPE_ARG) return results;
    QM_THROW(CustomFunctionsValueException(d::indexMessage("waitDemodSample", "between 1 and 8"), d::kFirstArgument));
  }
  // Held as a double because addi takes its immediate as a double.
  const double mask = predefinedInt(scope, "AWG_DEMODRATE_TRIGGER" + std::to_string(demodulator));
  const int32_t maskReg = m_asmCommands->context().newRegister();
  const int32_t setReg = m_asmCommands->context().newRegister();
  const int32_t clearReg = m_asmCommands->context().newRegister();
  std::vector<AsmEntry>& code = results->code;
  d::append(code, m_asmCommands->addi(maskReg, 0, mask));
  d::append(code, m_asmCommands->addi(setReg, 0, mask));
  // Three registers serve one bit: the mask, the mask again as the set value, and 0 as the clear
  // value.
  d::append(code, m_asmCommands->addi(clearReg, 0, 0.0));
  // The bit is awaited set, then clear: one new sample, not a level.
  code.push_back(m_asmCommands->wtrig(maskReg, setReg));
  code.push_back(m_asmCommands->wtrig(maskReg, clearReg));
  return results;
}

// TORVA only and takes no arguments: a single WPRF entry.
CustomFunctions::Result CustomFunctions::waitPlayQueueEmpty(const Arguments& args, const Scope& /*scope*/) {
  requireDeviceType("waitPlayQueueEmpty", DeviceType::TORVA);
  if (!args.empty()) QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kFunctionExpectsNoArguments, "waitPlayQueueEmpty")));
  auto results = custom_functions_wait_detail::voidResult();
  results->code.push_back(m_asmCommands->wprf());
  return results;
}

}  // namespace quelmar

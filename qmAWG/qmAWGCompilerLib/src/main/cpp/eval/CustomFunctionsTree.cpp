// The built-ins that put control nodes into the play/load tree for the planner: sample
// rate and precompensation of later plays, locked stretches of a waveform, and the
// synchronisation point.
#include "CustomFunctions.h"

#include "AWGCompilerConfig.h"
#include "AsmCommands.h"
#include "Constants.h"
#include "CustomFunctionsDetail.h"
#include "ErrorMessages.h"
#include "MessageIds.h"
#include "QMException.h"
#include "Wavetable.h"

namespace quelmar {
namespace custom_functions_tree_detail {

// The entry becomes the result's only record, and its node the result's node.
std::shared_ptr<EvalResults> nodeResult(AsmEntry entry) {
  auto results = std::make_shared<EvalResults>();
  results->node = entry.node;
  results->code.push_back(std::move(entry));
  return results;
}

}  // namespace custom_functions_tree_detail

CustomFunctions::Result CustomFunctions::setRate(const Arguments& args, const Scope& /*scope*/) {
  if (args.size() != 1) QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kSetRateExpectsOneConstArgument)));
  if (!custom_functions_detail::isCompileTime(args[0])) QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kSetRateExpectsConstArgument)));
  // The planner checks the rate where it applies it.
  return custom_functions_tree_detail::nodeResult(m_asmCommands->rateNode(args[0].value.toInt()));
}

CustomFunctions::Result CustomFunctions::setPrecompClear(const Arguments& args, const Scope& /*scope*/) {
  requireDeviceType("setPrecompClear", DeviceType::TORVA);
  if (args.size() != 1) QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kSetPrecompClearExpectsOneConstArgument)));
  if (!custom_functions_detail::isCompileTime(args[0])) QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kSetPrecompClearExpectsConstArgument)));
  const int32_t flag = args[0].value.toInt() != 0 ? 1 : 0;
  return custom_functions_tree_detail::nodeResult(m_asmCommands->setPrecompNode(flag));
}

std::shared_ptr<Waveform> CustomFunctions::lockedWaveform(const Arguments& args, bool locking) const {
  requireDeviceType(locking ? "lock" : "unlock", DeviceType::VRZ);
  if (args.size() != 1) QM_THROW(CustomFunctionsException(ErrorMessages::format(locking ? msg::kLockExpectsExactlyOneArgument : msg::kUnlockExpectsExactlyOneArgument)));
  if (args[0].varType != VAR_TYPE_WAVE) QM_THROW(CustomFunctionsException(ErrorMessages::format(locking ? msg::kPossibleLockVariablesTypeWave : msg::kPossibleUnlockVariablesTypeWave)));
  const std::string name = args[0].value.toString();
  std::shared_ptr<Waveform> waveform = m_wavetable->getWaveform(name);
  if (!waveform) QM_THROW(CustomFunctionsValueException(ErrorMessages::format(msg::kWaveformDoesNotExist, name), 0));
  return waveform;
}

CustomFunctions::Result CustomFunctions::lock(const Arguments& args, const Scope& /*scope*/) {
  return custom_functions_tree_detail::nodeResult(m_asmCommands->lockNode(lockedWaveform(args, true)));
}

CustomFunctions::Result CustomFunctions::unlock(const Arguments& args, const Scope& /*scope*/) {
  return custom_functions_tree_detail::nodeResult(m_asmCommands->unlockNode(lockedWaveform(args, false)));
}

CustomFunctions::Result CustomFunctions::sync(const Arguments& args, const Scope& /*scope*/) {
  if (!args.empty()) QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kFunctionExpectsNoArguments, "sync")));
  auto results = std::make_shared<EvalResults>();
  results->setTypeResult(VAR_TYPE_VOID);
  if (m_config->deviceType == DeviceType::TORVA) {
    results->code.push_back(m_asmCommands->sync());
  } else if (m_config->deviceType == DeviceType::VRZ) {
    // The first generation synchronises where the planner places the node among the plays.
    AsmEntry entry = m_asmCommands->syncNode();
    results->node = entry.node;
    results->code.push_back(std::move(entry));
  }
  return results;
}

}  // namespace quelmar

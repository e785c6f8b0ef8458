#pragma once
// How the compiler's evaluators read an operand: a result is a value only when it holds
// exactly one entry; a list or an empty result (or none at all) matches no case of any
// operator and is named "notype" in messages.
#include <memory>
#include <vector>

#include "Assembler.h"
#include "EvalResults.h"
#include "VarType.h"

namespace quelmar {
namespace compiler_operands {

/// The operand, or an empty result for none.
inline const EvalResults& orEmpty(const std::shared_ptr<EvalResults>& operand) {
  static const EvalResults empty;
  return operand ? *operand : empty;
}

inline const EvalResultValue* singleEntry(const EvalResults& operand) {
  return operand.values.size() == 1 ? &operand.values.front() : nullptr;
}

inline const EvalResultValue* singleEntry(const std::shared_ptr<EvalResults>& operand) {
  return operand ? singleEntry(*operand) : nullptr;
}

inline VarType typeOf(const EvalResults& operand) {
  const EvalResultValue* entry = singleEntry(operand);
  return entry ? entry->varType : VAR_TYPE_NONE;
}

inline VarType typeOf(const std::shared_ptr<EvalResults>& operand) {
  return operand ? typeOf(*operand) : VAR_TYPE_NONE;
}

inline ValueType kindOf(const EvalResults& operand) {
  const EvalResultValue* entry = singleEntry(operand);
  return entry ? entry->valueType : VALUE_TYPE_NONE;
}

/// const and cvar both have a value known while compiling.
inline bool isCompileTime(VarType type) { return type == VAR_TYPE_CONST || type == VAR_TYPE_CVAR; }

inline void appendRecords(std::vector<AsmEntry>& to, const std::vector<AsmEntry>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

}  // namespace compiler_operands
}  // namespace quelmar

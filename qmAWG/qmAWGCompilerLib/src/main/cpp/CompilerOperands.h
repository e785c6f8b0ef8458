#pragma once
// How the compiler's evaluators read an operand: a result is a value only when it holds
// exactly one entry; a list or an empty result (or none at all) matches no case of any
// operator and is named "notype" in messages.
#include <memory>
#include <utility>
#include <vector>

#include "Assembler.h"
#include "EvalResults.h"
#include "Node.h"
#include "ProgramReport.h"
#include "Resources.h"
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

/// Hangs chain behind the last node of the path that starts at head (head becomes chain
/// when it is empty), as the statements of a list follow one another. A chain that is on
/// the path already (an operand changed in place and handed back as the result) is not
/// hung again.
inline void chainNodes(std::shared_ptr<Node>& head, const std::shared_ptr<Node>& chain) {
  if (!chain) return;
  if (!head) {
    head = chain;
    return;
  }
  Node* last = head.get();
  for (;;) {
    if (last == chain.get()) return;
    if (!last->successor) break;
    last = last->successor.get();
  }
  last->successor = chain;
}

/// While it lives, what is evaluated is code that does not run (a value not chosen, an
/// operand skipped): it is evaluated for its messages only. The scope and every scope
/// above it are in lookahead (a called function's body looks its variables up through
/// the scope that defines it, which may be any of them), so no compile-time variable
/// keeps what it assigns, and the report takes none of its elements. Each flag is put
/// back as it was, since the code may sit in code that is in lookahead already.
class WithoutLastingEffect {
 public:
  WithoutLastingEffect(const std::shared_ptr<Resources>& scope, ProgramReport& report) : m_report(report) {
    for (std::shared_ptr<Resources> above = scope; above; above = above->getParent()) {
      m_saved.emplace_back(above, above->getLookahead());
      above->setLookahead(true);
    }
    m_report.suspend();
  }
  ~WithoutLastingEffect() {
    m_report.resume();
    for (auto saved = m_saved.rbegin(); saved != m_saved.rend(); ++saved) saved->first->setLookahead(saved->second);
  }
  WithoutLastingEffect(const WithoutLastingEffect&) = delete;
  WithoutLastingEffect& operator=(const WithoutLastingEffect&) = delete;

 private:
  ProgramReport& m_report;
  std::vector<std::pair<std::shared_ptr<Resources>, bool>> m_saved;
};

}  // namespace compiler_operands
}  // namespace quelmar

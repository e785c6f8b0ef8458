#pragma once
// How the compiler's evaluators read an operand: a result is a value only when it holds
// exactly one entry; a list or an empty result (or none at all) matches no case of any
// operator and is named "notype" in messages.
#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Assembler.h"
#include "EvalResults.h"
#include "Expression.h"
#include "LargePages.h"
#include "Node.h"
#include "ProgramReport.h"
#include "Resources.h"
#include "Value.h"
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

/// Appends the records of a part whose records its owner no longer reads: they are moved,
/// and taken whole when to holds none yet. The records of a call's body pass up through
/// every level of the calls around it; copying them at each level made a deep recursion
/// spend its time copying.
/// `expected` is what to is likely to hold in the end (0 when unknown): a list that must
/// grow grows to it at once when it is more than the usual step.
inline void takeRecords(std::vector<AsmEntry>& to, std::vector<AsmEntry>& from, std::size_t expected = 0) {
  if (to.empty()) {
    to.swap(from);
  } else if (from.size() > to.size() && from.capacity() >= to.size() + from.size()) {
    // A long list taken behind a few records (a program's body behind its declarations):
    // the few go in front of it in its own storage, which is in use already. Moving the
    // long one over would write it all into fresh memory, page by page.
    from.insert(from.begin(), std::make_move_iterator(to.begin()), std::make_move_iterator(to.end()));
    to.swap(from);
  } else {
    // Room for what the levels around add (a call's return label, a second call's records)
    // without moving all again: a recursion that calls itself twice doubles its records
    // at every level.
    const std::size_t total = to.size() + from.size();
    if (to.capacity() < total) {
      to.reserve(std::max(4 * total, expected));
      adviseLargePages(to);
    }
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
  }
  from.clear();
}

/// Appends the records of a part's result: taken when nothing else holds the result, else
/// copied. A switch copied every case's records from list to list on their way up, and a
/// switch of many cases spent its time copying them into fresh memory.
inline void appendRecordsOf(std::vector<AsmEntry>& to, const std::shared_ptr<EvalResults>& part) {
  if (part.use_count() == 1) {
    takeRecords(to, part->code);
  } else {
    appendRecords(to, part->code);
  }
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

/// Every name the code under node may use, with those of the user functions it calls
/// (visible from scope), and theirs in turn; walkedBodies lists the bodies walked already.
inline void collectReachableNames(const Expression::Ptr_t& node, const Resources& scope, std::set<std::string>& names,
                                  std::set<const Expression*>& walkedBodies) {
  if (!node) return;
  if (!node->text.empty()) names.insert(node->text);
  const Expression::Ptr_t callee =
      node->type == eFUNCTIONCALL && !node->children.empty() ? node->children.front() : Expression::Ptr_t();
  if (callee && scope.isFunctionDefined(callee->text, "")) {
    for (const std::string& entry : scope.listFunctions(callee->text)) {
      const Resources::FunctionPtr function = scope.findFunction(callee->text, entry.substr(callee->text.size()));
      const Expression::Ptr_t body = function ? function->getBody() : Expression::Ptr_t();
      if (body && walkedBodies.insert(body.get()).second) collectReachableNames(body, scope, names, walkedBodies);
    }
  }
  for (const Expression::Ptr_t& below : node->children) collectReachableNames(below, scope, names, walkedBodies);
}

/// While it lives, code that does not run is evaluated as it would run, so that its
/// messages are those it would give and a loop on a compile-time variable still ends;
/// when it goes, every compile-time variable the code can reach from scope (through the
/// functions it calls too, whose bodies see the scopes above theirs) gets its value back,
/// so nothing the code assigned lasts. What the code assigned counts as defined, as a
/// write in lookahead does; a register a variable took on first use stays its own.
class CompileTimeValuesKept {
 public:
  CompileTimeValuesKept(const Expression::Ptr_t& code, const std::shared_ptr<Resources>& scope) {
    std::set<std::string> names;
    std::set<const Expression*> walkedBodies;
    if (scope) collectReachableNames(code, *scope, names, walkedBodies);
    for (const std::string& name : names) {
      // The same name may stand for a variable at each level above.
      for (std::shared_ptr<Resources> above = scope; above; above = above->getParent()) keep(above->findVariable(name));
    }
  }
  ~CompileTimeValuesKept() {
    for (const Saved& saved : m_saved) {
      saved.entry->value.value = saved.value;
      saved.entry->value.valueType = saved.valueType;
    }
  }
  CompileTimeValuesKept(const CompileTimeValuesKept&) = delete;
  CompileTimeValuesKept& operator=(const CompileTimeValuesKept&) = delete;

 private:
  struct Saved {
    Resources::Variable* entry;
    Value value;
    ValueType valueType;
  };
  void keep(Resources::Variable* entry) {
    if (!entry) return;
    for (const Saved& saved : m_saved)
      if (saved.entry == entry) return;
    m_saved.push_back({entry, entry->value.value, entry->value.valueType});
  }
  std::vector<Saved> m_saved;
};

/// While it lives, code that does not run (a value not chosen, an operand skipped) is
/// evaluated for its messages only: no compile-time variable keeps what it assigns, and
/// the report takes none of its elements.
class WithoutLastingEffect {
 public:
  WithoutLastingEffect(const Expression::Ptr_t& code, const std::shared_ptr<Resources>& scope, ProgramReport& report)
      : m_report(report), m_kept(code, scope) {
    m_report.suspend();
  }
  ~WithoutLastingEffect() { m_report.resume(); }
  WithoutLastingEffect(const WithoutLastingEffect&) = delete;
  WithoutLastingEffect& operator=(const WithoutLastingEffect&) = delete;

 private:
  ProgramReport& m_report;
  CompileTimeValuesKept m_kept;
};

}  // namespace compiler_operands
}  // namespace quelmar

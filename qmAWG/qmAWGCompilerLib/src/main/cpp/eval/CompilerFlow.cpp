#include "Compiler.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "AsmCommands.h"
#include "CompilerExceptions.h"
#include "CompilerOperands.h"
#include "ErrorMessages.h"
#include "MessageIds.h"
#include "EvalResults.h"
#include "Node.h"
#include "ProgramReport.h"
#include "QMException.h"
#include "Resources.h"
#include "StatementChain.h"

namespace quelmar {

namespace compiler_flow_detail {

/// The one branch a condition can decide: on a register's value (brz or brnz), or always
/// for a compile-time condition that makes the branch taken; none for a compile-time
/// condition that does not, or for no condition at all.
std::vector<AsmEntry> branchOn(Compiler& compiler, const std::shared_ptr<EvalResults>& condition,
                               const std::string& label, bool onTrue) {
  if (condition->values.empty()) return {};
  const VarType type = compiler_operands::typeOf(*condition);
  if (type == VAR_TYPE_VAR) {
    const int32_t reg = condition->values.front().reg;
    return {onTrue ? compiler.asmCommands().brnz(reg, label, false) : compiler.asmCommands().brz(reg, label, false)};
  }
  if (compiler_operands::isCompileTime(type)) {
    const bool isTrue = condition->values.front().value.toInt() != 0;
    if (isTrue != onTrue) return {};
    return {compiler.asmCommands().branch(label, false)};
  }
  compiler.error(ErrorMessages::format(msg::kNoValidArgumentBranchCommand));
  return {};
}

/// The last node of the chain that starts at node, following successors.
std::shared_ptr<Node> lastOfChain(std::shared_ptr<Node> node) {
  while (node->successor) node = node->successor;
  return node;
}

/// Hangs chain at the end of parent's loop body; the node it now follows, or parent when
/// the body was empty.
std::shared_ptr<Node> appendToBody(const std::shared_ptr<Node>& parent, const std::shared_ptr<Node>& chain) {
  if (!parent->loopBody) {
    parent->loopBody = chain;
    return parent;
  }
  std::shared_ptr<Node> last = lastOfChain(parent->loopBody);
  last->successor = chain;
  return last;
}

Expression::Ptr_t childOf(const Expression::Ptr_t& node, std::size_t index) {
  return node && index < node->children.size() ? node->children[index] : Expression::Ptr_t();
}

bool isCaseNode(const Expression::Ptr_t& node) {
  return node && node->type == eCOMMAND && node->commandType == eCASE;
}

/// One const or cvar entry: a labelled case, or a switch value known while compiling.
bool holdsSingleConst(const EvalResults& result) {
  return compiler_operands::isCompileTime(compiler_operands::typeOf(result));
}

bool isDefaultLike(const EvalResults& result) {
  return result.values.size() != 1 || result.values.front().varType == VAR_TYPE_NONE;
}

/// The statements of a switch body in source order: a list's items, or the one
/// statement a body without braces (or with one statement in them) is.
std::vector<Expression::Ptr_t> switchItems(const Expression::Ptr_t& body) {
  if (!body) return {};
  if (body->type == eSTMTLIST) return body->children;
  return {body};
}

/// Sets the scope's lookahead flag for as long as it lives, then restores it.
class LookaheadAs {
 public:
  LookaheadAs(Resources& scope, bool lookahead) : m_scope(scope), m_saved(scope.getLookahead()) {
    m_scope.setLookahead(lookahead);
  }
  ~LookaheadAs() { m_scope.setLookahead(m_saved); }
  LookaheadAs(const LookaheadAs&) = delete;
  LookaheadAs& operator=(const LookaheadAs&) = delete;

 private:
  Resources& m_scope;
  bool m_saved;
};

/// Whether a label among items from first on is accepted with the integer wanted. Looks
/// at the labels only, off the report; what they report is reported again (and merged)
/// when the walk reaches them.
bool anyLabelIs(Compiler& compiler, const std::vector<Expression::Ptr_t>& items, std::size_t first,
                const std::shared_ptr<Resources>& scope, int32_t wanted) {
  ProgramReport& report = compiler.report();
  report.suspend();
  struct Resume {
    ProgramReport& report;
    ~Resume() { report.resume(); }
  } resume{report};
  for (std::size_t i = first; i < items.size(); ++i) {
    const Expression::Ptr_t labelNode = childOf(items[i], 0);
    if (!isCaseNode(items[i]) || !labelNode) continue;
    std::shared_ptr<EvalResults> label;
    try {
      label = compiler.evaluate(labelNode, scope);
    } catch (const CompilerException&) {
      continue;
    }
    const EvalResultValue* entry = label ? compiler_operands::singleEntry(*label) : nullptr;
    if (!entry || entry->varType != VAR_TYPE_CONST) continue;
    const int32_t integer = entry->value.toInt();
    if (integer >= 0 && integer == wanted) return true;
  }
  return false;
}

/// The cases of one switch body in source order, with the labels they hold for the checks
/// of errors 24 and 25: a lookup each, where comparing every case with all before it made a
/// switch of many cases compile in time quadratic in them.
class CaseList {
 public:
  /// Errors 24 and 25 against the cases listed so far; the case is kept either way.
  void reportDuplicate(Compiler& compiler, const EvalResults& current, const Expression::Ptr_t& caseNode) const {
    if (holdsSingleConst(current)) {
      const int32_t label = current.values.front().value.toInt();
      if (m_labels.count(label) != 0)
        compiler.error(ErrorMessages::format(msg::kRedefinedCase, label), caseNode->line);
    } else if (isDefaultLike(current) && m_hasDefault) {
      compiler.error(ErrorMessages::format(msg::kRedefinedDefaultCase), caseNode->line);
    }
  }

  void push(const std::shared_ptr<EvalResults>& current) {
    if (holdsSingleConst(*current)) {
      m_labels.insert(current->values.front().value.toInt());
    } else if (isDefaultLike(*current)) {
      m_hasDefault = true;
    }
    m_cases.push_back(current);
    m_lastChain.emplace(current->node);
  }

  EvalResults& back() { return *m_cases.back(); }
  /// Hangs a statement's play/load chain behind those of the last case's statements before
  /// it; a walk from the case's first node for each made a long case take quadratic time.
  void appendToLast(const std::shared_ptr<Node>& chain) {
    if (chain) m_lastChain->append(chain);
  }
  std::vector<std::shared_ptr<EvalResults>> take() { return std::move(m_cases); }

 private:
  std::vector<std::shared_ptr<EvalResults>> m_cases;
  std::unordered_set<int32_t> m_labels;
  bool m_hasDefault = false;
  /// The chain of the last case's node.
  std::optional<StatementChain> m_lastChain;
};

}  // namespace compiler_flow_detail

std::vector<AsmEntry> emitBranchIfFalse(Compiler& compiler, const std::shared_ptr<EvalResults>& condition,
                                        const std::string& label) {
  return compiler_flow_detail::branchOn(compiler, condition, label, false);
}

std::vector<AsmEntry> emitBranchIfTrue(Compiler& compiler, const std::shared_ptr<EvalResults>& condition,
                                       const std::string& label) {
  return compiler_flow_detail::branchOn(compiler, condition, label, true);
}

void appendNodeChain(const std::shared_ptr<Node>& parent, const std::shared_ptr<Node>& chain) {
  if (!parent || !chain) return;
  compiler_flow_detail::appendToBody(parent, chain);
}

void appendNodeChainWithAsmId(const std::shared_ptr<Node>& parent, const std::shared_ptr<Node>& chain) {
  if (!parent || !chain) return;
  // The chain's instructions are placed where its new predecessor's are.
  chain->id = compiler_flow_detail::appendToBody(parent, chain)->id;
}

std::string formatDoubleAndInt(const std::string& format, double number, int32_t integer) {
  std::ostringstream first;
  first << number;
  std::string text = format;
  const auto put = [&text](const std::string& placeholder, const std::string& value) {
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size())) {
      text.replace(at, placeholder.size(), value);
    }
  };
  put("%1%", first.str());
  put("%2%", std::to_string(integer));
  return text;
}

std::shared_ptr<EvalResults> evaluateCaseLabel(Compiler& compiler, const Expression::Ptr_t& caseNode,
                                               const std::shared_ptr<Resources>& scope, const Element& condition) {
  using namespace compiler_flow_detail;
  auto result = std::make_shared<EvalResults>();
  ProgramReport& report = compiler.report();
  const std::shared_ptr<EvalResults> label = compiler.evaluate(childOf(caseNode, 0), scope);
  // The link into the case is opened only for an accepted label, and with its final name:
  // the report renames finished links only.
  if (!label) {
    report.beginElement(condition, "default", false);
    return result;
  }
  // The case's link stands for the label; the label's own element goes either way.
  report.removeElement(label->reportId);
  const EvalResultValue* entry = compiler_operands::singleEntry(*label);
  if (!entry || entry->varType != VAR_TYPE_CONST) QM_THROW(CompilerException(ErrorMessages::format(msg::kCaseNeedsConst)));
  const double number = entry->value.toDouble();
  const int32_t integer = entry->value.toInt();
  if (!(number == static_cast<double>(integer))) {
    compiler.warning(formatDoubleAndInt(ErrorMessages::errorMessages().at(msg::kCaseShouldNaturalNumberGetsRounded), number, integer));
  }
  if (integer < 0) QM_THROW(CompilerException(ErrorMessages::format(msg::kCasePositiveNaturalNumberNotValid, integer)));
  result->setConstResult(entry->value);
  report.beginElement(condition, "case " + entry->value.toString(), false);
  return result;
}

std::vector<std::shared_ptr<EvalResults>> evaluateSwitchBody(Compiler& compiler, const Expression::Ptr_t& body,
                                                             const std::shared_ptr<Resources>& scope,
                                                             const Element& condition, const Element& join,
                                                             const std::shared_ptr<EvalResults>& value) {
  using namespace compiler_flow_detail;
  CaseList cases;
  const std::vector<Expression::Ptr_t> items = switchItems(body);
  const bool compileTime = holdsSingleConst(compiler_operands::orEmpty(value));
  const int32_t wanted = compileTime ? value->values.front().value.toInt() : 0;
  bool seenCase = false;
  bool matched = false;
  bool linkOpen = false;
  // Whether a label ahead of the last default looked ahead from has the value. A second
  // default is an error already, and a program with one is not evaluated again: the
  // default takes the answer of the first, as looking ahead from each of many defaults
  // made the walk take time quadratic in the labels.
  bool lookedAhead = false;
  bool labelAhead = false;
  const auto anyLabelAhead = [&](std::size_t from) {
    if (!lookedAhead || !compiler.repetitionLeftOut()) labelAhead = anyLabelIs(compiler, items, from, scope, wanted);
    lookedAhead = true;
    return labelAhead;
  };
  // The statements being walked belong to the last case of the list (not to a refused
  // label), and that case runs.
  bool owned = false;
  bool running = false;
  for (std::size_t index = 0; index < items.size(); ++index) {
    const Expression::Ptr_t& item = items[index];
    try {
      if (isCaseNode(item)) {
        seenCase = true;
        owned = false;
        if (linkOpen) compiler.report().endElement(join, false);
        linkOpen = false;
        const std::shared_ptr<EvalResults> current = evaluateCaseLabel(compiler, item, scope, condition);
        linkOpen = true;
        cases.reportDuplicate(compiler, *current, item);
        bool taken = true;
        if (compileTime) {
          // The default runs when no label has the value: none before it, and (looked up
          // ahead) none after it either.
          taken = holdsSingleConst(*current) ? current->values.front().value.toInt() == wanted
                                             : !matched && !anyLabelAhead(index + 1);
        }
        if (taken) {
          matched = matched || holdsSingleConst(*current);
          compiler.setCaseMatched(true);
        }
        std::shared_ptr<EvalResults> statement;
        {
          const LookaheadAs lookahead(*scope, taken ? false : scope->getLookahead());
          // A case not taken leaves nothing behind through the functions it calls either.
          const compiler_operands::CompileTimeValuesKept kept(taken ? nullptr : childOf(item, 1), scope);
          statement = compiler.evaluate(childOf(item, 1), scope);
        }
        if (statement) {
          if (taken) {
            compiler_operands::appendRecordsOf(current->code, statement);
            current->node = statement->node;
          }
          current->returned = statement->returned;
        }
        cases.push(current);
        owned = true;
        running = taken;
        continue;
      }
      if (!seenCase) {
        compiler.error(ErrorMessages::format(msg::kRequiredDefineCaseBeforeAnyStatement));
        return cases.take();
      }
      std::shared_ptr<EvalResults> statement;
      {
        const LookaheadAs lookahead(*scope, owned && running ? false : scope->getLookahead());
        const compiler_operands::CompileTimeValuesKept kept(owned && running ? nullptr : item, scope);
        statement = compiler.evaluate(item, scope);
      }
      if (!statement || !owned) continue;
      EvalResults& last = cases.back();
      if (running) {
        compiler_operands::appendRecordsOf(last.code, statement);
        cases.appendToLast(statement->node);
      }
      // A case returns once any of its statements does.
      last.returned = last.returned || statement->returned;
    } catch (const CompilerException& e) {
      compiler.error(e.what());
    }
  }
  return cases.take();
}

}  // namespace quelmar

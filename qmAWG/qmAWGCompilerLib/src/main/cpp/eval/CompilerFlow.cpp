#include "Compiler.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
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

/// Errors 24 and 25 against the cases already listed; the case is kept either way.
void reportDuplicate(Compiler& compiler, const std::vector<std::shared_ptr<EvalResults>>& cases,
                     const EvalResults& current, const Expression::Ptr_t& caseNode) {
  for (const std::shared_ptr<EvalResults>& previous : cases) {
    if (holdsSingleConst(*previous) && holdsSingleConst(current) &&
        previous->values.front().value.toInt() == current.values.front().value.toInt()) {
      compiler.error(ErrorMessages::format(msg::kRedefinedCase, current.values.front().value.toInt()), caseNode->line);
      return;
    }
    if (isDefaultLike(*previous) && isDefaultLike(current)) {
      compiler.error(ErrorMessages::format(msg::kRedefinedDefaultCase), caseNode->line);
      return;
    }
  }
}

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
  std::vector<std::shared_ptr<EvalResults>> cases;
  const std::vector<Expression::Ptr_t> items = switchItems(body);
  const bool compileTime = holdsSingleConst(compiler_operands::orEmpty(value));
  const int32_t wanted = compileTime ? value->values.front().value.toInt() : 0;
  bool seenCase = false;
  bool matched = false;
  bool linkOpen = false;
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
        reportDuplicate(compiler, cases, *current, item);
        bool taken = true;
        if (compileTime) {
          // The default runs when no label has the value: none before it, and (looked up
          // ahead) none after it either.
          taken = holdsSingleConst(*current) ? current->values.front().value.toInt() == wanted
                                             : !matched && !anyLabelIs(compiler, items, index + 1, scope, wanted);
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
            current->code = statement->code;
            current->node = statement->node;
          }
          current->returned = statement->returned;
        }
        cases.push_back(current);
        owned = true;
        running = taken;
        continue;
      }
      if (!seenCase) {
        compiler.error(ErrorMessages::format(msg::kRequiredDefineCaseBeforeAnyStatement));
        return cases;
      }
      std::shared_ptr<EvalResults> statement;
      {
        const LookaheadAs lookahead(*scope, owned && running ? false : scope->getLookahead());
        const compiler_operands::CompileTimeValuesKept kept(owned && running ? nullptr : item, scope);
        statement = compiler.evaluate(item, scope);
      }
      if (!statement || !owned) continue;
      EvalResults& last = *cases.back();
      if (running) {
        compiler_operands::appendRecords(last.code, statement->code);
        if (!last.node) {
          last.node = statement->node;
        } else if (statement->node) {
          lastOfChain(last.node)->successor = statement->node;
        }
      }
      // A case returns once any of its statements does.
      last.returned = last.returned || statement->returned;
    } catch (const CompilerException& e) {
      compiler.error(e.what());
    }
  }
  return cases;
}

}  // namespace quelmar

#include "Compiler.h"
#include "CompileContext.h"
#include "CompilerOperands.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "AsmCommands.h"
#include "CompilerExceptions.h"
#include "ErrorMessages.h"
#include "MessageIds.h"
#include "EvalResults.h"
#include "Node.h"
#include "ProgramReport.h"
#include "LargePages.h"
#include "Resources.h"

namespace quelmar {
namespace compiler_conditionals_detail {

using compiler_operands::appendRecords;
using compiler_operands::isCompileTime;
using compiler_operands::typeOf;

/// The user register the device reads the length of a switch's dispatch from.
constexpr int32_t kSwitchDispatchAddress = 26;
/// Every case adds one ADDI and one BRZ to the dispatch, weighing 1 and 3 cycles.
constexpr double kDispatchCyclesPerCase = 4.0;
/// The most records a case adds to the dispatch: its compare (two records for a label
/// beyond one immediate) and its branch.
constexpr std::size_t kDispatchRecordsPerCase = 3;
/// The most records around a case's own: its label, the wait (a constant of two records
/// and the WTRIG) and the branch to the end.
constexpr std::size_t kRecordsAroundACase = 5;

Expression::Ptr_t child(const Expression::Ptr_t& node, std::size_t index) {
  return node && index < node->children.size() ? node->children[index] : Expression::Ptr_t();
}

/// The node's line; -1 (the current line) when there is no node.
int32_t lineOf(const Expression::Ptr_t& node) { return node ? node->line : -1; }

/// The result's records so far and the result itself belong to the report element.
void stamp(EvalResults& result, int32_t elementId) {
  for (AsmEntry& entry : result.code) entry.elementId = elementId;
  result.reportId = elementId;
}

/// A statement's value is its last entry's; none when it has no entry.
Value lastValue(const EvalResults& result) { return result.values.empty() ? Value() : result.values.back().value; }

/// What a compile-time choice keeps of the branch it takes.
void takeBranch(EvalResults& result, EvalResults& branch) {
  compiler_operands::takeRecords(result.code, branch.code);
  result.setConstResult(lastValue(branch));
  compiler_operands::chainNodes(result.node, branch.node);
  result.returned = branch.returned;
}

/// While it lives, a branch excluded at compile time is evaluated as it would run; when
/// it goes, the compile-time values it can reach (through the functions it calls too)
/// and the return value of the function it stands in are as they were. Not lookahead on
/// the enclosing scope: at the top level that is the scope the functions' bodies look
/// the program's variables up through, so a called function looping on one of them
/// would only end at the unroll limit.
class ExcludedBranch {
 public:
  ExcludedBranch(const Expression::Ptr_t& branch, const std::shared_ptr<Resources>& scope)
      : m_scope(scope), m_kept(branch, scope) {
    try {
      m_returnValue = scope->getReturnValue();
      m_inFunction = true;
    } catch (const ResourcesException&) {
      // Outside any function: a return there is refused on its own.
    }
  }
  ~ExcludedBranch() {
    if (m_inFunction) m_scope->setReturnValue(m_returnValue);
  }
  ExcludedBranch(const ExcludedBranch&) = delete;
  ExcludedBranch& operator=(const ExcludedBranch&) = delete;

 private:
  std::shared_ptr<Resources> m_scope;
  compiler_operands::CompileTimeValuesKept m_kept;
  Value m_returnValue;
  bool m_inFunction = false;
};

/// A label record that stands for the report element.
AsmEntry labelOf(AsmCommands& commands, const std::string& name, const Element& element) {
  AsmEntry entry = commands.label(name);
  entry.elementId = element.id;
  return entry;
}

/// Moves the records of from behind those of to, into the room to has taken.
void moveBehind(std::vector<AsmEntry>& to, std::vector<AsmEntry>& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
  from.clear();
}

/// Waits for the sequencer's own trigger, with which each case's code starts.
void appendWait(AsmCommands& commands, const Value& waitTrigger, std::vector<AsmEntry>& to) {
  const int32_t reg = commands.context().newRegister();
  appendRecords(to, commands.addi(reg, 0, waitTrigger));
  to.push_back(commands.wtrig(reg, reg));
}

/// The dispatch of a switch on a register: one compare and branch per case, then the
/// default's code (or the end); every case's code ends with a branch to the end, so no
/// case runs into the next. False when the switch has no body.
bool switchAtRunTime(Compiler& compiler, const Expression::Ptr_t& node, const std::shared_ptr<Resources>& scope,
                     const std::shared_ptr<EvalResults>& condition, const Element& branching, const Element& join,
                     EvalResults& result) {
  AsmCommands& commands = compiler.asmCommands();
  scope->setScopeType(Resources::SCOPE_BRANCH);
  const Expression::Ptr_t body = child(node, 1);
  if (!body) {
    compiler.warning(ErrorMessages::format(msg::kSwitchStatementContainsNoCaseStatements));
    return false;
  }
  const std::vector<std::shared_ptr<EvalResults>> blocks =
      evaluateSwitchBody(compiler, body, scope, branching, join, condition);
  compiler.report().endElement(join, false);

  appendRecords(result.code, condition->code);
  stamp(result, branching.id);
  AsmEntry branchRecord = commands.branchNode();
  result.node = condition->node;
  compiler_operands::chainNodes(result.node, branchRecord.node);
  result.code.push_back(branchRecord);
  result.returned = true;

  const int32_t value = condition->values.front().reg;
  const Value waitTrigger = scope->getConstValue("AWG_WAIT_TRIGGER", true).value;
  // The dispatch goes straight behind the condition, the cases and the default after it;
  // each list takes its room at once. Grown record by record and then moved behind one
  // another, the lists of a switch of many cases were written into fresh memory again
  // and again.
  std::size_t caseRecords = 0;
  for (const std::shared_ptr<EvalResults>& block : blocks) caseRecords += block->code.size() + kRecordsAroundACase;
  std::vector<AsmEntry>& dispatch = result.code;
  reserveLarge(dispatch, dispatch.size() + kDispatchRecordsPerCase * (blocks.size() + 2) + caseRecords);
  std::vector<AsmEntry> cases;
  reserveLarge(cases, caseRecords);
  std::vector<AsmEntry> fallback;
  const int32_t length = compiler.context().newRegister();
  appendRecords(dispatch, commands.addi(length, 0, kDispatchCyclesPerCase * static_cast<double>(blocks.size())));
  dispatch.push_back(commands.suser(length, kSwitchDispatchAddress));
  const std::string end = compiler.context().newLabel("end");
  bool hasDefault = false;
  bool defaultReturned = false;
  for (const std::shared_ptr<EvalResults>& block : blocks) {
    if (block->values.size() != 1 || block->values.front().varType == VAR_TYPE_NONE) {
      appendWait(commands, waitTrigger, fallback);
      compiler_operands::appendRecordsOf(fallback, block);
      fallback.push_back(commands.brz(0, end, true));
      branchRecord.node->branchArms.push_back(block->node);
      hasDefault = true;
      defaultReturned = block->returned;
      continue;
    }
    if (!isCompileTime(block->values.front().varType)) {
      compiler.error(ErrorMessages::format(msg::kCaseNeedsConst));
      continue;
    }
    const int32_t difference = compiler.context().newRegister();
    const std::string label = compiler.context().newLabel("case");
    // The integer the label was rounded to, as a compile-time switch compares it.
    const double number = block->values.front().value.toInt();
    appendRecords(dispatch, commands.addi(difference, value, -number));
    dispatch.push_back(commands.brz(difference, label, false));
    cases.push_back(commands.label(label));
    appendWait(commands, waitTrigger, cases);
    compiler_operands::appendRecordsOf(cases, block);
    cases.push_back(commands.brz(0, end, true));
    branchRecord.node->branchArms.push_back(block->node);
    result.returned = result.returned && block->returned;
  }
  dispatch.push_back(commands.nop());
  std::string defaultLabel;
  if (hasDefault) defaultLabel = compiler.context().newLabel("default");
  dispatch.push_back(commands.brz(0, hasDefault ? defaultLabel : end, false));
  moveBehind(result.code, cases);
  if (hasDefault) {
    result.code.push_back(commands.label(defaultLabel));
    moveBehind(result.code, fallback);
  }
  result.code.push_back(commands.label(end));
  result.returned = result.returned && hasDefault && defaultReturned;
  return true;
}

/// A switch on a value known now keeps the code of the case whose label has the value's
/// integer, else that of the default. False when the switch has no body, or when the
/// kept case returns outside a function check (the switch then ends its statement list).
bool switchAtCompileTime(Compiler& compiler, const Expression::Ptr_t& node, const std::shared_ptr<Resources>& scope,
                         const std::shared_ptr<EvalResults>& condition, const Element& branching,
                         const Element& join, bool checkingFunctionBody, EvalResults& result) {
  // The value is computed whichever case it selects.
  appendRecords(result.code, condition->code);
  stamp(result, branching.id);
  result.node = condition->node;
  scope->setLookahead(true);
  compiler.setCaseMatched(false);
  const Expression::Ptr_t body = child(node, 1);
  if (!body) {
    compiler.warning(ErrorMessages::format(msg::kSwitchStatementContainsNoCaseStatements));
    return false;
  }
  const std::vector<std::shared_ptr<EvalResults>> blocks =
      evaluateSwitchBody(compiler, body, scope, branching, join, condition);
  compiler.report().endElement(join, false);
  scope->setLookahead(false);
  if (checkingFunctionBody) result.returned = true;

  const int32_t value = condition->values.front().value.toInt();
  const EvalResults* chosen = nullptr;
  const EvalResults* fallback = nullptr;
  for (const std::shared_ptr<EvalResults>& block : blocks) {
    const EvalResultValue* label = compiler_operands::singleEntry(*block);
    if (!label || !isCompileTime(label->varType)) {
      if (!fallback) fallback = block.get();
      continue;
    }
    result.returned = result.returned && block->returned;
    if (!chosen && label->value.toInt() == value) chosen = block.get();
  }
  if (!chosen) chosen = fallback;
  if (chosen) {
    appendRecords(result.code, chosen->code);
    // A returning case's code runs, so its plays and loads stay with it.
    compiler_operands::chainNodes(result.node, chosen->node);
    if (chosen->returned) {
      try {
        result.setConstResult(scope->getReturnValue());
      } catch (const ResourcesException&) {
        // A return outside any function: its own evaluation has reported that.
      }
      if (!checkingFunctionBody) {
        result.returned = true;
        return false;
      }
    }
  }
  if (checkingFunctionBody) result.returned = result.returned && fallback && fallback->returned;
  return true;
}

}  // namespace compiler_conditionals_detail

Compiler::ResultPtr Compiler::evalIf(const ExprPtr& node, const ScopePtr& scope) {
  using namespace compiler_conditionals_detail;
  auto result = std::make_shared<EvalResults>();
  const std::string end = m_context->newLabel("end");
  const ExprPtr conditionNode = child(node, 0);
  const ResultPtr condition = evaluate(conditionNode, scope->addChildScope("if-args"));
  if (!condition) {
    error(ErrorMessages::format(msg::kExpectsVarConstArgument, "if"));
    return result;
  }
  result->text = "if (" + condition->text + ")";
  const Element branching(m_context->newElementId(), Element::COND, result->text, scope->getName(), m_currentLine);
  // The statement's element stands for its condition.
  m_report->removeElement(condition->reportId);
  m_report->endElement(branching, false);
  m_report->addElement(branching);
  const Element join(m_context->newElementId(), Element::JOIN);
  const ScopePtr bodyScope = scope->addChildScope("if");
  bool neverFalse = false;
  bool neverTrue = false;
  const VarType type = typeOf(*condition);
  if (type == VAR_TYPE_VAR) {
    bodyScope->setScopeType(Resources::SCOPE_BRANCH);
    m_report->beginElement(branching, "true", false);
    appendRecords(result->code, condition->code);
    stamp(*result, branching.id);
    appendRecords(result->code, emitBranchIfFalse(*this, condition, end));
    result->code.push_back(m_asmCommands->label(m_context->newLabel("if")));
    const ResultPtr body = evaluate(child(node, 1), bodyScope->addChildScope("if-body"));
    result->node = condition->node;
    if (body) {
      appendRecords(result->code, body->code);
      compiler_operands::chainNodes(result->node, body->node);
    }
    result->code.push_back(labelOf(*m_asmCommands, end, join));
  } else if (isCompileTime(type)) {
    // The condition is computed however it turns out (a call's body among it).
    appendRecords(result->code, condition->code);
    stamp(*result, branching.id);
    result->node = condition->node;
    const bool isTrue = condition->values.front().value.toInt() != 0;
    if (isTrue) {
      if (const ResultPtr body = evaluate(child(node, 1), bodyScope)) takeBranch(*result, *body);
    }
    m_report->beginElement(branching, "true", !isTrue);
    neverFalse = isTrue;
    neverTrue = !isTrue;
  } else {
    error(ErrorMessages::format(msg::kExpectsVarConstArgument, "if"), lineOf(conditionNode));
  }
  m_report->beginElement(branching, "false", false);
  m_report->endElement(join, neverFalse);
  m_report->endElement(join, neverTrue);
  m_report->addElement(join);
  m_report->beginElement(join, "", false);
  return result;
}

Compiler::ResultPtr Compiler::evalIfElse(const ExprPtr& node, const ScopePtr& scope) {
  using namespace compiler_conditionals_detail;
  auto result = std::make_shared<EvalResults>();
  const ExprPtr conditionNode = child(node, 0);
  const ResultPtr condition = evaluate(conditionNode, scope->addChildScope("if-args"));
  if (!condition) {
    error(ErrorMessages::format(msg::kExpectsVarConstArgument, "if"));
    return result;
  }
  result->text = "if (" + condition->text + ")";
  const Element branching(m_context->newElementId(), Element::COND, result->text, scope->getName(), m_currentLine);
  m_report->endElement(branching, false);
  m_report->addElement(branching);
  const Element join(m_context->newElementId(), Element::JOIN);
  const VarType type = typeOf(*condition);
  if (type == VAR_TYPE_VAR) {
    m_report->beginElement(branching, "true", false);
    appendRecords(result->code, condition->code);
    const std::string ifLabel = m_context->newLabel("if");
    const std::string elseLabel = m_context->newLabel("else");
    const std::string end = m_context->newLabel("end");
    const AsmEntry branchRecord = m_asmCommands->branchNode();
    result->node = condition->node;
    compiler_operands::chainNodes(result->node, branchRecord.node);
    result->code.push_back(branchRecord);
    appendRecords(result->code, emitBranchIfFalse(*this, condition, elseLabel));
    stamp(*result, branching.id);

    const ScopePtr thenScope = scope->addChildScope("if-true");
    thenScope->setScopeType(Resources::SCOPE_BRANCH);
    const ResultPtr thenBody = evaluate(child(node, 1), thenScope->addChildScope("if-true-body"));
    m_report->beginElement(branching, "false", false);
    const ScopePtr elseScope = scope->addChildScope("if-false");
    elseScope->setScopeType(Resources::SCOPE_BRANCH);
    const ResultPtr elseBody = evaluate(child(node, 2), elseScope->addChildScope("if-false-body"));

    result->code.push_back(m_asmCommands->label(ifLabel));
    if (thenBody) appendRecords(result->code, thenBody->code);
    branchRecord.node->branchArms.push_back(thenBody ? thenBody->node : nullptr);
    // The jump over the else code belongs to the condition's line, not the body's last.
    m_asmCommands->line = conditionNode->line;
    result->code.push_back(m_asmCommands->branch(end));
    result->code.push_back(m_asmCommands->label(elseLabel));
    if (elseBody) appendRecords(result->code, elseBody->code);
    branchRecord.node->branchArms.push_back(elseBody ? elseBody->node : nullptr);
    result->code.push_back(labelOf(*m_asmCommands, end, join));
    if (thenBody && elseBody) result->returned = thenBody->returned && elseBody->returned;
    m_report->endElement(join, false);
    m_report->endElement(join, false);
  } else if (isCompileTime(type)) {
    appendRecords(result->code, condition->code);
    stamp(*result, branching.id);
    result->node = condition->node;
    const bool isTrue = condition->values.front().value.toInt() != 0;
    const ExprPtr takenNode = child(node, isTrue ? 1 : 2);
    const ExprPtr otherNode = child(node, isTrue ? 2 : 1);
    const char* takenName = isTrue ? "if-true" : "if-false";
    const char* otherName = isTrue ? "if-false" : "if-true";
    m_report->beginElement(branching, isTrue ? "false" : "true", true);
    ResultPtr other;
    {
      // Evaluated for its messages only: what it does to compile-time values must not last,
      // and the nodes it would write are not written.
      const ExcludedBranch excluded(otherNode, scope);
      const std::size_t usedNodeCount = m_usedNodes.size();
      other = evaluate(otherNode, scope->addChildScope(otherName));
      m_usedNodes.resize(usedNodeCount);
    }
    m_report->beginElement(branching, isTrue ? "true" : "false", false);
    const ResultPtr taken = evaluate(takenNode, scope->addChildScope(takenName));
    if (taken) takeBranch(*result, *taken);
    if (m_checkingFunctionBody) result->returned = taken && other && taken->returned && other->returned;
    m_report->endElement(join, false);
    m_report->endElement(join, true);
  } else {
    error(ErrorMessages::format(msg::kExpectsVarConstArgument, "if"), lineOf(conditionNode));
  }
  m_report->addElement(join);
  m_report->beginElement(join, "", false);
  return result;
}

Compiler::ResultPtr Compiler::evalSwitch(const ExprPtr& node, const ScopePtr& scope) {
  using namespace compiler_conditionals_detail;
  auto result = std::make_shared<EvalResults>();
  const ScopePtr switchScope = scope->addChildScope("switch");
  const ResultPtr condition = evaluate(child(node, 0), switchScope);
  if (!condition) {
    error(ErrorMessages::format(msg::kExpectsVarConstArgument, "switch"));
    return result;
  }
  result->text = "switch (" + condition->text + ")";
  const Element branching(m_context->newElementId(), Element::COND, result->text, scope->getName(), m_currentLine);
  const Element join(m_context->newElementId(), Element::JOIN);
  m_report->addElement(branching);
  m_report->endElement(branching, false);
  const VarType type = typeOf(*condition);
  if (type == VAR_TYPE_VAR) {
    if (!switchAtRunTime(*this, node, switchScope, condition, branching, join, *result)) return result;
  } else if (isCompileTime(type)) {
    if (!switchAtCompileTime(*this, node, switchScope, condition, branching, join, m_checkingFunctionBody, *result))
      return result;
  } else {
    error(ErrorMessages::format(msg::kExpectsVarConstArgument, "switch"));
  }
  m_report->beginElement(join, "", false);
  m_report->addElement(join);
  return result;
}

}  // namespace quelmar

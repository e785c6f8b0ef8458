#include "Compiler.h"
#include "CompilerOperands.h"

#include <memory>
#include <string>

#include "CompileContext.h"
#include "ErrorMessages.h"
#include "MessageIds.h"
#include "EvalResults.h"
#include "ProgramReport.h"
#include "Resources.h"

namespace quelmar {
namespace compiler_operator_detail {


/// Resumes the report however the operands' evaluation ends.
class ReportSuspension {
 public:
  explicit ReportSuspension(ProgramReport& report) : m_report(report) { m_report.suspend(); }
  ~ReportSuspension() { m_report.resume(); }
  ReportSuspension(const ReportSuspension&) = delete;
  ReportSuspension& operator=(const ReportSuspension&) = delete;

 private:
  ProgramReport& m_report;
};

/// The separator of a binary operator's text; empty for the increments, which join their
/// one operand and the symbol, and for the operators without handler.
std::string infix(OperatorType kind) {
  switch (kind) {
    case OP_INC:
    case OP_DEC:
    case OP_BITXOR:
    case OP_NONE: return std::string();
    default: break;
  }
  const std::string symbol = operatorTypeToString(kind);
  return symbol.empty() ? std::string() : " " + symbol + " ";
}

/// Whether the left operand of && or || decides the value while compiling, as the
/// handlers read it: known now, and false for && or true for ||.
bool leftDecides(Compiler& compiler, OperatorType kind, const Compiler::ResultPtr& left,
                 const Compiler::ScopePtr& scope) {
  if (kind != OP_AND && kind != OP_OR) return false;
  const VarType type = compiler_operands::typeOf(left);
  // Only these convert to a boolean without code.
  if (!compiler_operands::isCompileTime(type) && type != VAR_TYPE_STRING) return false;
  const Compiler::ResultPtr asBoolean = compiler.toBoolean(left, scope);
  return compiler_operands::isCompileTime(compiler_operands::typeOf(asBoolean)) &&
         asBoolean->values.front().value.toBool() == (kind == OP_OR);
}

/// The right operand of && or || when the left one decides the value. It does not run,
/// so it is evaluated without lasting effect, and runs is cleared. Only a number or text
/// on the left (no boolean) beside a var on the right leaves the value to the device,
/// which then computes the right operand after all: it is evaluated again, for real.
Compiler::ResultPtr evaluateDecidedRight(Compiler& compiler, const Expression::Ptr_t& rightNode,
                                         const Compiler::ResultPtr& left, const Compiler::ScopePtr& scope,
                                         bool& runs) {
  Compiler::ResultPtr right;
  {
    const compiler_operands::WithoutLastingEffect skipped(rightNode, scope, compiler.report());
    right = compiler.evaluate(rightNode, scope);
  }
  runs = false;
  const bool leftIsBoolean = compiler_operands::kindOf(compiler_operands::orEmpty(left)) == VALUE_TYPE_BOOL;
  if (!leftIsBoolean && compiler_operands::typeOf(right) == VAR_TYPE_VAR) {
    right = compiler.evaluate(rightNode, scope);
    runs = true;
  }
  return right;
}

}  // namespace compiler_operator_detail

Compiler::ResultPtr Compiler::evalOperator(const ExprPtr& node, const ScopePtr& scope) {
  using namespace compiler_operator_detail;
  auto result = std::make_shared<EvalResults>();
  if (!node) {
    error(ErrorMessages::format(msg::kEmptyOperationSomethingWentWrong));
    return result;
  }
  if (node->type != eOPERATOR) {
    error(ErrorMessages::format(msg::kNoValidOperationType), node->line);
    return result;
  }
  const ExprPtr leftNode = node->children.size() > 0 ? node->children[0] : ExprPtr();
  const ExprPtr rightNode = node->children.size() > 1 ? node->children[1] : ExprPtr();
  const OperatorType kind = node->operatorType;
  // An initialised declaration: the target declares the variable the value goes to.
  if (node->varType != VAR_TYPE_NONE && kind == OP_ASSIGN && leftNode) leftNode->varType = node->varType;

  ResultPtr left;
  ResultPtr right;
  bool rightRuns = true;
  {
    // Only the outermost operator of an expression becomes a report element.
    const ReportSuspension suspension(*m_report);
    // An absent side (that of x++ or ++x) is an operand without value, not a failure.
    left = leftNode ? evaluate(leftNode, scope) : std::make_shared<EvalResults>();
    if (!rightNode)
      right = std::make_shared<EvalResults>();
    else if (left && leftDecides(*this, kind, left, scope))
      right = evaluateDecidedRight(*this, rightNode, left, scope, rightRuns);
    else
      right = evaluate(rightNode, scope);
  }
  if (!left || !right) return result;
  try {
    result->setTypeResult(checkVarTypeConversion(compiler_operands::typeOf(*left), compiler_operands::typeOf(*right)));
  } catch (const VarTypeException& e) {
    error(e.what(), node->line);
    return result;
  }

  ResultPtr handled;
  switch (kind) {
    case OP_ADD: handled = evalAdd(left, right, scope); break;
    case OP_SUB: handled = evalSubtract(left, right, scope); break;
    case OP_MUL: handled = evalMultiply(left, right, scope); break;
    case OP_DIV: handled = evalDivide(left, right); break;
    case OP_MOD: handled = evalModulo(left, right); break;
    case OP_RSHIFT: handled = evalShift(left, right, scope, 1); break;
    case OP_LSHIFT: handled = evalShift(left, right, scope, 0); break;
    case OP_GT: handled = evalGreater(left, right, scope); break;
    case OP_LT: handled = evalLess(left, right, scope); break;
    case OP_LE: handled = evalNot(evalGreater(left, right, scope), scope); break;
    case OP_GE: handled = evalNot(evalLess(left, right, scope), scope); break;
    case OP_EQ: handled = evalEqual(left, right, scope); break;
    case OP_NE: handled = evalNot(evalEqual(left, right, scope), scope); break;
    case OP_INC: handled = evalIncrement(left, right, scope); break;
    case OP_DEC: handled = evalDecrement(left, right, scope); break;
    case OP_BITAND: handled = evalBitAnd(left, right, scope); break;
    case OP_BITOR: handled = evalBitOr(left, right, scope); break;
    case OP_BITXOR: error(ErrorMessages::format(msg::kXOROperationsNotSupported)); break;
    case OP_AND: handled = evalLogicalAnd(left, right, scope); break;
    case OP_OR: handled = evalLogicalOr(left, right, scope); break;
    case OP_ASSIGN: handled = evalAssign(left, right, node, scope); break;
    case OP_NONE: error(ErrorMessages::format(msg::kOperationWithoutOperatorSomethingWentWrong), node->line); break;
    default: break;
  }
  if (handled) result = handled;
  // The plays and loads of the operands (a call's body) come before the operator's own
  // node, in the order the operands run; one that does not run has none.
  std::shared_ptr<Node> chain;
  compiler_operands::chainNodes(chain, left->node);
  if (rightRuns) compiler_operands::chainNodes(chain, right->node);
  compiler_operands::chainNodes(chain, result->node);
  result->node = chain;
  if (kind == OP_INC || kind == OP_DEC) {
    result->text = left->text + right->text + operatorTypeToString(kind);
  } else if (!infix(kind).empty()) {
    result->text = left->text + infix(kind) + right->text;
  }

  const Element element(m_context->newElementId(), Element::INST, result->text, scope->getName(), node->line);
  for (AsmEntry& entry : result->code) entry.elementId = element.id;
  result->reportId = element.id;
  m_report->endElement(element, false);
  m_report->addElement(element);
  m_report->beginElement(element, "", false);
  return result;
}

}  // namespace quelmar

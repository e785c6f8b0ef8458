#include "Compiler.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "AsmCommands.h"
#include "CompileContext.h"
#include "CompilerOperands.h"
#include "ErrorMessages.h"
#include "MessageIds.h"
#include "EvalResults.h"
#include "ProgramReport.h"
#include "Resources.h"
#include "Wavetable.h"

namespace quelmar {
namespace compiler_unary_detail {

using compiler_operands::appendRecords;
using compiler_operands::isCompileTime;
using compiler_operands::singleEntry;
using compiler_operands::typeOf;

Expression::Ptr_t childOf(const Expression::Ptr_t& node, std::size_t index) {
  return node && index < node->children.size() ? node->children[index] : Expression::Ptr_t();
}

std::string textOf(const Compiler::ResultPtr& result) { return result ? result->text : std::string(); }

/// Gives every record and the result the element's id, closes the open link at the
/// element, adds it and opens the link that leaves it.
void attachElement(ProgramReport& report, EvalResults& result, const Element& element) {
  for (AsmEntry& entry : result.code) entry.elementId = element.id;
  result.reportId = element.id;
  report.endElement(element, false);
  report.addElement(element);
  report.beginElement(element, "", false);
}

/// One alternative of a conditional expression, evaluated in its own child scope. Only
/// the conditional expression as a whole is an element of the report.
Compiler::ResultPtr evalAlternative(Compiler& compiler, const Expression::Ptr_t& node, std::size_t index,
                                    const Compiler::ScopePtr& scope, const std::string& scopeName) {
  const Compiler::ResultPtr value = compiler.evaluate(childOf(node, index), scope->addChildScope(scopeName));
  if (value) compiler.report().removeElement(value->reportId);
  return value;
}

/// Loads one alternative of a run-time conditional expression into its register. False,
/// after message 189, for a value no register can hold.
bool loadAlternative(Compiler& compiler, EvalResults& result, const Compiler::ResultPtr& value, int32_t reg) {
  if (!value) return true;
  const VarType type = typeOf(*value);
  if (type != VAR_TYPE_VAR && !isCompileTime(type)) {
    compiler.error(ErrorMessages::format(msg::kCannotModifyVariableDependingVar, varTypeToString(type)));
    return false;
  }
  // What computes the value (a call's body among it) runs on this path only.
  appendRecords(result.code, value->code);
  const EvalResultValue& entry = value->values.front();
  // The register holds whole numbers only.
  appendRecords(result.code, type == VAR_TYPE_VAR
                                 ? compiler.asmCommands().addi(reg, entry.reg, 0.0)
                                 : compiler.asmCommands().addi(reg, 0, static_cast<double>(entry.value.toInt())));
  return true;
}

/// The condition is known only at run time: both alternatives are compiled and the
/// condition picks which one loads the result register. False after message 189.
bool chooseAtRunTime(Compiler& compiler, EvalResults& result, const Expression::Ptr_t& node,
                     const Compiler::ScopePtr& scope, const Compiler::ResultPtr& condition) {
  AsmCommands& asmCommands = compiler.asmCommands();
  const std::string elseLabel = compiler.context().newLabel("else");
  const std::string endLabel = compiler.context().newLabel("end");
  appendRecords(result.code, condition->code);
  const AsmEntry branchNode = asmCommands.branchNode();
  result.node = condition->node;
  compiler_operands::chainNodes(result.node, branchNode.node);
  result.code.push_back(branchNode);
  appendRecords(result.code, emitBranchIfFalse(compiler, condition, elseLabel));
  const Compiler::ResultPtr whenTrue = evalAlternative(compiler, node, 1, scope, "if");
  const Compiler::ResultPtr whenFalse = evalAlternative(compiler, node, 2, scope, "else");
  branchNode.node->branchArms.push_back(whenTrue ? whenTrue->node : nullptr);
  branchNode.node->branchArms.push_back(whenFalse ? whenFalse->node : nullptr);
  const int32_t reg = compiler.context().newRegister();
  result.setRegisterResult(VAR_TYPE_VAR, reg);
  if (!loadAlternative(compiler, result, whenTrue, reg)) return false;
  result.code.push_back(asmCommands.branch(endLabel));
  result.code.push_back(asmCommands.label(elseLabel));
  if (!loadAlternative(compiler, result, whenFalse, reg)) return false;
  result.code.push_back(asmCommands.label(endLabel));
  result.text = "(" + condition->text + ") ? " + textOf(whenTrue) + " : " + textOf(whenFalse);
  return true;
}

/// The result of a compile-time conditional expression is the chosen alternative's value;
/// what computes it (a call's body among it) is the code that runs.
void takeChosen(Compiler& compiler, EvalResults& result, const EvalResults& chosen) {
  appendRecords(result.code, chosen.code);
  compiler_operands::chainNodes(result.node, chosen.node);
  if (const EvalResultValue* entry = singleEntry(chosen)) {
    if (entry->varType == VAR_TYPE_VAR) {
      // A register of its own, so that a later change of the chosen variable does not
      // reach the expression's value.
      const int32_t reg = compiler.context().newRegister();
      result.setRegisterResult(VAR_TYPE_VAR, reg);
      appendRecords(result.code, compiler.asmCommands().addi(reg, entry->reg, 0.0));
      return;
    }
    result.setResult(EvalResultValue(entry->varType, entry->valueType, entry->value, -1));
  } else if (chosen.values.empty()) {
    result.setResult(EvalResultValue(VAR_TYPE_NONE, VALUE_TYPE_NONE, Value(), -1));
  } else {
    result.setResult(EvalResultValue(VAR_TYPE_NONE, VALUE_TYPE_NONE, chosen.values.back().value, -1));
  }
}

/// The condition is known while compiling. The value not chosen is evaluated first, for
/// its messages only: it leaves no records, no report element and no change of a
/// compile-time variable. The condition's own records (a call's body) run.
void chooseAtCompileTime(Compiler& compiler, EvalResults& result, const Expression::Ptr_t& node,
                         const Compiler::ScopePtr& scope, const Compiler::ResultPtr& condition) {
  appendRecords(result.code, condition->code);
  result.node = condition->node;
  const bool takeTrue = condition->values.front().value.toInt() != 0;
  Compiler::ResultPtr whenTrue;
  Compiler::ResultPtr whenFalse;
  {
    const compiler_operands::WithoutLastingEffect notChosen(childOf(node, takeTrue ? 2 : 1), scope,
                                                           compiler.report());
    if (takeTrue)
      whenFalse = evalAlternative(compiler, node, 2, scope, "else");
    else
      whenTrue = evalAlternative(compiler, node, 1, scope, "if");
  }
  if (takeTrue)
    whenTrue = evalAlternative(compiler, node, 1, scope, "if");
  else
    whenFalse = evalAlternative(compiler, node, 2, scope, "else");
  const Compiler::ResultPtr& chosen = takeTrue ? whenTrue : whenFalse;
  if (!chosen) return;
  takeChosen(compiler, result, *chosen);
  result.text = "(" + condition->text + ") ? " + textOf(whenTrue) + " : " + textOf(whenFalse);
}

/// Checks the returned value against the function's return type and makes it the
/// function's result: the return register loaded for a var function, the return value
/// stored for the others. False after the message that says why not.
bool storeReturnValue(Compiler& compiler, EvalResults& result, const EvalResults& value, VarType returnType,
                      const Compiler::ScopePtr& scope) {
  const VarType type = typeOf(value);
  const EvalResultValue* entry = singleEntry(value);
  const auto keep = [&](const EvalResultValue& kept) {
    result.setResult(kept);
    scope->setReturnValue(kept.value);
    return true;
  };
  switch (returnType) {
    case VAR_TYPE_VAR: {
      if (type != VAR_TYPE_VAR && !isCompileTime(type)) break;
      const int32_t reg = scope->getReturnRegister();
      appendRecords(result.code, type == VAR_TYPE_VAR ? compiler.asmCommands().addi(reg, entry->reg, 0.0)
                                                      : compiler.asmCommands().addi(reg, 0, entry->value));
      return true;
    }
    case VAR_TYPE_CONST:
    case VAR_TYPE_CVAR:
      if (!isCompileTime(type)) break;
      return keep(EvalResultValue(VAR_TYPE_CONST, VALUE_TYPE_NONE, entry->value, -1));
    case VAR_TYPE_STRING:
      if (type != VAR_TYPE_STRING) break;
      return keep(EvalResultValue(VAR_TYPE_CONST, VALUE_TYPE_NONE, entry->value, -1));
    case VAR_TYPE_WAVE:
      if (type == VAR_TYPE_WAVE) return keep(EvalResultValue(VAR_TYPE_CONST, VALUE_TYPE_NONE, entry->value, -1));
      // A placeholder of generate names no waveform yet.
      if (type != VAR_TYPE_STRING || entry->valueType == VALUE_TYPE_ARG) break;
      if (!compiler.wavetable().contains(entry->value.toString())) {
        compiler.error(ErrorMessages::format(msg::kNoWaveformNameFound, entry->value.toString()));
        return false;
      }
      return keep(EvalResultValue(VAR_TYPE_WAVE, entry->valueType, entry->value, -1));
    default:
      compiler.error(ErrorMessages::format(msg::kExpectedNoReturnValueButValue, varTypeToString(type)));
      return false;
  }
  compiler.error(ErrorMessages::format(msg::kExpectedReturnValueTypeGiven, varTypeToString(returnType), varTypeToString(type)));
  return false;
}

/// What a unary operator makes of its operand's one entry: the changed operand (or the
/// result that replaces it), or nullptr for an entry of a type it does not take.
using UnaryRule = Compiler::ResultPtr (*)(Compiler&, const Compiler::ResultPtr&, const EvalResultValue&);

/// The frame the unary operators share: the operand evaluated and checked to be a value,
/// then changed in place by the operator's rule; message names the wrong kind of operand.
Compiler::ResultPtr evalUnary(Compiler& compiler, const Expression::Ptr_t& node, const Compiler::ScopePtr& scope,
                              int message, UnaryRule rule) {
  const Compiler::ResultPtr operand = compiler.evaluate(childOf(node, 0), scope);
  if (!operand) {
    compiler.error(ErrorMessages::format(message, valueTypeToString(VALUE_TYPE_NONE)));
    return std::make_shared<EvalResults>();
  }
  if (operand->values.size() != 1) {
    compiler.error(ErrorMessages::format(message, varTypeToString(VAR_TYPE_NONE)));
    return operand;
  }
  // A copy: the rule replaces the operand's values.
  const EvalResultValue entry = operand->values.front();
  const Compiler::ResultPtr changed = rule(compiler, operand, entry);
  if (!changed) {
    compiler.error(ErrorMessages::format(message, varTypeToString(entry.varType)));
    return operand;
  }
  if (changed != operand) {
    std::shared_ptr<Node> chain = operand->node;
    compiler_operands::chainNodes(chain, changed->node);
    changed->node = chain;
  }
  return changed;
}

Compiler::ResultPtr negate(Compiler& compiler, const Compiler::ResultPtr& operand, const EvalResultValue& entry) {
  switch (entry.varType) {
    case VAR_TYPE_VAR: {
      const int32_t reg = compiler.context().newRegister();
      operand->code.push_back(compiler.asmCommands().setZero(reg));
      operand->code.push_back(compiler.asmCommands().subr(reg, entry.reg));
      operand->setRegisterResult(VAR_TYPE_VAR, reg);
      return operand;
    }
    case VAR_TYPE_CONST:
    case VAR_TYPE_CVAR: operand->setConstResult(-entry.value.toDouble()); return operand;
    case VAR_TYPE_WAVE: {
      const Compiler::ResultPtr scaled = compiler.scaleWaveByInt(-1, operand);
      scaled->text = operand->text;
      return scaled;
    }
    default: return nullptr;
  }
}

Compiler::ResultPtr invert(Compiler& compiler, const Compiler::ResultPtr& operand, const EvalResultValue& entry) {
  if (entry.varType == VAR_TYPE_VAR) {
    // -1 - x is the complement of x in two's complement.
    const int32_t reg = compiler.context().newRegister();
    appendRecords(operand->code, compiler.asmCommands().addi(reg, 0, -1.0));
    operand->code.push_back(compiler.asmCommands().subr(reg, entry.reg));
    operand->setRegisterResult(VAR_TYPE_VAR, reg);
    return operand;
  }
  if (!isCompileTime(entry.varType)) return nullptr;
  const double number = entry.value.toDouble();
  const auto word = static_cast<uint32_t>(compiler.asmCommands().toImmediate(number));
  // The word drops the fraction; the conversion itself warns only outside the range.
  if (std::isfinite(number) && std::floor(number) != number) compiler.warning(ErrorMessages::format(msg::kUndefinedValueOutRange));
  operand->setConstResult(Value(static_cast<uint32_t>(~word)));
  return operand;
}

Compiler::ResultPtr logicalNot(Compiler& compiler, const Compiler::ResultPtr& operand, const EvalResultValue& entry) {
  AsmCommands& asmCommands = compiler.asmCommands();
  switch (entry.varType) {
    case VAR_TYPE_VAR: {
      const int32_t reg = compiler.context().newRegister();
      const std::string zeroLabel = compiler.context().newLabel("nzero");
      const std::string endLabel = compiler.context().newLabel("end");
      operand->code.push_back(asmCommands.setZero(reg));
      operand->code.push_back(asmCommands.brz(entry.reg, zeroLabel));
      operand->code.push_back(asmCommands.branch(endLabel));
      operand->code.push_back(asmCommands.label(zeroLabel));
      operand->code.push_back(asmCommands.setOne(reg));
      operand->code.push_back(asmCommands.label(endLabel));
      operand->setRegisterResult(VAR_TYPE_VAR, reg);
      return operand;
    }
    case VAR_TYPE_CONST:
    case VAR_TYPE_CVAR: operand->setConstResult(Value(int32_t{entry.value.toInt() != 0 ? 0 : 1})); return operand;
    case VAR_TYPE_STRING:
    case VAR_TYPE_WAVE:
      // A text is true when it is not empty (as && and || read it), so its negation is
      // true only for the empty text.
      operand->setConstResult(Value(int32_t{entry.value.toString().empty() ? 1 : 0}));
      return operand;
    default: return nullptr;
  }
}

}  // namespace compiler_unary_detail

Compiler::ResultPtr Compiler::evalCondExpr(const ExprPtr& node, const ScopePtr& scope) {
  using namespace compiler_unary_detail;
  auto result = std::make_shared<EvalResults>();
  const ResultPtr condition = evaluate(childOf(node, 0), scope);
  if (!condition) {
    error(ErrorMessages::format(msg::kConditionalExpressionExpectsVarCvarConst));
    return result;
  }
  m_report->removeElement(condition->reportId);
  const VarType type = typeOf(*condition);
  if (type == VAR_TYPE_VAR) {
    if (!chooseAtRunTime(*this, *result, node, scope, condition)) return std::make_shared<EvalResults>();
  } else if (isCompileTime(type)) {
    chooseAtCompileTime(*this, *result, node, scope, condition);
  } else {
    error(ErrorMessages::format(msg::kConditionalExpressionExpectsVarCvarConst));
  }
  attachElement(*m_report, *result, Element(m_context->newElementId(), Element::INST, result->text, scope->getName(), m_currentLine));
  return result;
}

Compiler::ResultPtr Compiler::evalReturn(const ExprPtr& node, const ScopePtr& scope) {
  using namespace compiler_unary_detail;
  auto result = std::make_shared<EvalResults>();
  const ExprPtr valueNode = childOf(node, 0);
  if (!valueNode) {
    // Outside a function this throws, which ends the compilation.
    const VarType returnType = scope->getReturnType();
    if (returnType != VAR_TYPE_VOID) {
      error(ErrorMessages::format(msg::kExpectedReturnValueTypeButNo, varTypeToString(returnType)));
      return std::make_shared<EvalResults>();
    }
    result->text = "return";
  } else {
    const ResultPtr value = evaluate(valueNode, scope);
    if (!value) {
      error(ErrorMessages::format(msg::kInvalidReturnArgument));
      return result;
    }
    appendRecords(result->code, value->code);
    result->node = value->node;
    result->text = "return " + value->text;
    m_report->removeElement(value->reportId);
    if (!storeReturnValue(*this, *result, *value, scope->getReturnType(), scope))
      return std::make_shared<EvalResults>();
  }
  if (!m_returnLabels.empty()) result->code.push_back(m_asmCommands->branch(m_returnLabels.back()));
  result->returned = true;
  attachElement(*m_report, *result, Element(m_context->newElementId(), Element::INST, result->text, scope->getName(), node->line));
  return result;
}

Compiler::ResultPtr Compiler::evalNegate(const ExprPtr& node, const ScopePtr& scope) {
  return compiler_unary_detail::evalUnary(*this, node, scope, 103, compiler_unary_detail::negate);
}

Compiler::ResultPtr Compiler::evalPlus(const ExprPtr& node, const ScopePtr& scope) {
  return evaluate(compiler_unary_detail::childOf(node, 0), scope);
}

Compiler::ResultPtr Compiler::evalInvert(const ExprPtr& node, const ScopePtr& scope) {
  return compiler_unary_detail::evalUnary(*this, node, scope, 98, compiler_unary_detail::invert);
}

Compiler::ResultPtr Compiler::evalNot(const ExprPtr& node, const ScopePtr& scope) {
  return compiler_unary_detail::evalUnary(*this, node, scope, 110, compiler_unary_detail::logicalNot);
}

}  // namespace quelmar

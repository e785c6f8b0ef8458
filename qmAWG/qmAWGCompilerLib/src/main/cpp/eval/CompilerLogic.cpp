#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "AsmCommands.h"
#include "CompileContext.h"
#include "Compiler.h"
#include "CompilerOperands.h"
#include "ErrorMessages.h"
#include "MessageIds.h"
#include "EvalResults.h"
#include "Resources.h"

namespace quelmar {
namespace compiler_logic_detail {

using compiler_operands::isCompileTime;
using compiler_operands::kindOf;
using compiler_operands::orEmpty;
using compiler_operands::typeOf;

bool isBool(const EvalResults& operand) { return kindOf(operand) == VALUE_TYPE_BOOL; }

void append(std::vector<AsmEntry>& to, const std::vector<AsmEntry>& from) { compiler_operands::appendRecords(to, from); }

/// What tells & from |: the instruction builders, the word operation and the message.
struct BitwiseOp {
  bool isAnd;
  /// The value of a boolean constant that decides the result alone.
  bool absorbing() const { return !isAnd; }
  uint32_t fold(uint32_t a, uint32_t b) const { return isAnd ? (a & b) : (a | b); }
  int typeMessage() const { return isAnd ? 121 : 122; }
  std::vector<AsmEntry> withConstant(AsmCommands& asmCommands, int32_t d, int32_t s, const Value& k) const {
    return isAnd ? asmCommands.andi(d, s, k) : asmCommands.ori(d, s, k);
  }
  AsmEntry withRegister(AsmCommands& asmCommands, int32_t d, int32_t s) const {
    return isAnd ? asmCommands.andr(d, s) : asmCommands.orr(d, s);
  }
};

/// A var combined with a compile-time operand that is no boolean: the word operation
/// with the constant into a fresh register.
void combineWithConstant(Compiler& compiler, EvalResults& result, const EvalResults& variable,
                         const EvalResults& constant, const BitwiseOp& op) {
  const int32_t r = compiler.context().newRegister();
  result.setValueRegisterResult(VAR_TYPE_VAR, combineValueTypes(kindOf(variable), kindOf(constant)), Value(), r);
  append(result.code,
         op.withConstant(compiler.asmCommands(), r, variable.values.front().reg, constant.values.front().value));
}

/// A var combined with a boolean constant: the constant alone when it decides the result,
/// else the var as a boolean. Either way the var has been computed.
void combineWithBoolean(Compiler& compiler, EvalResults& result, const Compiler::ResultPtr& variable,
                        const EvalResults& constant, const Compiler::ScopePtr& scope, const BitwiseOp& op) {
  const EvalResultValue& entry = constant.values.front();
  if (entry.value.toBool() == op.absorbing()) {
    result.setValueResult(entry.varType, VALUE_TYPE_BOOL, entry.value);
    return;
  }
  const Compiler::ResultPtr converted = compiler.toBoolean(variable, scope);
  // The conversion repeats the var's own records in front of its own; those are in the
  // result already.
  if (converted != variable) {
    const auto ownRecords = static_cast<std::ptrdiff_t>(variable->code.size());
    result.code.insert(result.code.end(), converted->code.begin() + ownRecords, converted->code.end());
  }
  result.setValueRegisterResult(VAR_TYPE_VAR, combineValueTypes(kindOf(*converted), entry.valueType), Value(),
                                converted->values.front().reg);
}

/// & and | evaluate both operands, so the records of both come first in every case, a
/// constant's included (a call of a function returning a constant runs its body).
Compiler::ResultPtr evalBitwise(Compiler& compiler, const Compiler::ResultPtr& left, const Compiler::ResultPtr& right,
                                const Compiler::ScopePtr& scope, const BitwiseOp& op) {
  auto result = std::make_shared<EvalResults>();
  const EvalResults& l = orEmpty(left);
  const EvalResults& r = orEmpty(right);
  const VarType lt = typeOf(l);
  const VarType rt = typeOf(r);
  const bool typed = (lt == VAR_TYPE_VAR || isCompileTime(lt)) && (rt == VAR_TYPE_VAR || isCompileTime(rt));
  if (!typed) {
    compiler.error(ErrorMessages::format(op.typeMessage(), varTypeToString(lt), varTypeToString(rt)));
    return result;
  }
  append(result->code, l.code);
  append(result->code, r.code);
  if (lt == VAR_TYPE_VAR && isCompileTime(rt)) {
    if (isBool(r))
      combineWithBoolean(compiler, *result, left, r, scope, op);
    else
      combineWithConstant(compiler, *result, l, r, op);
  } else if (isCompileTime(lt) && rt == VAR_TYPE_VAR) {
    if (isBool(l))
      combineWithBoolean(compiler, *result, right, l, scope, op);
    else
      combineWithConstant(compiler, *result, r, l, op);
  } else if (lt == VAR_TYPE_VAR && rt == VAR_TYPE_VAR) {
    const int32_t d = compiler.context().newRegister();
    result->setValueRegisterResult(VAR_TYPE_VAR, combineValueTypes(kindOf(l), kindOf(r)), Value(), d);
    append(result->code, compiler.asmCommands().addi(d, l.values.front().reg, 0.0));
    result->code.push_back(op.withRegister(compiler.asmCommands(), d, r.values.front().reg));
  } else {
    // Both as the words the device would hold: rounded down, out of range flagged.
    const auto a = static_cast<uint32_t>(compiler.asmCommands().toImmediate(l.values.front().value.toDouble()));
    const auto b = static_cast<uint32_t>(compiler.asmCommands().toImmediate(r.values.front().value.toDouble()));
    result->setValueResult(checkVarTypeConversion(lt, rt), combineValueTypes(kindOf(l), kindOf(r)),
                           Value(op.fold(a, b)));
  }
  return result;
}

/// && and || on the operands as booleans. A value known while compiling keeps the records
/// of the operands the language evaluates, not their conversions (which compute nothing
/// that is used): the left one always, the right one unless the left one decides the
/// value on its own.
Compiler::ResultPtr evalLogical(Compiler& compiler, const Compiler::ResultPtr& left, const Compiler::ResultPtr& right,
                                const Compiler::ScopePtr& scope, const BitwiseOp& op) {
  const Compiler::ResultPtr a = compiler.toBoolean(left, scope);
  const Compiler::ResultPtr b = compiler.toBoolean(right, scope);
  const Compiler::ResultPtr result = evalBitwise(compiler, a, b, scope, op);
  if (!isCompileTime(typeOf(*result))) return result;
  result->code = orEmpty(left).code;
  const bool leftDecides = isCompileTime(typeOf(*a)) && a->values.front().value.toBool() == op.absorbing();
  if (!leftDecides) append(result->code, orEmpty(right).code);
  return result;
}

}  // namespace compiler_logic_detail

Compiler::ResultPtr Compiler::evalBitAnd(const ResultPtr& left, const ResultPtr& right, const ScopePtr& scope) {
  return compiler_logic_detail::evalBitwise(*this, left, right, scope, compiler_logic_detail::BitwiseOp{true});
}

Compiler::ResultPtr Compiler::evalBitOr(const ResultPtr& left, const ResultPtr& right, const ScopePtr& scope) {
  return compiler_logic_detail::evalBitwise(*this, left, right, scope, compiler_logic_detail::BitwiseOp{false});
}

// Both operands are evaluated already: && and || combine their booleans. The left
// operand is converted first, so its registers and labels come first.
Compiler::ResultPtr Compiler::evalLogicalAnd(const ResultPtr& left, const ResultPtr& right, const ScopePtr& scope) {
  return compiler_logic_detail::evalLogical(*this, left, right, scope, compiler_logic_detail::BitwiseOp{true});
}

Compiler::ResultPtr Compiler::evalLogicalOr(const ResultPtr& left, const ResultPtr& right, const ScopePtr& scope) {
  return compiler_logic_detail::evalLogical(*this, left, right, scope, compiler_logic_detail::BitwiseOp{false});
}

Compiler::ResultPtr Compiler::toBoolean(ResultPtr operand, const ScopePtr& scope) {
  using namespace compiler_logic_detail;
  (void)scope;  // labels come from the compilation's one counter
  if (!operand) return std::make_shared<EvalResults>();
  if (isBool(*operand)) return operand;
  auto converted = std::make_shared<EvalResults>();
  converted->code = operand->code;
  const VarType type = typeOf(*operand);
  if (type == VAR_TYPE_VAR) {
    const int32_t r = m_context->newRegister();
    const std::string label = m_context->newLabel("bool");
    converted->code.push_back(asmCommands().setZero(r));
    converted->code.push_back(asmCommands().brz(operand->values.front().reg, label));
    converted->code.push_back(asmCommands().setOne(r));
    converted->code.push_back(asmCommands().label(label));
    converted->setValueRegisterResult(VAR_TYPE_VAR, VALUE_TYPE_BOOL, Value(), r);
  } else if (isCompileTime(type)) {
    const bool set = operand->values.front().value.toInt() != 0;
    converted->setValueResult(type, Value(int32_t{set ? 1 : 0}));
  } else if (type == VAR_TYPE_STRING) {
    const bool set = !operand->values.front().value.toString().empty();
    converted->setValueResult(VAR_TYPE_CONST, Value(int32_t{set ? 1 : 0}));
  } else {
    error(ErrorMessages::format(msg::kCannotInterpretBooleanExpression, varTypeToString(type)));
  }
  return converted;
}

}  // namespace quelmar

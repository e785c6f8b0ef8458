#include <cmath>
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
namespace compiler_compare_detail {

using compiler_operands::isCompileTime;
using compiler_operands::kindOf;
using compiler_operands::orEmpty;
using compiler_operands::typeOf;

/// The number a compile-time operand stands for.
double numberOf(const EvalResults& operand) { return operand.values.front().value.toDouble(); }

int32_t registerOf(const EvalResults& operand) { return operand.values.front().reg; }

void append(std::vector<AsmEntry>& to, const std::vector<AsmEntry>& from) { compiler_operands::appendRecords(to, from); }

void append(std::vector<AsmEntry>& to, AsmEntry entry) { to.push_back(std::move(entry)); }

void reportTypes(Compiler& compiler, int number, VarType left, VarType right) {
  compiler.error(ErrorMessages::format(number, varTypeToString(left), varTypeToString(right)));
}

/// value shifted by count bits on 32 bits: left fills with zeros, right with copies of the
/// sign; a negative count turns the direction round and only the count's magnitude modulo
/// 32 counts.
int32_t shiftWord(int32_t value, int32_t count, bool left) {
  const uint32_t magnitude = count < 0 ? 0u - static_cast<uint32_t>(count) : static_cast<uint32_t>(count);
  const unsigned n = magnitude % 32u;
  if (count < 0) left = !left;
  const uint32_t bits = static_cast<uint32_t>(value);
  if (n == 0) return value;
  if (left) return static_cast<int32_t>(bits << n);
  uint32_t shifted = bits >> n;
  if (value < 0) shifted |= ~(~0u >> n);
  return static_cast<int32_t>(shifted);
}

/// The run-time loop that shifts d by the count in register c one bit per pass: forward for
/// a positive count, backward for a negative one, by the count's magnitude modulo 32.
void appendRegisterCountShift(Compiler& compiler, std::vector<AsmEntry>& code, int32_t d, int32_t s, int32_t c,
                              bool left) {
  AsmCommands& asmCommands = compiler.asmCommands();
  append(code, asmCommands.addi(d, s, 0.0));
  const std::string shiftLabel = compiler.context().newLabel("shift");
  const std::string endLabel = compiler.context().newLabel("end");
  append(code, asmCommands.brgz(c, shiftLabel));
  append(code, asmCommands.brz(c, endLabel));
  const int32_t t = compiler.context().newRegister();
  append(code, asmCommands.setZero(t));
  append(code, asmCommands.subr(t, c));
  append(code, asmCommands.andi(t, t, 31.0));
  const std::string backwardLabel = compiler.context().newLabel("iloop");
  append(code, asmCommands.label(backwardLabel));
  append(code, left ? asmCommands.ssr(d) : asmCommands.ssl(d));
  append(code, asmCommands.addi(t, t, -1.0));
  append(code, asmCommands.brgz(t, backwardLabel));
  append(code, asmCommands.brz(0, endLabel));
  append(code, asmCommands.label(shiftLabel));
  append(code, asmCommands.andi(t, c, 31.0));
  const std::string forwardLabel = compiler.context().newLabel("loop");
  append(code, asmCommands.label(forwardLabel));
  append(code, left ? asmCommands.ssl(d) : asmCommands.ssr(d));
  append(code, asmCommands.addi(t, t, -1.0));
  append(code, asmCommands.brgz(t, forwardLabel));
  append(code, asmCommands.label(endLabel));
}

/// Which way the tail reads the difference register p.
enum class Tail { TrueWhenPositive, FalseWhenPositive, TrueWhenZero };

/// Leaves 1 or 0 in a fresh register o, decided by p, and makes o the result.
void appendTail(Compiler& compiler, EvalResults& result, int32_t p, Tail tail) {
  AsmCommands& asmCommands = compiler.asmCommands();
  const std::string label = compiler.context().newLabel(tail == Tail::FalseWhenPositive ? "false" : "true");
  const int32_t o = compiler.context().newRegister();
  const bool trueFirst = tail != Tail::FalseWhenPositive;
  append(result.code, trueFirst ? asmCommands.setOne(o) : asmCommands.setZero(o));
  append(result.code, tail == Tail::TrueWhenZero ? asmCommands.brz(p, label) : asmCommands.brgz(p, label));
  append(result.code, trueFirst ? asmCommands.setZero(o) : asmCommands.setOne(o));
  append(result.code, asmCommands.label(label));
  result.setValueRegisterResult(VAR_TYPE_VAR, VALUE_TYPE_BOOL, Value(), o);
}

/// x > c holds for an integer x exactly when x > floor(c); the builder rounds the constant
/// it is given down, so the bound is rounded before it is negated (-c itself would round to
/// -ceil(c) and make x > 0.5 false for x = 1).
double negatedLowerBound(double c) { return -std::floor(c); }

/// A > or < with at least one var operand: the records that leave in p a number greater
/// than zero exactly when the comparison holds (or exactly when it fails), and the tail.
/// False when the operand types fit no case.
bool appendRelational(Compiler& compiler, EvalResults& result, const EvalResults& l, const EvalResults& r,
                      bool greater) {
  AsmCommands& asmCommands = compiler.asmCommands();
  const VarType lt = typeOf(l);
  const VarType rt = typeOf(r);
  if (lt == VAR_TYPE_VAR && rt == VAR_TYPE_VAR) {
    // x > y as x - y > 0, x < y as y - x > 0.
    const EvalResults& minuend = greater ? l : r;
    const EvalResults& subtrahend = greater ? r : l;
    const int32_t p = compiler.context().newRegister();
    append(result.code, asmCommands.addi(p, registerOf(minuend), 0.0));
    append(result.code, asmCommands.subr(p, registerOf(subtrahend)));
    appendTail(compiler, result, p, Tail::TrueWhenPositive);
    return true;
  }
  const bool varLeft = lt == VAR_TYPE_VAR && isCompileTime(rt);
  const bool varRight = isCompileTime(lt) && rt == VAR_TYPE_VAR;
  if (!varLeft && !varRight) return false;
  const EvalResults& variable = varLeft ? l : r;
  const double c = numberOf(varLeft ? r : l);
  // x > c and c < x: x - floor(c) > 0. x < c and c > x: not (x - c + 1 > 0), the builder's
  // rounding down making that x - ceil(c) + 1.
  const bool variableAbove = varLeft == greater;
  const int32_t p = compiler.context().newRegister();
  append(result.code, asmCommands.addi(p, registerOf(variable), variableAbove ? negatedLowerBound(c) : -(c - 1.0)));
  appendTail(compiler, result, p, variableAbove ? Tail::TrueWhenPositive : Tail::FalseWhenPositive);
  return true;
}

Compiler::ResultPtr evalRelational(Compiler& compiler, const Compiler::ResultPtr& left,
                                   const Compiler::ResultPtr& right, bool greater) {
  auto result = std::make_shared<EvalResults>();
  const EvalResults& l = orEmpty(left);
  const EvalResults& r = orEmpty(right);
  append(result->code, l.code);
  append(result->code, r.code);
  const VarType lt = typeOf(l);
  const VarType rt = typeOf(r);
  if (isCompileTime(lt) && isCompileTime(rt)) {
    const double a = numberOf(l);
    const double b = numberOf(r);
    const bool holds = greater ? a > b : a < b;
    // > keeps the left operand's type, < combines both.
    const VarType type = greater ? checkVarTypeConversion(lt, lt) : checkVarTypeConversion(lt, rt);
    result->setValueResult(type, VALUE_TYPE_BOOL, Value(int32_t{holds ? 1 : 0}));
    return result;
  }
  if (!appendRelational(compiler, *result, l, r, greater)) reportTypes(compiler, 124, lt, rt);
  return result;
}

bool isNumeric(Value::Tag tag) {
  return tag == Value::INT || tag == Value::UINT || tag == Value::BOOL || tag == Value::DOUBLE;
}

/// Compile-time equality: numbers compare as numbers whatever their tags, so a folded
/// comparison (INT 1) equals the literal 1 (DOUBLE 1.0); anything else by the Value's own ==.
bool foldedEqual(const Value& a, const Value& b) {
  if (isNumeric(a.tag()) && isNumeric(b.tag())) return a.toDouble() == b.toDouble();
  return a == b;
}

/// Constants above the signed range, up to the largest unsigned word: their negation is no
/// immediate, so they are loaded as they are and subtracted.
bool isLargeUnsigned(double c) { return c > 2147483647.0 && c <= 4294967295.0; }

/// An integer register never equals a constant with a fraction; rounding it into an
/// immediate would make x == 2.5 hold for x = 3.
bool hasFraction(double c) { return std::isfinite(c) && c != std::floor(c); }

/// The records that leave 0 in a fresh register p exactly when the register of variable
/// equals c; returns p.
int32_t appendDifferenceFromConstant(Compiler& compiler, std::vector<AsmEntry>& code, int32_t variable, double c) {
  AsmCommands& asmCommands = compiler.asmCommands();
  const int32_t p = compiler.context().newRegister();
  if (isLargeUnsigned(c)) {
    const int32_t q = compiler.context().newRegister();
    append(code, asmCommands.addi(p, variable, 0.0));
    append(code, asmCommands.addi(q, 0, c));
    append(code, asmCommands.subr(p, q));
  } else if (hasFraction(c)) {
    append(code, asmCommands.addi(p, 0, 1.0));
  } else {
    append(code, asmCommands.addi(p, variable, -c));
  }
  return p;
}

}  // namespace compiler_compare_detail

Compiler::ResultPtr Compiler::evalShift(const ResultPtr& left, const ResultPtr& right, const ScopePtr& scope,
                                        int32_t direction) {
  using namespace compiler_compare_detail;
  (void)scope;  // labels come from the compilation's one counter
  auto result = std::make_shared<EvalResults>();
  const EvalResults& l = orEmpty(left);
  const EvalResults& r = orEmpty(right);
  const VarType lt = typeOf(l);
  const VarType rt = typeOf(r);
  const bool shiftLeft = direction == 0;
  if (isCompileTime(lt) && isCompileTime(rt)) {
    // What computed the operands (a call's body) runs even though the shift folds.
    append(result->code, l.code);
    append(result->code, r.code);
    const int32_t a = asmCommands().toImmediate(numberOf(l));
    const int32_t b = asmCommands().toImmediate(numberOf(r));
    result->setValueResult(checkVarTypeConversion(lt, rt), combineValueTypes(kindOf(l), kindOf(r)),
                           Value(shiftWord(a, b, shiftLeft)));
    return result;
  }
  if (lt != VAR_TYPE_VAR && rt != VAR_TYPE_VAR) {
    reportTypes(*this, 175, lt, rt);
    return result;
  }
  append(result->code, l.code);
  append(result->code, r.code);
  const int32_t d = m_context->newRegister();
  result->setValueRegisterResult(VAR_TYPE_VAR, combineValueTypes(kindOf(l), kindOf(r)), Value(), d);
  const bool byConstant = lt == VAR_TYPE_VAR && isCompileTime(rt);
  const bool byRegister = (lt == VAR_TYPE_VAR || isCompileTime(lt)) && rt == VAR_TYPE_VAR;
  if (!byConstant && !byRegister) {
    reportTypes(*this, 175, lt, rt);
    return result;
  }
  int32_t s = -1;
  if (lt == VAR_TYPE_VAR) {
    s = registerOf(l);
  } else {
    s = m_context->newRegister();
    append(result->code, asmCommands().addi(s, 0, l.values.front().value));
  }
  if (byRegister) {
    appendRegisterCountShift(*this, result->code, d, s, registerOf(r), shiftLeft);
    return result;
  }
  const int32_t b = asmCommands().toImmediate(numberOf(r));
  const uint32_t magnitude = b < 0 ? 0u - static_cast<uint32_t>(b) : static_cast<uint32_t>(b);
  const bool forwardLeft = shiftLeft != (b < 0);
  append(result->code, asmCommands().addi(d, s, 0.0));
  for (uint32_t i = 0; i < magnitude % 32u; ++i)
    append(result->code, forwardLeft ? asmCommands().ssl(d) : asmCommands().ssr(d));
  return result;
}

Compiler::ResultPtr Compiler::evalGreater(const ResultPtr& left, const ResultPtr& right, const ScopePtr& scope) {
  (void)scope;
  return compiler_compare_detail::evalRelational(*this, left, right, true);
}

Compiler::ResultPtr Compiler::evalLess(const ResultPtr& left, const ResultPtr& right, const ScopePtr& scope) {
  (void)scope;
  return compiler_compare_detail::evalRelational(*this, left, right, false);
}

Compiler::ResultPtr Compiler::evalEqual(const ResultPtr& left, const ResultPtr& right, const ScopePtr& scope) {
  using namespace compiler_compare_detail;
  (void)scope;
  auto result = std::make_shared<EvalResults>();
  const EvalResults& l = orEmpty(left);
  const EvalResults& r = orEmpty(right);
  append(result->code, l.code);
  append(result->code, r.code);
  const VarType lt = typeOf(l);
  const VarType rt = typeOf(r);
  if (isCompileTime(lt) && isCompileTime(rt)) {
    const bool equal = foldedEqual(l.values.front().value, r.values.front().value);
    result->setValueResult(VAR_TYPE_CVAR, VALUE_TYPE_BOOL, Value(int32_t{equal ? 1 : 0}));
    return result;
  }
  int32_t p = -1;
  if (lt == VAR_TYPE_VAR && rt == VAR_TYPE_VAR) {
    p = m_context->newRegister();
    append(result->code, asmCommands().addi(p, registerOf(l), 0.0));
    append(result->code, asmCommands().subr(p, registerOf(r)));
  } else if (lt == VAR_TYPE_VAR && isCompileTime(rt)) {
    p = appendDifferenceFromConstant(*this, result->code, registerOf(l), numberOf(r));
  } else if (isCompileTime(lt) && rt == VAR_TYPE_VAR) {
    // Equality is symmetric: a constant on the left takes the path of one on the right.
    p = appendDifferenceFromConstant(*this, result->code, registerOf(r), numberOf(l));
  } else {
    reportTypes(*this, 124, lt, rt);
    return result;
  }
  appendTail(*this, *result, p, Tail::TrueWhenZero);
  return result;
}

Compiler::ResultPtr Compiler::evalNot(ResultPtr operand, const ScopePtr& scope) {
  using namespace compiler_compare_detail;
  if (!operand) return std::make_shared<EvalResults>();
  ResultPtr x = std::move(operand);
  if (kindOf(*x) != VALUE_TYPE_BOOL) x = toBoolean(std::move(x), scope);
  const VarType type = typeOf(*x);
  if (type == VAR_TYPE_VAR) {
    // NOT(b XOR -2) is b XOR 1: 0 and 1 swap.
    const int32_t n = m_context->newRegister();
    append(x->code, asmCommands().xnori(n, registerOf(*x), -2.0));
    x->setRegisterResult(VAR_TYPE_VAR, n);
  } else if (isCompileTime(type)) {
    const int32_t inverted = x->values.front().value.toInt() ^ 1;
    x->setValueResult(type, Value(inverted));
  } else {
    error(ErrorMessages::format(msg::kCannotLogicallyInvertVariableType, varTypeToString(type)));
  }
  return x;
}

}  // namespace quelmar

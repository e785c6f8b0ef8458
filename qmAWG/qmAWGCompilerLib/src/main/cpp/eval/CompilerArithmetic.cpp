// The arithmetic operators + - * / %: compile-time numbers are folded, strings joined,
// waveforms combined through the waveform functions, and var operands computed at run
// time into a fresh register.
#include "CompileContext.h"
#include "Compiler.h"
#include "CompilerOperands.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "AsmCommands.h"
#include "ErrorMessages.h"
#include "EvalResults.h"
#include "Resources.h"
#include "Value.h"
#include "VarType.h"
#include "WaveformGenerator.h"
#include "Wavetable.h"

namespace quelmar {
namespace compiler_arithmetic_detail {

using ResultPtr = Compiler::ResultPtr;

using compiler_operands::singleEntry;
using compiler_operands::typeOf;

bool isType(const ResultPtr& operand, VarType type) { return typeOf(operand) == type; }

bool isNumber(const ResultPtr& operand) { return compiler_operands::isCompileTime(typeOf(operand)); }

/// A placeholder wave of generate: its samples are made later, so it passes the wave
/// operators unchanged.
bool isArgument(const ResultPtr& operand) {
  const EvalResultValue* entry = singleEntry(operand);
  return entry && entry->valueType == VALUE_TYPE_ARG;
}

const EvalResultValue& entryOf(const ResultPtr& operand) { return operand->values.front(); }

double numberOf(const ResultPtr& operand) { return entryOf(operand).value.toDouble(); }

/// What a waveform function receives for an operand: its last value, none for no entry.
Value lastValue(const ResultPtr& operand) {
  return operand && !operand->values.empty() ? operand->values.back().value : Value();
}

void appendCode(std::vector<AsmEntry>& to, const std::vector<AsmEntry>& from) {
  compiler_operands::appendRecords(to, from);
}

void appendCode(EvalResults& to, const ResultPtr& operand) { compiler_operands::appendRecords(to.code, operand->code); }

/// Both operands const or cvar: one compile-time number. What computed the operands (the
/// body of a function returning a constant) still runs, the left one's first.
ResultPtr fold(const ResultPtr& left, const ResultPtr& right, double number) {
  auto result = std::make_shared<EvalResults>();
  appendCode(*result, left);
  appendCode(*result, right);
  const EvalResultValue& l = entryOf(left);
  const EvalResultValue& r = entryOf(right);
  result->setValueResult(checkVarTypeConversion(l.varType, r.varType), combineValueTypes(l.valueType, r.valueType),
                         Value(number));
  return result;
}

/// What computed the operands of a waveform operation (the body of a function returning a
/// wave or a constant) runs where the operation stands, the left operand's records first.
/// An operand passed through as the result already holds its own records; a refused
/// operation keeps none.
ResultPtr withOperandRecords(const ResultPtr& result, const ResultPtr& left, const ResultPtr& right) {
  if (!result || result->values.empty()) return result;
  std::vector<AsmEntry> records = left->code;
  if (right != left) appendCode(records, right->code);
  if (result != left && result != right) appendCode(records, result->code);
  result->code = std::move(records);
  return result;
}

/// The operator's catalog text naming both operand types, reported at the current line.
ResultPtr typeError(Compiler& compiler, int messageId, const ResultPtr& left, const ResultPtr& right) {
  compiler.error(ErrorMessages::format(messageId, varTypeToString(typeOf(left)), varTypeToString(typeOf(right))));
  return std::make_shared<EvalResults>();
}

ResultPtr plainError(Compiler& compiler, int messageId) {
  compiler.error(ErrorMessages::format(messageId));
  return std::make_shared<EvalResults>();
}

/// Samples per channel of the waveform an operand names.
uint32_t waveLength(Compiler& compiler, const ResultPtr& operand) {
  return compiler.wavetable().getWaveformLength(entryOf(operand).value.toString());
}

/// Runs a waveform function; its refusal is a compile error, not the end of the
/// compilation, so evaluation goes on with an empty result.
ResultPtr callGenerator(Compiler& compiler, const std::string& name, const std::vector<Value>& args) {
  try {
    return waveformResults(compiler.waveformGenerator(), name, args);
  } catch (const WaveformGeneratorException& e) {
    compiler.error(e.what());
  } catch (const WaveformGeneratorValueException& e) {
    compiler.error(e.what());
  }
  return std::make_shared<EvalResults>();
}

/// What computed a constant factor (the body of a function returning it) runs where the
/// language evaluates it: before the var's own records when it stands on the left, after
/// them when on the right (a placeholder passed through as the product holds just its
/// own). A refused product keeps none.
ResultPtr withFactorRecords(const ResultPtr& product, const ResultPtr& variable, const ResultPtr& factor,
                            bool factorFirst) {
  if (product->values.empty() || factor->code.empty()) return product;
  const auto at = product->code.begin() + (factorFirst ? 0 : static_cast<std::ptrdiff_t>(variable->code.size()));
  product->code.insert(at, factor->code.begin(), factor->code.end());
  return product;
}

/// The longest string + makes. A program's strings are names, node paths and messages,
/// none near this long; only joining a string to itself in an unrolled loop gets there,
/// doubling it with every iteration.
constexpr std::size_t kMaxStringLength = std::size_t{1} << 16;

/// log(2) as the step count of the var multiplication divides by it.
constexpr double kLn2 = 0.6931471805599453;
/// A multiplier from here on would turn negative as a signed immediate count.
constexpr double kMultiplierLimit = 2147483648.0;

/// The shift steps of the var multiplication: ceil(log2 n) as computed in double
/// precision, at least one (n = 0 gives minus infinity).
int shiftSteps(uint32_t n) {
  const double steps = std::ceil(std::log(static_cast<double>(n)) / kLn2);
  return steps >= 1.0 ? static_cast<int>(steps) : 1;
}

}  // namespace compiler_arithmetic_detail

Compiler::ResultPtr Compiler::evalAdd(const ResultPtr& left, const ResultPtr& right, const ScopePtr&) {
  using namespace compiler_arithmetic_detail;
  auto result = std::make_shared<EvalResults>();
  if (isType(left, VAR_TYPE_VAR) && isNumber(right)) {
    appendCode(*result, left);
    appendCode(*result, right);
    const int32_t reg = m_context->newRegister();
    result->setRegisterResult(VAR_TYPE_VAR, reg);
    appendCode(result->code, asmCommands().addi(reg, entryOf(left).reg, entryOf(right).value));
    return result;
  }
  if (isNumber(left) && isType(right, VAR_TYPE_VAR)) {
    appendCode(*result, left);
    appendCode(*result, right);
    const int32_t reg = m_context->newRegister();
    result->setRegisterResult(VAR_TYPE_VAR, reg);
    appendCode(result->code, asmCommands().addi(reg, entryOf(right).reg, entryOf(left).value));
    return result;
  }
  if (isType(left, VAR_TYPE_VAR) && isType(right, VAR_TYPE_VAR)) {
    appendCode(*result, left);
    appendCode(*result, right);
    const int32_t reg = m_context->newRegister();
    result->setRegisterResult(VAR_TYPE_VAR, reg);
    appendCode(result->code, asmCommands().addi(reg, entryOf(left).reg, 0.0));
    result->code.push_back(asmCommands().addr(reg, entryOf(right).reg));
    return result;
  }
  if (isNumber(left) && isNumber(right)) return fold(left, right, numberOf(left) + numberOf(right));
  if (isType(left, VAR_TYPE_STRING) && isType(right, VAR_TYPE_STRING)) {
    const std::string first = entryOf(left).value.toString();
    const std::string second = entryOf(right).value.toString();
    if (second.size() > kMaxStringLength - std::min(first.size(), kMaxStringLength)) {
      error("string is too long - has " + std::to_string(first.size() + second.size()) + " characters, maximum is " +
            std::to_string(kMaxStringLength));
      return std::make_shared<EvalResults>();
    }
    appendCode(*result, left);
    appendCode(*result, right);
    result->setValueResult(VAR_TYPE_STRING, combineValueTypes(entryOf(left).valueType, entryOf(right).valueType),
                           Value(first + second));
    return result;
  }
  if (isType(left, VAR_TYPE_WAVE) && isType(right, VAR_TYPE_WAVE)) {
    return withOperandRecords(combineWaves("add", left, right), left, right);
  }
  if (isType(left, VAR_TYPE_WAVE) && isNumber(right)) {
    if (isArgument(left)) return withOperandRecords(left, left, right);
    const ResultPtr constant = makeConstantWave(waveLength(*this, left), numberOf(right));
    return withOperandRecords(combineWaves("add", left, constant), left, right);
  }
  if (isNumber(left) && isType(right, VAR_TYPE_WAVE)) {
    if (isArgument(right)) return withOperandRecords(right, left, right);
    const ResultPtr constant = makeConstantWave(waveLength(*this, right), numberOf(left));
    return withOperandRecords(combineWaves("add", constant, right), left, right);
  }
  return typeError(*this, 96, left, right);
}

Compiler::ResultPtr Compiler::evalSubtract(const ResultPtr& left, const ResultPtr& right, const ScopePtr&) {
  using namespace compiler_arithmetic_detail;
  auto result = std::make_shared<EvalResults>();
  if (isType(left, VAR_TYPE_VAR) && isNumber(right)) {
    appendCode(*result, left);
    appendCode(*result, right);
    const int32_t reg = m_context->newRegister();
    result->setRegisterResult(VAR_TYPE_VAR, reg);
    appendCode(result->code, asmCommands().addi(reg, entryOf(left).reg, -numberOf(right)));
    return result;
  }
  if (isNumber(left) && isType(right, VAR_TYPE_VAR)) {
    appendCode(*result, left);
    appendCode(*result, right);
    const int32_t reg = m_context->newRegister();
    result->setRegisterResult(VAR_TYPE_VAR, reg);
    appendCode(result->code, asmCommands().addi(reg, 0, entryOf(left).value));
    result->code.push_back(asmCommands().subr(reg, entryOf(right).reg));
    return result;
  }
  if (isType(left, VAR_TYPE_VAR) && isType(right, VAR_TYPE_VAR)) {
    appendCode(*result, left);
    appendCode(*result, right);
    const int32_t reg = m_context->newRegister();
    result->setRegisterResult(VAR_TYPE_VAR, reg);
    appendCode(result->code, asmCommands().addi(reg, entryOf(left).reg, 0.0));
    result->code.push_back(asmCommands().subr(reg, entryOf(right).reg));
    return result;
  }
  if (isNumber(left) && isNumber(right)) return fold(left, right, numberOf(left) - numberOf(right));
  if (isType(left, VAR_TYPE_WAVE) && isType(right, VAR_TYPE_WAVE)) {
    return withOperandRecords(combineWaves("add", left, scaleWaveByInt(-1, right)), left, right);
  }
  if (isType(left, VAR_TYPE_WAVE) && isNumber(right)) {
    const ResultPtr constant = makeConstantWave(waveLength(*this, left), -numberOf(right));
    return withOperandRecords(combineWaves("add", left, constant), left, right);
  }
  if (isNumber(left) && isType(right, VAR_TYPE_WAVE)) {
    // The constant waveform first: the generated names count in the order of the calls.
    const ResultPtr constant = makeConstantWave(waveLength(*this, right), numberOf(left));
    const ResultPtr negated = scaleWaveByInt(-1, right);
    return withOperandRecords(combineWaves("add", constant, negated), left, right);
  }
  return typeError(*this, 97, left, right);
}

Compiler::ResultPtr Compiler::evalMultiply(const ResultPtr& left, const ResultPtr& right, const ScopePtr& scope) {
  using namespace compiler_arithmetic_detail;
  if (isType(left, VAR_TYPE_VAR) && isNumber(right))
    return withFactorRecords(multiplyVarByConstant(left, right, scope), left, right, false);
  if (isNumber(left) && isType(right, VAR_TYPE_VAR))
    return withFactorRecords(multiplyVarByConstant(right, left, scope), right, left, true);
  if (isNumber(left) && isNumber(right)) return fold(left, right, numberOf(left) * numberOf(right));
  if (isType(left, VAR_TYPE_WAVE) && isType(right, VAR_TYPE_WAVE)) {
    return withOperandRecords(combineWaves("multiply", left, right), left, right);
  }
  if (isNumber(left) && isType(right, VAR_TYPE_WAVE)) return withOperandRecords(scaleWave(left, right), left, right);
  if (isType(left, VAR_TYPE_WAVE) && isNumber(right)) return withOperandRecords(scaleWave(right, left), left, right);
  return typeError(*this, 118, left, right);
}

Compiler::ResultPtr Compiler::evalDivide(const ResultPtr& left, const ResultPtr& right) {
  using namespace compiler_arithmetic_detail;
  // The machine has no division: a var on either side is refused before anything else.
  if (isType(left, VAR_TYPE_VAR) || isType(right, VAR_TYPE_VAR)) return plainError(*this, 184);
  if (isNumber(left) && isNumber(right)) {
    const double divisor = numberOf(right);
    if (divisor == 0.0) return plainError(*this, 40);
    return fold(left, right, numberOf(left) / divisor);
  }
  if (isNumber(left) && isType(right, VAR_TYPE_WAVE)) return plainError(*this, 41);
  if (isType(left, VAR_TYPE_WAVE) && isNumber(right)) {
    const double divisor = numberOf(right);
    if (divisor == 0.0) return plainError(*this, 40);
    // The divisor operand becomes the factor it stands for.
    right->setConstResult(1.0 / divisor);
    return withOperandRecords(scaleWave(right, left), left, right);
  }
  return typeError(*this, 119, left, right);
}

Compiler::ResultPtr Compiler::evalModulo(const ResultPtr& left, const ResultPtr& right) {
  using namespace compiler_arithmetic_detail;
  if (isNumber(left) && isNumber(right)) {
    const double divisor = numberOf(right);
    // fmod by zero would leave a NaN constant that every later use turns into an
    // out-of-range immediate: refuse it as / does.
    if (divisor == 0.0) return plainError(*this, 40);
    return fold(left, right, std::fmod(numberOf(left), divisor));
  }
  return typeError(*this, 120, left, right);
}

Compiler::ResultPtr Compiler::multiplyVarByConstant(const ResultPtr& variable, const ResultPtr& constant,
                                                    const ScopePtr&) {
  using namespace compiler_arithmetic_detail;
  const double multiplier = numberOf(constant);
  // The NaN test is in the negation: a NaN compares false with everything. From 2^31 on
  // the count would turn negative and the shift steps would not cover its bits.
  if (!(multiplier == std::floor(multiplier) && multiplier >= 0.0 && multiplier < kMultiplierLimit)) {
    return plainError(*this, 115);
  }
  if (isArgument(variable) || isArgument(constant)) return variable;
  const auto n = static_cast<uint32_t>(entryOf(constant).value.toInt());
  const int32_t source = entryOf(variable).reg;
  auto result = std::make_shared<EvalResults>();
  appendCode(*result, variable);
  const int32_t shifted = m_context->newRegister();
  if (n == 1 || n == 2) {
    result->setRegisterResult(VAR_TYPE_VAR, shifted);
    appendCode(result->code, asmCommands().addi(shifted, source, 0.0));
    if (n == 2) result->code.push_back(asmCommands().ssl(shifted));
    return result;
  }
  // Shift and add: the accumulator starts with bit 0 of n, the shifted copy holds x * 2^k
  // at step k and is added where bit k is set.
  const int32_t sum = m_context->newRegister();
  result->setRegisterResult(VAR_TYPE_VAR, sum);
  if (n % 2 == 1) {
    appendCode(result->code, asmCommands().addi(sum, source, 0.0));
  } else {
    result->code.push_back(asmCommands().setZero(sum));
  }
  appendCode(result->code, asmCommands().addi(shifted, source, 0.0));
  const int steps = shiftSteps(n);
  for (int k = 1; k <= steps; ++k) {
    result->code.push_back(asmCommands().ssl(shifted));
    if (k < 32 && ((n >> k) & 1u) != 0) result->code.push_back(asmCommands().addr(sum, shifted));
  }
  return result;
}

Compiler::ResultPtr Compiler::combineWaves(const std::string& name, const ResultPtr& first, const ResultPtr& second) {
  using namespace compiler_arithmetic_detail;
  if (isArgument(first)) return first;
  if (isArgument(second)) return second;
  return callGenerator(*this, name, {lastValue(first), lastValue(second)});
}

Compiler::ResultPtr Compiler::makeConstantWave(uint32_t length, double value) {
  return compiler_arithmetic_detail::callGenerator(*this, "rect", {Value(length), Value(value)});
}

Compiler::ResultPtr Compiler::scaleWave(const ResultPtr& factor, const ResultPtr& wave) {
  using namespace compiler_arithmetic_detail;
  if (isArgument(wave)) return wave;
  return callGenerator(*this, "scale", {lastValue(wave), lastValue(factor)});
}

Compiler::ResultPtr Compiler::scaleWaveByInt(int32_t factor, const ResultPtr& operand) {
  auto factorResult = std::make_shared<EvalResults>();
  factorResult->setConstResult(static_cast<double>(factor));
  return scaleWave(factorResult, operand);
}

}  // namespace quelmar

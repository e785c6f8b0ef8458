// The operators that change a variable: ++ and -- on a var register or a cvar value, and
// the assignment to every kind of variable and to one sample of a waveform.
#include "CompileContext.h"
#include "Compiler.h"
#include "CompilerOperands.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AsmCommands.h"
#include "CompilerExceptions.h"
#include "ErrorMessages.h"
#include "MessageIds.h"
#include "EvalResults.h"
#include "Resources.h"
#include "Value.h"
#include "VarType.h"
#include "WaveformGenerator.h"
#include "Wavetable.h"

namespace quelmar {
namespace compiler_assign_detail {

using ResultPtr = Compiler::ResultPtr;

using compiler_operands::singleEntry;
using compiler_operands::typeOf;

bool isNumber(const ResultPtr& operand) { return compiler_operands::isCompileTime(typeOf(operand)); }

void appendCode(std::vector<AsmEntry>& to, const std::vector<AsmEntry>& from) {
  compiler_operands::appendRecords(to, from);
}

/// ++ and -- differ only in the step and the message. The postfix form has its operand
/// on the left and yields the value before the step, the prefix form the one after it.
ResultPtr stepVariable(Compiler& compiler, const ResultPtr& left, const ResultPtr& right,
                       const Compiler::ScopePtr& scope, double step, int messageId) {
  auto result = std::make_shared<EvalResults>();
  AsmCommands& asmCommands = compiler.asmCommands();
  if (typeOf(left) == VAR_TYPE_VAR) {
    const int32_t reg = left->values.front().reg;
    appendCode(result->code, left->code);
    const int32_t copy = compiler.context().newRegister();
    result->setRegisterResult(VAR_TYPE_VAR, copy);
    appendCode(result->code, asmCommands.addi(copy, reg, 0.0));
    appendCode(result->code, asmCommands.addi(reg, reg, step));
    return result;
  }
  if (typeOf(right) == VAR_TYPE_VAR) {
    const int32_t reg = right->values.front().reg;
    appendCode(result->code, right->code);
    result->setRegisterResult(VAR_TYPE_VAR, reg);
    appendCode(result->code, asmCommands.addi(reg, reg, step));
    return result;
  }
  // A refused store (unknown name, a cvar changed under a var condition) is reported as
  // the operator's own failure; the expression still yields the value it stands for.
  auto store = [&](const ResultPtr& operand, double number) {
    try {
      scope->setCvarValue(operand->text, VALUE_TYPE_NONE, number);
    } catch (const ResourcesException&) {
      compiler.error(ErrorMessages::format(messageId, "cvar", operand->text));
    }
  };
  if (typeOf(left) == VAR_TYPE_CVAR) {
    const double old = left->values.front().value.toDouble();
    result->setValueResult(VAR_TYPE_CVAR, Value(old));
    store(left, old + step);
    return result;
  }
  if (typeOf(right) == VAR_TYPE_CVAR) {
    const double changed = right->values.front().value.toDouble() + step;
    store(right, changed);
    result->setValueResult(VAR_TYPE_CVAR, Value(changed));
    return result;
  }
  if (typeOf(left) != VAR_TYPE_NONE) {
    compiler.error(ErrorMessages::format(messageId, varTypeToString(typeOf(left)), left->text));
  } else if (typeOf(right) != VAR_TYPE_NONE) {
    compiler.error(ErrorMessages::format(messageId, varTypeToString(typeOf(right)), right->text));
  }
  return result;
}

ResultPtr assignError(Compiler& compiler, ResultPtr result, const std::string& valueType,
                      const std::string& targetType) {
  compiler.error(ErrorMessages::format(msg::kCannotAssignVariable, valueType, targetType));
  return result;
}

/// The text of a node's child, empty where the tree has none.
std::string childText(const Expression::Ptr_t& node, std::size_t index) {
  if (!node || node->children.size() <= index || !node->children[index]) return std::string();
  return node->children[index]->text;
}

/// w[i] = v: one sample of the addressed waveform. A waveform that other variables share
/// is copied first, so that only this variable sees the change.
void writeElement(Compiler& compiler, const EvalResultValue& target, const std::shared_ptr<Waveform>& addressed,
                  const EvalResultValue& value, const Expression::Ptr_t& node, const Compiler::ScopePtr& scope) {
  const int32_t index = target.value.toInt();
  const double sample = value.value.toDouble();
  // The indexed access admits indices up to the waveform's size in device memory, which
  // passes its samples: nothing beyond the samples may be written.
  if (!addressed || index < 0 || static_cast<std::size_t>(index) >= addressed->signal.sampleCount()) {
    compiler.error(ErrorMessages::format(msg::kArrayIndexOutArrayRange));
    return;
  }
  std::shared_ptr<Waveform> written = addressed;
  if (addressed->useCount >= 2) {
    // The copy holds as many samples as a new waveform: it counts against the same limit.
    try {
      compiler.waveformGenerator().claimSamples(addressed->signal.sampleCount(), "1 (wave)", 1, "copy");
    } catch (const WaveformGeneratorValueException& e) {
      compiler.error(e.what());
      return;
    }
    written = compiler.wavetable().copyWaveform(*addressed);
    // The variable names the copy before the share is given up: should the scope refuse,
    // the shared waveform keeps its count and no variable writes it in place.
    const Expression::Ptr_t indexed = node && !node->children.empty() ? node->children[0] : nullptr;
    scope->setWaveValue(childText(indexed, 0), written->name, value.valueType);
    --addressed->useCount;
  }
  const auto position = static_cast<std::size_t>(index);
  // A written sample may hold any value: the waveform keeps doubles from now on.
  written->signal.expand();
  written->signal.samples[position] = sample;
  if (position < written->signal.markers.size()) written->signal.markers[position] = 0;
  written->modified = true;
}

/// The wave targets: from another wave, from a string naming a waveform, or one sample
/// from a number.
ResultPtr assignWave(Compiler& compiler, ResultPtr result, const ResultPtr& target, const ResultPtr& right,
                     const std::string& name, const Expression::Ptr_t& node, const Compiler::ScopePtr& scope) {
  const EvalResultValue& t = target->values.front();
  const EvalResultValue& r = right->values.front();
  const bool element = t.valueType == VALUE_TYPE_VECT;
  if (r.varType == VAR_TYPE_WAVE) {
    if (element) return assignError(compiler, result, "wave", "const");
    if (r.valueType == VALUE_TYPE_VECT) return assignError(compiler, result, "const", "wave");
    scope->setWaveValue(name, r.value.toString(), r.valueType);
    result->setValueResult(VAR_TYPE_WAVE, r.valueType, r.value);
    return result;
  }
  if (r.varType == VAR_TYPE_STRING) {
    if (element) return assignError(compiler, result, "string", "const");
    if (r.valueType == VALUE_TYPE_ARG) {
      // A placeholder of generate: the samples come later, into a waveform of its own.
      const std::shared_ptr<Waveform> waveform = compiler.wavetable().newGeneratedWaveform(name);
      scope->setWaveValue(name, waveform->name, VALUE_TYPE_NONE);
      result->setValueResult(VAR_TYPE_WAVE, VALUE_TYPE_ARG, Value(waveform->name));
      return result;
    }
    const std::string waveformName = r.value.toString();
    if (!compiler.wavetable().contains(waveformName)) {
      compiler.error(ErrorMessages::format(msg::kNoWaveformNameFound, waveformName));
      return result;
    }
    scope->setWaveValue(name, waveformName, r.valueType);
    result->setValueResult(VAR_TYPE_WAVE, r.valueType, r.value);
    return result;
  }
  // A number.
  if (!element) return assignError(compiler, result, varTypeToString(r.varType), "wave");
  writeElement(compiler, t, target->waveform, r, node, scope);
  return result;
}

ResultPtr assignByType(Compiler& compiler, ResultPtr result, const ResultPtr& target, const ResultPtr& right,
                       const std::string& name, const Expression::Ptr_t& node, const Compiler::ScopePtr& scope) {
  const EvalResultValue& t = target->values.front();
  const VarType valueType = typeOf(right);
  if (t.varType == VAR_TYPE_VAR && (isNumber(right) || valueType == VAR_TYPE_VAR)) {
    const EvalResultValue& r = right->values.front();
    scope->setVarDefined(name);
    // What computed the value runs, a constant's too (the body of a function returning one).
    appendCode(result->code, right->code);
    if (valueType == VAR_TYPE_VAR) {
      appendCode(result->code, compiler.asmCommands().addi(t.reg, r.reg, 0.0));
    } else {
      appendCode(result->code, compiler.asmCommands().addi(t.reg, 0, r.value));
    }
    AsmEntry setVar = compiler.asmCommands().setVarNode(t.reg);
    result->node = setVar.node;
    result->code.push_back(std::move(setVar));
    return result;
  }
  if (t.varType == VAR_TYPE_CONST && isNumber(right)) {
    const EvalResultValue& r = right->values.front();
    scope->setConstValue(name, r.valueType, false, r.value.toDouble());
    result->setValueResult(VAR_TYPE_CONST, r.valueType, r.value);
    return result;
  }
  if (t.varType == VAR_TYPE_CVAR && isNumber(right)) {
    const EvalResultValue& r = right->values.front();
    scope->setCvarValue(name, r.valueType, r.value.toDouble());
    result->setValueResult(VAR_TYPE_CVAR, r.valueType, r.value);
    return result;
  }
  if (t.varType == VAR_TYPE_STRING && valueType == VAR_TYPE_STRING) {
    const EvalResultValue& r = right->values.front();
    scope->setStringValue(name, r.value.toString(), r.valueType);
    result->setValueResult(VAR_TYPE_STRING, r.valueType, r.value);
    return result;
  }
  if (t.varType == VAR_TYPE_WAVE && (valueType == VAR_TYPE_WAVE || valueType == VAR_TYPE_STRING || isNumber(right))) {
    return assignWave(compiler, result, target, right, name, node, scope);
  }
  // Where either side has no type an earlier message has said why already.
  if (t.varType == VAR_TYPE_NONE || valueType == VAR_TYPE_NONE) return result;
  return assignError(compiler, result, varTypeToString(valueType), varTypeToString(t.varType));
}

}  // namespace compiler_assign_detail

Compiler::ResultPtr Compiler::evalIncrement(const ResultPtr& left, const ResultPtr& right, const ScopePtr& scope) {
  return compiler_assign_detail::stepVariable(*this, left, right, scope, 1.0, 95);
}

Compiler::ResultPtr Compiler::evalDecrement(const ResultPtr& left, const ResultPtr& right, const ScopePtr& scope) {
  return compiler_assign_detail::stepVariable(*this, left, right, scope, -1.0, 94);
}

Compiler::ResultPtr Compiler::evalAssign(const ResultPtr& left, const ResultPtr& right, const ExprPtr& node,
                                         const ScopePtr& scope) {
  using namespace compiler_assign_detail;
  auto result = std::make_shared<EvalResults>();
  // An indexed access is assigned through the element it addresses.
  const ResultPtr target = left && left->element ? left->element : left;
  if (!singleEntry(target)) return result;
  const std::string name = childText(node, 0);
  try {
    const ResultPtr assigned = assignByType(*this, result, target, right, name, node, scope);
    // A target known while compiling takes the value into the scope, yet what computed
    // the value (a call's body, an operand folded away) still runs where the assignment
    // stands. A var target has placed it in front of its own records already.
    if (right && target->values.front().varType != VAR_TYPE_VAR) appendCode(assigned->code, right->code);
    return assigned;
  } catch (const ResourcesException& e) {
    // The scope's or the builder's own text says what was refused; the expression goes on
    // as the value it was given, without a register.
    error(e.what());
    const EvalResultValue* entry = singleEntry(right);
    const Value last = right && !right->values.empty() ? right->values.back().value : Value();
    result->setValueResult(entry ? entry->varType : VAR_TYPE_NONE, entry ? entry->valueType : VALUE_TYPE_NONE, last);
    return result;
  }
}

}  // namespace quelmar

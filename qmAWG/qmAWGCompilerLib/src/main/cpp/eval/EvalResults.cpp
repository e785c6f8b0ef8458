/*
 * Implements the EvalResults setters and two free helpers for the expression evaluator. Each
 * setter builds one EvalResultValue from its arguments and hands it to replaceValues, which makes
 * it the sole element of values. collectVariableNames flattens nested list nodes into one name per
 * position. waveformResults runs a waveform function and packages the returned waveform as a
 * wave-typed result.
 */
#include "EvalResults.h"

#include <utility>

#include "Waveform.h"
#include "WaveformGenerator.h"

namespace quelmar {
namespace evalResultsDetail {

// The new one-element vector is built first and then swapped in, so the old entries end up in
// single and are destroyed when it goes out of scope.
void replaceValues(std::vector<EvalResultValue>& values, EvalResultValue entry) {
  std::vector<EvalResultValue> single;
  single.push_back(std::move(entry));
  values.swap(single);
}

// Only these four kinds are flattened by collectVariableNames; any other node counts as one
// element, even an expression that contains variables.
bool isListNode(const Expression& node) {
  return node.type == eARGLIST || node.type == eDECLLIST || node.type == ePARAMLIST || node.type == eSTMTLIST;
}

}  // namespace evalResultsDetail

void EvalResults::setResult(const EvalResultValue& entry) { evalResultsDetail::replaceValues(values, entry); }

void EvalResults::setRegisterResult(VarType type, int32_t reg) {
  evalResultsDetail::replaceValues(values, EvalResultValue(type, VALUE_TYPE_NONE, Value(), reg));
}

void EvalResults::setTypeResult(VarType type) {
  evalResultsDetail::replaceValues(values, EvalResultValue(type, VALUE_TYPE_NONE, Value(), -1));
}

void EvalResults::setValueResult(VarType type, const Value& value) {
  evalResultsDetail::replaceValues(values, EvalResultValue(type, VALUE_TYPE_NONE, value, -1));
}

void EvalResults::setValueResult(VarType type, ValueType kind, const Value& value) {
  evalResultsDetail::replaceValues(values, EvalResultValue(type, kind, value, -1));
}

void EvalResults::setValueRegisterResult(VarType type, const Value& value, int32_t reg) {
  evalResultsDetail::replaceValues(values, EvalResultValue(type, VALUE_TYPE_NONE, value, reg));
}

void EvalResults::setValueRegisterResult(VarType type, ValueType kind, const Value& value, int32_t reg) {
  evalResultsDetail::replaceValues(values, EvalResultValue(type, kind, value, reg));
}

void EvalResults::setConstResult(const Value& value) {
  evalResultsDetail::replaceValues(values, EvalResultValue(VAR_TYPE_CONST, VALUE_TYPE_NONE, value, -1));
}

void EvalResults::setConstResult(double number) {
  evalResultsDetail::replaceValues(values, EvalResultValue(VAR_TYPE_CONST, VALUE_TYPE_NONE, Value(number), -1));
}

std::vector<std::string> collectVariableNames(const Expression::Ptr_t& node,
                                              const std::shared_ptr<Resources>& /*scope*/) {
  std::vector<std::string> names;
  // Depth first with an explicit stack, children pushed in reverse so they come out in
  // source order: nested lists cost no native stack however deep they go.
  std::vector<const Expression*> pending;
  // Example: an argument list (a, declaration list (b, 3)) yields {"a", "b", ""}. The reversed
  // pushes pop a first, then the inner list, whose b comes before 3.
  if (node) pending.push_back(node.get());
  while (!pending.empty()) {
    const Expression* current = pending.back();
    pending.pop_back();
    if (evalResultsDetail::isListNode(*current)) {
      for (auto child = current->children.rbegin(); child != current->children.rend(); ++child) {
        // An empty child pointer is skipped and adds no entry, so it shifts the positions of the
        // later names.
        if (*child) pending.push_back(child->get());
      }
    } else if (current->type == eVARIABLE) {
      names.push_back(current->text);
    } else {
      names.emplace_back();
    }
  }
  return names;
}

std::shared_ptr<EvalResults> waveformResults(WaveformGenerator& generator, const std::string& name,
                                             const std::vector<Value>& args) {
  // waveform is dereferenced without a check, so this relies on call returning a non-null pointer.
  // The name is copied into the value before the pointer is moved into the result.
  std::shared_ptr<Waveform> waveform = generator.call(name, args);
  auto results = std::make_shared<EvalResults>();
  results->setValueResult(VAR_TYPE_WAVE, Value(waveform->name));
  results->waveform = std::move(waveform);
  return results;
}

}  // namespace quelmar

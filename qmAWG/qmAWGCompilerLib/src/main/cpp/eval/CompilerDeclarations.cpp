#include "Compiler.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "AsmCommands.h"
#include "CompilerExceptions.h"
#include "CompilerOperands.h"
#include "ErrorMessages.h"
#include "MessageIds.h"
#include "EvalResults.h"
#include "Node.h"
#include "StatementChain.h"
#include "QMException.h"
#include "Resources.h"
#include "Wavetable.h"

namespace quelmar {
namespace compiler_declarations_detail {

/// Significant digits of a number literal's text.
constexpr int kLiteralPrecision = 5;

/// A whole number of fewer digits than kLiteralPrecision (the literals loops and calls
/// evaluate again and again), which std::to_string writes as a stream would.
bool plainWholeNumber(double value) {
  constexpr double kPlainDigitsBelow = 100000.0;  // 10^kLiteralPrecision
  return value > -kPlainDigitsBelow && value < kPlainDigitsBelow &&
         value == static_cast<double>(static_cast<int32_t>(value)) && !(value == 0.0 && std::signbit(value));
}

/// A number literal's text as a stream with kLiteralPrecision digits writes it.
std::string streamedLiteralText(double value) {
  std::ostringstream text;
  text << std::setprecision(kLiteralPrecision) << value;
  return text.str();
}

enum class ListKind { Argument, Declaration, Statement };

const char* listWord(ListKind kind) {
  switch (kind) {
    case ListKind::Argument: return "argument";
    case ListKind::Declaration: return "declaration";
    case ListKind::Statement: return "statement";
  }
  return "";
}

Compiler::ResultPtr evalElement(Compiler& compiler, ListKind kind, const Expression::Ptr_t& element,
                                const std::shared_ptr<Resources>& scope) {
  switch (kind) {
    case ListKind::Argument: return compiler.evalArgument(element, scope);
    case ListKind::Statement: return compiler.evalStatement(element, scope);
    case ListKind::Declaration:
      if (element && element->type == eVARIABLE) return compiler.evalVariable(element, scope);
      if (element && element->type == eOPERATOR) return compiler.evalOperator(element, scope);
      return nullptr;
  }
  return nullptr;
}

/// The statement list's end at a returning element: the value it returned becomes the
/// function's return value, and statements behind a return are never reached (empty
/// statements there hold nothing that could be).
void finishAtReturn(Compiler& compiler, const Expression::Ptr_t& list, std::size_t index, const EvalResults& element,
                    const std::shared_ptr<Resources>& scope) {
  const Expression::Ptr_t& statement = list->children[index];
  if (statement && statement->type == eCOMMAND && statement->commandType == eRETURN) {
    for (std::size_t next = index + 1; next < list->children.size(); ++next) {
      if (!list->children[next]) continue;
      compiler.warning(ErrorMessages::format(msg::kCommandWillNeverReached), list->children[next]->line);
      break;
    }
  }
  try {
    scope->setReturnValue(element.values.empty() ? Value() : element.values.back().value);
  } catch (const ResourcesException& e) {
    compiler.error(e.what(), statement ? statement->line : -1);
  }
}

/// The records a list of `elements` elements is likely to hold in the end when its first
/// `done` made `records`, once they are a fair share of it (0 before). A long program's list
/// grew step by step, and each step moved all records so far into fresh storage of tens of
/// megabytes; grown to this at once it is moved about once. An eighth to spare lets the
/// lists around it and the stages after put a few records before and behind it in place.
std::size_t expectedRecords(std::size_t records, std::size_t done, std::size_t elements) {
  // Only from a sixteenth of the list on: the first few elements (declarations, one long
  // loop) say little of the rest, and the estimate stays within about sixteen times what
  // is there.
  constexpr std::size_t kShare = 16;
  if (done == 0 || done * kShare < elements) return 0;
  const std::size_t expected = records / done * elements + records % done * elements / done;
  return expected + expected / 8;
}

Compiler::ResultPtr evalList(Compiler& compiler, ListKind kind, const Expression::Ptr_t& list,
                             const std::shared_ptr<Resources>& scope) {
  auto result = std::make_shared<EvalResults>();
  StatementChain chain(result->node);
  std::size_t joined = 0;
  for (std::size_t i = 0; i < list->children.size(); ++i) {
    // An empty statement (a stray ";", an empty block) leaves no element in its list: it
    // has nothing to compile, and the statements after it must still be compiled.
    if (kind == ListKind::Statement && !list->children[i]) continue;
    const Compiler::ResultPtr element = evalElement(compiler, kind, list->children[i], scope);
    if (!element) {
      compiler.warning(ErrorMessages::format(msg::kBrokenEmptyListDetected, listWord(kind)));
      return result;
    }
    // An element result nobody else holds gives its records up: copying every statement's
    // code into its list made long programs spend their time in the allocator.
    if (element.use_count() == 1) {
      compiler_operands::takeRecords(result->code, element->code,
                                     expectedRecords(result->code.size() + element->code.size(), i + 1,
                                                     list->children.size()));
    } else {
      result->code.insert(result->code.end(), element->code.begin(), element->code.end());
    }
    result->values.insert(result->values.end(), element->values.begin(), element->values.end());
    // The elements run one after the other, whatever the list: the plays and loads of an
    // argument or a declaration's initial value belong to the path as much as a statement's.
    if (element->node) chain.append(element->node);
    if (kind != ListKind::Statement) {
      result->returned = result->returned || element->returned;
    } else {
      if (element->returned) {
        finishAtReturn(compiler, list, i, *element, scope);
        result->returned = true;
        return result;
      }
    }
    // Appended in place: a joined copy per element was an allocation per statement.
    if (joined++ > 0) result->text += ", ";
    result->text += element->text;
  }
  return result;
}

[[noreturn]] void refuseElement(const Expression& element, const char* list) {
  QM_THROW(CompilerException("Internal compiler error: type " + expressionTypeToString(element.type) +
                             " should never appear in " + list + "."));
}

}  // namespace compiler_declarations_detail

Compiler::ResultPtr Compiler::evalVariable(const ExprPtr& node, const ScopePtr& scope) {
  auto result = std::make_shared<EvalResults>();
  const std::string& name = node->text;
  try {
    switch (node->varType) {
      case VAR_TYPE_NONE: {
        const bool read = node->access != EXPRESSION_ACCESS_WRITE;
        switch (scope->getVariableType(name)) {
          case VAR_TYPE_VAR:
            // A branch the compiler has excluded may read a var its other arm assigns.
            if (read && !scope->getLookahead()) scope->checkVarDefined(name);
            result->setRegisterResult(VAR_TYPE_VAR, scope->getVariableRegister(name));
            break;
          case VAR_TYPE_STRING: result->setResult(scope->getStringValue(name, read)); break;
          case VAR_TYPE_CONST: result->setResult(scope->getConstValue(name, read)); break;
          case VAR_TYPE_WAVE: result->setResult(scope->getWaveValue(name, read)); break;
          case VAR_TYPE_CVAR: result->setResult(scope->getCvarValue(name, read)); break;
          default: break;
        }
        break;
      }
      case VAR_TYPE_VAR:
        scope->declareVar(name, VALUE_TYPE_NONE);
        result->setRegisterResult(VAR_TYPE_VAR, scope->getVariableRegister(name));
        break;
      case VAR_TYPE_STRING:
        scope->declareString(name, VALUE_TYPE_NONE);
        result->setTypeResult(VAR_TYPE_STRING);
        break;
      case VAR_TYPE_CONST:
        scope->declareConst(name, VALUE_TYPE_NONE);
        result->setTypeResult(VAR_TYPE_CONST);
        break;
      case VAR_TYPE_WAVE: {
        const std::string waveformName = m_wavetable->newGeneratedWaveform(name)->name;
        scope->declareWave(name, waveformName);
        result->setValueResult(VAR_TYPE_WAVE, Value(waveformName));
        break;
      }
      case VAR_TYPE_CVAR:
        scope->declareCvar(name, VALUE_TYPE_NONE);
        result->setTypeResult(VAR_TYPE_CVAR);
        break;
      default: error(ErrorMessages::format(msg::kCannotAssignTypeLessVariable, name), node->line); break;
    }
  } catch (const ResourcesException& e) {
    error(e.what(), node->line);
  }
  result->text = name;
  return result;
}

Compiler::ResultPtr Compiler::evalValue(const ExprPtr& node, const ScopePtr&) {
  auto result = std::make_shared<EvalResults>();
  if (node->varType == VAR_TYPE_STRING) {
    std::string text = node->text;
    const bool quoted =
        text.size() >= 2 && (text.front() == '\'' || text.front() == '"') && text.back() == text.front();
    if (quoted) text = text.substr(1, text.size() - 2);
    result->setValueResult(VAR_TYPE_STRING, Value(text));
    result->text = text;
    return result;
  }
  result->setConstResult(node->value);
  using namespace compiler_declarations_detail;
  if (plainWholeNumber(node->value)) {
    result->text = std::to_string(static_cast<int32_t>(node->value));
  } else {
    uint64_t bits = 0;
    std::memcpy(&bits, &node->value, sizeof bits);
    if (m_lastLiteralText.empty() || bits != m_lastLiteralBits) {
      m_lastLiteralText = streamedLiteralText(node->value);
      m_lastLiteralBits = bits;
    }
    result->text = m_lastLiteralText;
  }
  return result;
}

Compiler::ResultPtr Compiler::evalArray(const ExprPtr& node, const ScopePtr& scope) {
  auto result = std::make_shared<EvalResults>();
  if (node->children.size() != 2) return result;
  const ResultPtr wave = evaluate(node->children[0], scope);
  const ResultPtr index = evaluate(node->children[1], scope);
  if (!wave || wave->values.size() != 1 || wave->values[0].varType != VAR_TYPE_WAVE) {
    error(ErrorMessages::format(msg::kArraysSupportedTypeWave));
    return result;
  }
  if (!index || index->values.size() != 1 ||
      (index->values[0].varType != VAR_TYPE_CONST && index->values[0].varType != VAR_TYPE_CVAR)) {
    error(ErrorMessages::format(msg::kArrayIndexAlwaysNeedsConstCvar));
    return result;
  }
  const std::string name = wave->values[0].value.toString();
  const std::shared_ptr<Waveform> waveform = m_wavetable->getWaveform(name);
  if (!waveform) {
    error(ErrorMessages::format(msg::kNoWaveformNameFound, name));
    return result;
  }
  // Only indices of existing samples: a write through the element must stay inside the
  // waveform (a negative or huge index included, which toUint would refuse by throwing).
  const double position = index->values[0].value.toDouble();
  const std::size_t samples = waveform->signal.sampleCount();
  if (!(position > -1.0) || !(position < static_cast<double>(samples))) {
    error(ErrorMessages::format(msg::kArrayIndexOutArrayRange));
    return result;
  }
  const uint32_t sample = index->values[0].value.toUint();
  auto element = std::make_shared<EvalResults>();
  element->setValueResult(VAR_TYPE_WAVE, VALUE_TYPE_VECT, Value(sample));
  element->waveform = waveform;
  result->element = element;
  result->setValueResult(VAR_TYPE_CVAR, Value(waveform->signal.valueAt(sample)));
  return result;
}

Compiler::ResultPtr Compiler::evalArgList(const ExprPtr& node, const ScopePtr& scope) {
  using namespace compiler_declarations_detail;
  return evalList(*this, ListKind::Argument, node, scope);
}

Compiler::ResultPtr Compiler::evalDeclList(const ExprPtr& node, const ScopePtr& scope) {
  using namespace compiler_declarations_detail;
  return evalList(*this, ListKind::Declaration, node, scope);
}

Compiler::ResultPtr Compiler::evalStmtList(const ExprPtr& node, const ScopePtr& scope) {
  using namespace compiler_declarations_detail;
  return evalList(*this, ListKind::Statement, node, scope);
}

Compiler::ResultPtr Compiler::evalArgument(const ExprPtr& node, const ScopePtr& scope) {
  if (!node) return nullptr;
  setCurrentLine(node->line);
  switch (node->type) {
    case eCOMMAND: return evalCommand(node, scope);
    case eFUNCTIONCALL: return evalFunctionCall(node, scope);
    case eVARIABLE: return evalVariable(node, scope);
    case eOPERATOR: return evalOperator(node, scope);
    case eARRAY: return evalArray(node, scope);
    case eVALUE: return evalValue(node, scope);
    default: compiler_declarations_detail::refuseElement(*node, "an argument list");
  }
}

Compiler::ResultPtr Compiler::evalStatement(const ExprPtr& node, const ScopePtr& scope) {
  if (!node) return nullptr;
  setCurrentLine(node->line);
  switch (node->type) {
    case eCOMMAND: return evalCommand(node, scope);
    case eFUNCTION: return evalFunction(node, scope);
    case eFUNCTIONCALL: return evalFunctionCall(node, scope);
    case eVARIABLE: return evalVariable(node, scope);
    case eOPERATOR: return evalOperator(node, scope);
    case eDECLLIST: return evalDeclList(node, scope);
    case eSTMTLIST: return evalStmtList(node, scope);
    default: compiler_declarations_detail::refuseElement(*node, "a statement list");
  }
}

}  // namespace quelmar

#include "Compiler.h"
#include "CompileContext.h"
#include "CompilerCallDiagnostics.h"
#include "CompilerOperands.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "AWGCompilerConfig.h"
#include "AsmCommands.h"
#include "CompilerExceptions.h"
#include "CustomFunctions.h"
#include "CustomFunctionsExceptions.h"
#include "ErrorMessages.h"
#include "MessageIds.h"
#include "EvalResults.h"
#include "ProgramReport.h"
#include "QMException.h"
#include "Resources.h"
#include "Waveform.h"

namespace quelmar {
namespace compiler_evaluate_detail {

/// Nested evaluations allowed below this many: user functions are inlined, so a
/// recursion without a compile-time end must stop before the thread's stack does.
constexpr uint64_t kMaxEvalDepth = 500;
/// The unroll limit bounds each loop on its own and the depth limit each chain of calls,
/// but nested loops, loops in called functions and functions that call themselves twice
/// multiply them without bound. The whole compilation therefore evaluates at most this
/// many expression nodes per iteration the unroll limit allows: room for the largest
/// loop with a body of that many nodes (its head counted), and with the module's limit
/// millions of nodes, far more than a program whose code fits the device's instruction
/// memory needs...
constexpr uint64_t kEvaluationsPerUnrolledIteration = 64;
/// ...and this many besides, so that a configuration with a small unroll limit still
/// compiles a program of some length.
constexpr uint64_t kEvaluationsBesideLoops = uint64_t{1} << 14;
/// A generated waveform's function text shows at most this many arguments.
constexpr std::size_t kShownArguments = 10;

/// Counts one nested evaluation for as long as it runs, whichever way it ends.
class DepthCount {
 public:
  explicit DepthCount(uint64_t& depth) : m_depth(depth) { ++m_depth; }
  ~DepthCount() { --m_depth; }
  DepthCount(const DepthCount&) = delete;
  DepthCount& operator=(const DepthCount&) = delete;

 private:
  uint64_t& m_depth;
};

/// Suspends the program report until it goes; the elements made meanwhile belong to an
/// element the caller adds afterwards (or to none).
class ReportSuspension {
 public:
  explicit ReportSuspension(ProgramReport& report) : m_report(&report) { m_report->suspend(); }
  ~ReportSuspension() { release(); }
  ReportSuspension(const ReportSuspension&) = delete;
  ReportSuspension& operator=(const ReportSuspension&) = delete;
  void release() {
    if (m_report) m_report->resume();
    m_report = nullptr;
  }

 private:
  ProgramReport* m_report;
};

/// The return label of one user function call: on the stack from the start of the call
/// until the call is left, by whatever way, so that a return of an outer function never
/// branches to the label of a call that failed.
class ReturnLabel {
 public:
  ReturnLabel(std::vector<std::string>& stack, CompileContext& context) : m_stack(stack), m_depth(stack.size()) {
    m_stack.push_back(context.newLabel("ret"));
  }
  ~ReturnLabel() {
    if (m_stack.size() > m_depth) m_stack.resize(m_depth);
  }
  ReturnLabel(const ReturnLabel&) = delete;
  ReturnLabel& operator=(const ReturnLabel&) = delete;

 private:
  std::vector<std::string>& m_stack;
  std::size_t m_depth;
};

/// The name of one user function call on the stack of calls being evaluated, for as long
/// as the call is.
class CallName {
 public:
  CallName(std::vector<std::string>& stack, const std::string& name) : m_stack(stack), m_depth(stack.size()) {
    m_stack.push_back(name);
  }
  ~CallName() { m_stack.resize(m_depth); }
  CallName(const CallName&) = delete;
  CallName& operator=(const CallName&) = delete;

 private:
  std::vector<std::string>& m_stack;
  std::size_t m_depth;
};

/// Restores a flag of the compiler when the scope ends.
class FlagRestore {
 public:
  FlagRestore(bool& flag, bool value) : m_flag(flag), m_saved(flag) { m_flag = value; }
  ~FlagRestore() { m_flag = m_saved; }
  FlagRestore(const FlagRestore&) = delete;
  FlagRestore& operator=(const FlagRestore&) = delete;

 private:
  bool& m_flag;
  bool m_saved;
};

Expression::Ptr_t child(const Expression::Ptr_t& node, std::size_t index) {
  return node && index < node->children.size() ? node->children[index] : Expression::Ptr_t();
}

/// While it lives, a function's body is checked as it would run (a loop on a variable
/// of the program still ends); when it goes, nothing the check did lasts: no
/// compile-time value it assigned, no node write it listed.
class CheckLeavesNoTrace {
 public:
  CheckLeavesNoTrace(const Expression::Ptr_t& body, const std::shared_ptr<Resources>& scope,
                     std::vector<int32_t>& usedNodes)
      : m_kept(body, scope), m_usedNodes(usedNodes), m_usedNodeCount(usedNodes.size()) {}
  ~CheckLeavesNoTrace() { m_usedNodes.resize(m_usedNodeCount); }
  CheckLeavesNoTrace(const CheckLeavesNoTrace&) = delete;
  CheckLeavesNoTrace& operator=(const CheckLeavesNoTrace&) = delete;

 private:
  compiler_operands::CompileTimeValuesKept m_kept;
  std::vector<int32_t>& m_usedNodes;
  std::size_t m_usedNodeCount;
};

std::string joinTypeNames(const std::vector<VarType>& types) {
  std::string text = "(";
  for (std::size_t i = 0; i < types.size(); ++i) text += (i ? ", " : "") + varTypeToString(types[i]);
  return text + ")";
}

/// The parameter types of a definition's parameter child, in order.
std::vector<VarType> parameterTypes(const Expression::Ptr_t& parameters) {
  std::vector<VarType> types;
  if (!parameters) return types;
  if (parameters->type != ePARAMLIST) return {parameters->varType};
  for (const Expression::Ptr_t& parameter : parameters->children)
    types.push_back(parameter ? parameter->varType : VAR_TYPE_NONE);
  return types;
}

/// A waveform's function text shows the call with its first arguments only.
std::string shortFunctionText(const std::string& text) {
  std::size_t commas = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != ',') continue;
    if (++commas == kShownArguments) return text.substr(0, i) + " ...)";
  }
  return text;
}

/// The name of the call argument a value error concerns; nullptr when the index names no
/// argument of this call (a waveform function counts its name in front, so its index
/// can lie one past the last argument).
const std::string* argumentName(const std::vector<std::string>& names, uint64_t index) {
  if (index >= names.size()) return nullptr;
  return &names[static_cast<std::size_t>(index)];
}

using compiler_operands::isCompileTime;

/// Binds the argument values of a call to the function's parameters in its fresh scope,
/// the register loads of var parameters going to code. False, after message 55, for a
/// value the parameter does not take.
bool bindParameters(Compiler& compiler, const Resources::Function& function, const EvalResults& arguments,
                    const std::shared_ptr<Resources>& scope, std::vector<AsmEntry>& code) {
  const std::vector<Resources::Variable>& parameters = function.getParameters();
  for (std::size_t i = 0; i < parameters.size() && i < arguments.values.size(); ++i) {
    const Resources::Variable& parameter = parameters[i];
    const EvalResultValue& value = arguments.values[i];
    const char* expected = nullptr;
    try {
      switch (parameter.value.varType) {
        case VAR_TYPE_VAR: {
          const int32_t reg = scope->getVariableRegister(parameter.name);
          std::vector<AsmEntry> load = isCompileTime(value.varType)
                                           ? compiler.asmCommands().addi(reg, 0, value.value)
                                           : compiler.asmCommands().addi(reg, value.reg, 0.0);
          code.insert(code.end(), load.begin(), load.end());
          break;
        }
        case VAR_TYPE_STRING:
          if (value.varType != VAR_TYPE_STRING) expected = "string";
          else scope->setStringValue(parameter.name, value.value.toString(), value.valueType);
          break;
        case VAR_TYPE_CONST:
          if (!isCompileTime(value.varType)) expected = "const";
          else scope->setConstValue(parameter.name, value.valueType, true, value.value.toDouble());
          break;
        case VAR_TYPE_WAVE:
          if (value.varType != VAR_TYPE_WAVE) expected = "wave";
          else scope->setWaveValue(parameter.name, value.value.toString(), value.valueType);
          break;
        case VAR_TYPE_CVAR:
          if (!isCompileTime(value.varType)) expected = "const";
          else scope->setCvarValue(parameter.name, value.valueType, value.value.toDouble());
          break;
        default: break;
      }
    } catch (const ResourcesException& e) {
      compiler.error(e.what());
      continue;
    }
    if (expected) {
      compiler.error(
          ErrorMessages::format(msg::kInvalidArgumentTypeFunctionExpectsArgument, varTypeToString(value.varType), function.getName(), parameter.name, expected));
      return false;
    }
  }
  return true;
}

/// Gives every record and the result the report element's id, closes the open link at
/// the element, adds it and opens the link that leaves it.
void attachElement(ProgramReport& report, EvalResults& result, const Element& element, bool stampRecords = true) {
  if (stampRecords) {
    for (AsmEntry& entry : result.code) entry.elementId = element.id;
  }
  result.reportId = element.id;
  report.endElement(element, false);
  report.addElement(element);
  report.beginElement(element, "", false);
}

}  // namespace compiler_evaluate_detail

uint64_t Compiler::evaluationLimit(const AWGCompilerConfig& config) {
  using namespace compiler_evaluate_detail;
  // A limit from the configuration, so far beyond any compilation's reach that the
  // product cannot wrap.
  constexpr uint64_t kLargestUnrollLimit = (std::numeric_limits<uint64_t>::max() - kEvaluationsBesideLoops) /
                                           kEvaluationsPerUnrolledIteration;
  return std::min(config.sizeLimit, kLargestUnrollLimit) * kEvaluationsPerUnrolledIteration + kEvaluationsBesideLoops;
}

Compiler::ResultPtr Compiler::evaluate(const ExprPtr& node, const ScopePtr& scope) {
  using namespace compiler_evaluate_detail;
  if (!node) return nullptr;
  const DepthCount depth(m_evalDepth);
  if (m_evalDepth >= kMaxEvalDepth) {
    using compiler_call_diagnostics::depthLimitText;
    QM_THROW(CompilerException(depthLimitText(kMaxEvalDepth, m_callNames, m_currentLine)));
  }
  const uint64_t limit = evaluationLimit(*m_config);
  if (++m_evaluations > limit) {
    QM_THROW(CompilerException("Evaluation limit (" + std::to_string(limit) +
                               " expression nodes) exceeded during program evaluation: loops or recursive calls "
                               "unroll too far"));
  }
  if (cancelRequested()) return nullptr;
  setCurrentLine(node->line);
  switch (node->type) {
    case eCOMMAND: return evalCommand(node, scope);
    case eFUNCTION: return evalFunction(node, scope);
    case eFUNCTIONCALL: return evalFunctionCall(node, scope);
    case eVARIABLE: return evalVariable(node, scope);
    case eOPERATOR: return evalOperator(node, scope);
    case eARRAY: return evalArray(node, scope);
    case eARGLIST: return evalArgList(node, scope);
    case eDECLLIST: return evalDeclList(node, scope);
    case eSTMTLIST: return evalStmtList(node, scope);
    case eLABEL: {
      const ExprPtr name = child(node, 0);
      if (!name) break;
      auto result = std::make_shared<EvalResults>();
      result->code.push_back(m_asmCommands->label(name->text));
      return result;
    }
    case eVARIABLETYPE: return nullptr;
    case eVALUE: return evalValue(node, scope);
    default: break;
  }
  QM_THROW(CompilerException("Internal compiler error: type " + expressionTypeToString(node->type) +
                             " should never need to be evaluated."));
}

Compiler::ResultPtr Compiler::evalCommand(const ExprPtr& node, const ScopePtr& scope) {
  auto result = std::make_shared<EvalResults>();
  switch (node->commandType) {
    case eIF: return evalIf(node, scope);
    case eIFELSE: return evalIfElse(node, scope);
    case eSWITCH: return evalSwitch(node, scope);
    case eCASE: QM_THROW(CompilerException(ErrorMessages::format(msg::kCaseShouldCalledOutSwitchStatment)));
    case eFOR: return evalFor(node, scope);
    case eWHILE: return evalWhile(node, scope);
    case eDOWHILE: return evalDoWhile(node, scope);
    case eREPEAT: return evalRepeat(node, scope);
    case eCONDEXPR: return evalCondExpr(node, scope);
    case eCONTINUE: error(ErrorMessages::format(msg::kStatementNotSupported, "continue"), node->line); break;
    case eBREAK: error(ErrorMessages::format(msg::kStatementNotSupported, "break"), node->line); break;
    case eRETURN: return evalReturn(node, scope);
    case eNEG: return evalNegate(node, scope);
    case ePOS: return evalPlus(node, scope);
    case eINV: return evalInvert(node, scope);
    case eNOT: return evalNot(node, scope);
    case eNOCMD: error(ErrorMessages::format(msg::kExpectedCommand)); break;
    default: break;
  }
  return result;
}

Compiler::ResultPtr Compiler::evalFunction(const ExprPtr& node, const ScopePtr& scope) {
  using namespace compiler_evaluate_detail;
  auto result = std::make_shared<EvalResults>();
  const ExprPtr nameNode = child(child(node, 0), 0);
  if (!nameNode) {
    error(ErrorMessages::format(msg::kFunctionDoesNotName));
    return result;
  }
  const std::string& name = nameNode->text;
  if (m_customFunctions->isFunction(name)) {
    error(ErrorMessages::format(msg::kFunctionPredefinedFunctionCannotOverwritten, name));
    return result;
  }
  const ExprPtr parameters = child(node, 1);
  const ExprPtr body = child(node, 2);
  const ExprPtr returnTypeNode = child(node, 3);
  const std::string signature = joinTypeNames(parameterTypes(parameters));
  const VarType returnType = returnTypeNode ? returnTypeNode->varType : VAR_TYPE_VOID;
  Resources::FunctionPtr function;
  try {
    function = scope->defineFunction(name, signature, returnType);
  } catch (const ResourcesException& e) {
    error(e.what());
    return result;
  }
  try {
    function->addParameters(parameters);
  } catch (const ResourcesException& e) {
    error(e.what(), parameters ? parameters->line : -1);
    return result;
  }
  const std::string emptyText = ErrorMessages::format(msg::kFunctionEmpty, varTypeToString(returnType), name, signature);
  if (!body) {
    warning(emptyText);
    return result;
  }
  function->getScope()->setParent(scope);
  ResultPtr bodyResult;
  if (name == "main") {
    bodyResult = evaluate(body, function->getScope());
    if (!bodyResult) {
      warning(emptyText);
      return std::make_shared<EvalResults>();
    }
    // main runs where it stands, between the statements around it: its plays join their
    // play/load chain at that place, as its code joins theirs.
    result->code.insert(result->code.end(), bodyResult->code.begin(), bodyResult->code.end());
    result->node = bodyResult->node;
  } else {
    // The body is only checked here; each call inlines it again, and the calls
    // make the report's elements.
    ReportSuspension suspension(*m_report);
    function->setBody(body);
    {
      const FlagRestore checking(m_checkingFunctionBody, true);
      const CheckLeavesNoTrace noTrace(body, scope, m_usedNodes);
      bodyResult = evaluate(body, function->getScope());
    }
    suspension.release();
    if (!bodyResult) {
      warning(emptyText);
      return std::make_shared<EvalResults>();
    }
  }
  if (returnType != VAR_TYPE_VOID && !bodyResult->returned) {
    error(ErrorMessages::format(msg::kFunctionReachesEndWithoutReturning, name, varTypeToString(returnType)), node->line);
    return std::make_shared<EvalResults>();
  }
  return result;
}

Compiler::ResultPtr Compiler::evalFunctionCall(const ExprPtr& node, const ScopePtr& scope) {
  const ExprPtr callee = compiler_evaluate_detail::child(node, 0);
  if (!callee) QM_THROW(CompilerException("Internal compiler error: function call without a name"));
  if (scope->isFunctionDefined(callee->text, "")) return callUserFunction(node, scope, callee->text);
  return callBuiltinFunction(node, scope, callee->text);
}

Compiler::ResultPtr Compiler::callUserFunction(const ExprPtr& node, const ScopePtr& scope, const std::string& name) {
  using namespace compiler_evaluate_detail;
  using compiler_call_diagnostics::failedCallKey;
  auto result = std::make_shared<EvalResults>();
  const ReturnLabel returnLabel(m_returnLabels, *m_context);
  const CallName callName(m_callNames, name);
  const ExprPtr argumentNode = child(node, 1);
  const ResultPtr arguments = evaluate(argumentNode, scope);
  std::string signature;
  if (arguments) {
    std::vector<VarType> types;
    for (const EvalResultValue& value : arguments->values) types.push_back(value.varType);
    signature = joinTypeNames(types);
  }
  const Resources::FunctionPtr function = scope->findFunction(name, signature);
  if (!function) {
    error(ErrorMessages::format(msg::kFunctionNotFoundPossibleAlternatives, name + signature));
    for (const std::string& alternative : scope->listFunctions(name)) error("\t" + alternative);
    return result;
  }
  function->renewScope();
  const ScopePtr functionScope = function->getScope();
  const VarType returnType = function->getReturnType();
  const std::size_t parameterCount = function->getParameters().size();
  const std::size_t argumentCount = arguments ? arguments->values.size() : 0;
  // The arguments' records run before the body; nothing reads them from the arguments again.
  if (arguments) compiler_operands::takeRecords(result->code, arguments->code);
  if (argumentCount != parameterCount) {
    error(ErrorMessages::format(msg::kUserFunctionExpectsArguments, name, parameterCount, argumentCount));
    return std::make_shared<EvalResults>();
  }
  if (arguments && !bindParameters(*this, *function, *arguments, functionScope, result->code))
    return std::make_shared<EvalResults>();
  // A function that called itself twice with an error in it would otherwise be evaluated
  // once per call of the whole call tree, to the evaluation limit.
  const std::vector<EvalResultValue> noArguments;
  const std::vector<EvalResultValue>& argumentValues = arguments ? arguments->values : noArguments;
  if (repetitionLeftOut()) {
    const auto failed = m_failedCalls.find(failedCallKey(*function, argumentValues));
    if (failed != m_failedCalls.end()) {
      result->values = failed->second.values;
      result->text = name + "(" + (arguments ? arguments->text : std::string()) + ")";
      return result;
    }
  }
  const uint64_t errorsBefore = m_errorCount;
  const auto rememberFailure = [&] {
    if (m_errorCount == errorsBefore) return;
    m_failedCalls[failedCallKey(*function, argumentValues)] = FailedCall{result->values};
  };
  if (returnType == VAR_TYPE_VAR) functionScope->setReturnRegister(m_context->newRegister());

  ResultPtr body;
  {
    ReportSuspension suspension(*m_report);
    const int32_t callLine = m_currentLine;
    const bool outerCall = m_inFunctionCall;
    try {
      const FlagRestore inCall(m_inFunctionCall, true);
      // The body as it was defined, not a copy: evaluating leaves the tree as it found
      // it (the one field it sets, a declaration's type on its target, is set alike each
      // time), and a copy per call cost a deep recursion more than the calls themselves.
      body = evaluate(function->getBody(), functionScope);
    } catch (CustomFunctionsValueException& e) {
      // A value refused inside the body: report it where the value came from, which is
      // the outermost call that passed it in as a plain variable.
      const std::vector<Resources::Variable>& parameters = function->getParameters();
      const auto found = std::find_if(parameters.begin(), parameters.end(),
                                      [&](const Resources::Variable& p) { return p.name == e.argumentText(); });
      if (found == parameters.end()) {
        error(e.what());
      } else {
        const std::size_t position = static_cast<std::size_t>(found - parameters.begin());
        const std::vector<std::string> names = collectVariableNames(argumentNode, scope);
        if (outerCall && position < names.size() && !names[position].empty()) {
          e.setArgumentText(names[position]);
          throw;
        }
        setCurrentLine(callLine);
        error(e.what());
      }
    }
  }
  if (!body) {
    rememberFailure();
    return result;
  }
  compiler_operands::takeRecords(result->code, body->code);
  // The arguments are computed before the body runs, their plays and loads too.
  if (arguments) result->node = arguments->node;
  compiler_operands::chainNodes(result->node, body->node);
  result->text = name + "(" + (arguments ? arguments->text : std::string()) + ")";
  // Inside another call, that call gives every record its own element afterwards: stamping
  // them here too would walk a deep recursion's records once per level.
  const bool outermostCall = m_callNames.size() == 1;
  attachElement(*m_report, *result, Element(m_context->newElementId(), Element::FUNC, result->text, scope->getName(), node->line),
                outermostCall);
  if (m_returnLabels.empty()) QM_THROW(CompilerException(ErrorMessages::format(msg::kReturnLabelStackEmpty)));
  result->code.push_back(m_asmCommands->label(m_returnLabels.back()));
  m_returnLabels.pop_back();
  if (returnType == VAR_TYPE_VOID || body->returned) {
    result->setValueRegisterResult(returnType, functionScope->getReturnValue(), functionScope->getReturnRegister());
  }
  rememberFailure();
  return result;
}

Compiler::ResultPtr Compiler::callBuiltinFunction(const ExprPtr& node, const ScopePtr& scope,
                                                  const std::string& name) {
  using namespace compiler_evaluate_detail;
  auto result = std::make_shared<EvalResults>();
  const ScopePtr callScope = scope->addChildScope(name);
  const ExprPtr argumentNode = child(node, 1);
  const ResultPtr arguments = evaluate(argumentNode, callScope);
  std::vector<EvalResultValue> values;
  if (arguments) {
    result->code.insert(result->code.end(), arguments->code.begin(), arguments->code.end());
    values = arguments->values;
  }
  const int32_t nameLine = child(node, 0)->line;
  ResultPtr call;
  try {
    call = m_customFunctions->call(name, values, scope);
  } catch (const CustomFunctionsException& e) {
    error(e.what(), nameLine);
    return result;
  } catch (CustomFunctionsValueException& e) {
    if (m_inFunctionCall) {
      // The enclosing call reports it, at the call that passed the value in.
      const std::vector<std::string> names = collectVariableNames(argumentNode, callScope);
      if (const std::string* argument = argumentName(names, e.argumentIndex())) e.setArgumentText(*argument);
      throw;
    }
    error(e.what(), nameLine);
    return result;
  } catch (const WavetableException& e) {
    error(e.what(), node->line);
    return result;
  } catch (const compiler_call_diagnostics::CallConversionError&) {
    throw;
  } catch (const boost::numeric::bad_numeric_cast& e) {
    // Boost's text names neither the call nor the argument.
    namespace diagnostics = compiler_call_diagnostics;
    throw diagnostics::CallConversionError(diagnostics::conversionFailureText(e.what(), name, values));
  }
  if (call) {
    result->code.insert(result->code.end(), call->code.begin(), call->code.end());
    result->values = call->values;
    if (arguments) result->node = arguments->node;
    compiler_operands::chainNodes(result->node, call->node);
    result->waveform = call->waveform;
  }
  result->text = name + "(" + (arguments ? arguments->text : std::string()) + ")";
  const Element element(m_context->newElementId(), Element::INST, result->text, scope->getName(), node->line);
  if (result->waveform) result->waveform->function = shortFunctionText(result->text);
  attachElement(*m_report, *result, element);
  const int32_t address = m_customFunctions->lastNodeAddress;
  if (address >= 0 && std::find(m_usedNodes.begin(), m_usedNodes.end(), address) == m_usedNodes.end()) {
    m_usedNodes.push_back(address);
    m_usedNodes.push_back(m_customFunctions->lastNodeWidth);
  }
  return result;
}

}  // namespace quelmar

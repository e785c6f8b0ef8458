// User functions: their definition and lookup in the scope tree, their parameters and
// fresh per-call scopes, and the return slots of function scopes.
#include "Resources.h"

#include "CompilerExceptions.h"
#include "ErrorMessages.h"
#include "MessageIds.h"
#include "Expression.h"

namespace quelmar {
namespace resourcesFunctionsDetail {

// var, const and cvar are interchangeable when a call selects a function.
std::string normaliseSignature(std::string signature) {
  // The search resumes just past the inserted text, so a replacement is never scanned again:
  // replacing "cvar" with "const" at index 0 makes the next search start at index 5.
  auto replaceAll = [&signature](const std::string& from, const std::string& to) {
    for (std::size_t at = signature.find(from); at != std::string::npos; at = signature.find(from, at + to.size()))
      signature.replace(at, from.size(), to);
  };
  // The order matters: cvar becomes const first, then every const, the converted ones included,
  // becomes var, so a cvar ends as var in two steps.
  replaceAll("cvar", "const");
  replaceAll("const", "var");
  return signature;
}

}  // namespace resourcesFunctionsDetail

// ---------------------------------------------------------------- Function

Resources::Function::Function(const std::string& name, const std::string& signature, VarType returnType,
                              const std::shared_ptr<Resources>& definingScope)
    : m_name(name),
      m_signature(signature),
      m_matchedSignature(resourcesFunctionsDetail::normaliseSignature(signature)),
      m_returnType(returnType),
      m_scope(std::make_shared<Resources>(name, definingScope)) {
  // Marks this scope as a function scope: functionScope and setReturnValue stop at the first scope
  // whose return type is not VAR_TYPE_NONE, so return statements in the body land here.
  m_scope->m_returnType = returnType;
}

// Takes either a single parameter node or an ePARAMLIST whose children are the parameters in
// order; a null node adds no parameter.
void Resources::Function::addParameters(const std::shared_ptr<Expression>& node) {
  if (!node) return;
  if (node->type != ePARAMLIST) {
    addParameter(node->text, node->varType);
    return;
  }
  for (const auto& child : node->children) {
    // The parser puts no empty entry into a parameter list; skip one rather than crash.
    if (child) addParameter(child->text, child->varType);
  }
}

// Each parameter is declared in the current function scope and also kept in m_parameters, which
// renewScope copies into every fresh scope. A var parameter is refused unless the function returns
// void or var, and an unknown type throws before anything is recorded.
void Resources::Function::addParameter(const std::string& name, VarType type) {
  switch (type) {
    case VAR_TYPE_VAR:
      if (m_returnType != VAR_TYPE_VOID && m_returnType != VAR_TYPE_VAR)
        throw ResourcesException(ErrorMessages::format(msg::kFunctionCannotVarArgumentReturnValue, m_name, varTypeToString(m_returnType)));
      m_scope->declareVar(name, VALUE_TYPE_ARG);
      break;
    case VAR_TYPE_STRING:
      m_scope->declareString(name, VALUE_TYPE_ARG);
      break;
    case VAR_TYPE_CONST:
      m_scope->declareConst(name, VALUE_TYPE_ARG);
      break;
    case VAR_TYPE_WAVE:
      m_scope->declareWaveParameter(name, VALUE_TYPE_ARG);
      break;
    case VAR_TYPE_CVAR:
      m_scope->declareCvar(name, VALUE_TYPE_ARG);
      break;
    default:
      throw ResourcesException(
          ErrorMessages::format(msg::kInvalidArgumentTypeFunctionExpectsArgument, varTypeToString(type), m_name, name, "const, cvar, string, wave or var"));
  }
  Variable parameter;
  // The entry has no value yet, and a register of -1 counts as unassigned: getVariableRegister
  // gives an entry whose register is below 1 a new one on first use.
  parameter.value = EvalResultValue(type, VALUE_TYPE_NONE, Value(), -1);
  parameter.name = name;
  parameter.defined = true;
  m_parameters.push_back(std::move(parameter));
}

// Builds a new scope under the same parent, named by name plus signature. It holds only the
// unbound parameters and the old scope's return type, value and register, so anything else
// declared in the previous scope is dropped.
void Resources::Function::renewScope() {
  auto fresh = std::make_shared<Resources>(m_name + m_signature, m_scope->m_parent);
  fresh->m_variables.assign(m_parameters.begin(), m_parameters.end());
  fresh->m_returnType = m_scope->m_returnType;
  fresh->m_returnValue = m_scope->m_returnValue;
  fresh->m_returnRegister = m_scope->m_returnRegister;
  m_scope = std::move(fresh);
}

// Both sides are compared after normalising, so a call written with const or cvar matches a
// definition written with var. Signatures shorter than three characters on both sides count as
// empty lists, so "" matches "()".
bool Resources::Function::matchesSignature(const std::string& signature) const {
  // Shorter than "(x)": both lists are empty.
  if (signature.size() < 3 && m_signature.size() < 3) return true;
  return resourcesFunctionsDetail::normaliseSignature(signature) == m_matchedSignature;
}

void Resources::Function::setBody(const std::shared_ptr<Expression>& body) { m_body = cloneExpressionTree(body); }

// ---------------------------------------------------------------- functions of a scope

Resources::FunctionPtr Resources::defineFunction(const std::string& name, const std::string& signature,
                                                 VarType returnType) {
  // Only this scope is checked, so the same name and normalised signature may also exist in an
  // enclosing scope; findFunction then meets the inner one first.
  if (isFunctionDefinedHere(name, signature)) throw ResourcesException(ErrorMessages::format(msg::kTriedDefineButAlreadyDefined, name));
  auto function = std::make_shared<Function>(name, signature, returnType, shared_from_this());
  m_functions.push_back(function);
  return function;
}

bool Resources::isFunctionDefinedHere(const std::string& name, const std::string& signature) const {
  for (const auto& function : m_functions)
    if (function->getName() == name && function->matchesSignature(signature)) return true;
  return false;
}

// Searches this scope in definition order, then each enclosing scope in turn. The innermost match
// wins, and nullptr comes back when no scope up to the root matches.
Resources::FunctionPtr Resources::findFunction(const std::string& name, const std::string& signature) const {
  for (const auto& function : m_functions)
    if (function->getName() == name && function->matchesSignature(signature)) return function;
  auto parent = m_parent.lock();
  return parent ? parent->findFunction(name, signature) : nullptr;
}

// With an empty signature only the name must match, in this scope or any enclosing one; otherwise
// the name and the normalised signature must both match, through findFunction.
bool Resources::isFunctionDefined(const std::string& name, const std::string& signature) const {
  if (!signature.empty()) return findFunction(name, signature) != nullptr;
  for (const auto& function : m_functions)
    if (function->getName() == name) return true;
  auto parent = m_parent.lock();
  return parent && parent->isFunctionDefined(name, signature);
}

// Collects name plus signature for every overload with this name, this scope's first and then
// those of each enclosing scope.
std::vector<std::string> Resources::listFunctions(const std::string& name) const {
  std::vector<std::string> texts;
  for (const auto& function : m_functions)
    if (function->getName() == name) texts.push_back(function->getName() + function->getSignature());
  if (auto parent = m_parent.lock()) {
    auto above = parent->listFunctions(name);
    texts.insert(texts.end(), above.begin(), above.end());
  }
  return texts;
}

// Only this scope's own functions are looked at, not those of parents or children.
bool Resources::hasMainFunction() const {
  for (const auto& function : m_functions)
    if (function->getName() == "main") return true;
  return false;
}

// ---------------------------------------------------------------- return slots

const Resources* Resources::functionScope() const {
  // Each parent is held while it is looked at; the scopes below keep only weak links.
  std::shared_ptr<const Resources> held;
  // Walks up to the first scope that carries a return type. held keeps each parent alive while it
  // is examined, because m_parent is only a weak link.
  for (const Resources* scope = this; scope;) {
    if (scope->m_returnType != VAR_TYPE_NONE) return scope;
    held = scope->m_parent.lock();
    scope = held.get();
  }
  // Reaching the root without a function scope means a return statement outside any function.
  throw ResourcesException(ErrorMessages::format(msg::kReturnStatementNotFunction));
}

// Runs the const walk and casts the result back, since this overload starts from a non-const
// object.
Resources* Resources::functionScope() {
  return const_cast<Resources*>(static_cast<const Resources*>(this)->functionScope());
}

VarType Resources::getReturnType() const { return functionScope()->m_returnType; }

// Unlike functionScope, the walk stops without storing anything at a lookahead scope met on the
// way up. The lookahead flag is tested before the return type, so a lookahead function scope
// stores nothing either.
void Resources::setReturnValue(const Value& value) {
  std::shared_ptr<Resources> held;
  for (Resources* scope = this; scope;) {
    if (scope->m_lookahead) return;
    if (scope->m_returnType != VAR_TYPE_NONE) {
      scope->m_returnValue = value;
      return;
    }
    held = scope->m_parent.lock();
    scope = held.get();
  }
  throw ResourcesException(ErrorMessages::format(msg::kReturnStatementNotFunction));
}

Value Resources::getReturnValue() const { return functionScope()->m_returnValue; }

// Like getReturnRegister below, this goes through functionScope, so it throws when used outside a
// function.
void Resources::setReturnRegister(int32_t reg) { functionScope()->m_returnRegister = reg; }

int32_t Resources::getReturnRegister() const { return functionScope()->m_returnRegister; }

}  // namespace quelmar

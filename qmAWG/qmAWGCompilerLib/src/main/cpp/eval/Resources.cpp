// Scopes and their variables: declarations, the lookup through the scope chain, and the
// checked reads and writes of compile-time values.
#include "Resources.h"

#include "AWGCompilerConfig.h"
#include "CompileContext.h"
#include "CompilerExceptions.h"
#include "ErrorMessages.h"
#include "MessageIds.h"

namespace quelmar {

Resources::Resources(const std::string& name, const AWGCompilerConfig& config,
                     std::shared_ptr<CompileContext> context)
    : m_name(name), m_context(context ? std::move(context) : std::make_shared<CompileContext>()) {
  // The counters restart before anything is declared, so numbering starts afresh even with a
  // context used before.
  m_context->restartNumbering();
  // The predefined scope is a parentless scope of its own; it is not a root, so making it
  // neither restarts the numbering nor makes yet another predefined scope.
  if (name != "static") {
    // The private tagged constructor is reached with new because std::make_shared cannot call it.
    // The predefined scope shares this root's context.
    m_predefinedScope = std::shared_ptr<Resources>(new Resources("static", m_context, PredefinedTag{}));
    m_predefinedScope->declarePredefinedConstants(config.deviceType);
  }
}

Resources::Resources(const std::string& name, std::shared_ptr<CompileContext> context, PredefinedTag)
    : m_name(name), m_context(std::move(context)) {}

Resources::Resources(const std::string& name, const std::weak_ptr<Resources>& parent)
    : m_name(name), m_parent(parent) {
  // A child takes the parent's predefined scope and context, so registers and labels count across
  // the whole tree rather than per scope.
  if (auto alive = parent.lock()) {
    m_predefinedScope = alive->m_predefinedScope;
    m_context = alive->m_context;
  } else {
    // Nothing to number with: a scope of its own compilation.
    m_context = std::make_shared<CompileContext>();
  }
}

Resources::~Resources() = default;

std::shared_ptr<Resources> Resources::addChildScope(const std::string& childName) {
  // shared_from_this needs this scope already owned by a shared_ptr. m_children keeps the child
  // alive while its parent link stays weak. Example: scope "global" with childName "body" gives
  // "global:body".
  auto child = std::make_shared<Resources>(m_name + ":" + childName, shared_from_this());
  m_children.push_back(child);
  return child;
}

// Example: setScopeType(SCOPE_LOOP) on a fresh scope gives 1; a second call, even with SCOPE_LOOP
// again, gives 3.
void Resources::setScopeType(int type) { m_scopeType = m_scopeType == SCOPE_NONE ? type : SCOPE_LOOPED_BRANCH; }

void Resources::setParent(const std::shared_ptr<Resources>& parent) { m_parent = parent; }

// ---------------------------------------------------------------- declarations

void Resources::declare(const std::string& name, VarType varType, ValueType valueType, const Value& value,
                        int32_t reg, bool defined) {
  // The duplicate test covers predefined names too, so no scope can redeclare a language constant.
  // A name from an enclosing scope may be declared again here.
  if (isDeclaredLocally(name)) throw ResourcesException(ErrorMessages::format(msg::kTriedDefineButAlreadyDefined, name));
  Variable entry;
  entry.value = EvalResultValue(varType, valueType, value, reg);
  entry.name = name;
  entry.defined = defined;
  m_variables.push_back(std::move(entry));
  // The index is kept in step only once it exists. Example: the ninth declaration finds it empty
  // and skips it; the next lookup builds it from all nine; the tenth is then added here. The
  // pointer stays valid because list elements never move.
  if (!m_index.empty()) m_index.emplace(m_variables.back().name, &m_variables.back());
}

void Resources::declareVar(const std::string& name, ValueType valueType) {
  if (isDeclaredLocally(name)) throw ResourcesException(ErrorMessages::format(msg::kTriedDefineButAlreadyDefined, name));
  // The register is taken only once the name is known to be new, so that a failed
  // declaration uses up no register.
  declare(name, VAR_TYPE_VAR, VALUE_TYPE_NONE, Value(0), newRegister(), valueType == VALUE_TYPE_ARG);
}

void Resources::declareString(const std::string& name, ValueType valueType) {
  // Strings, consts and cvars start defined only as parameters (VALUE_TYPE_ARG), whose value
  // arrives with the call. Any other stays undefined until written, so a checked read before then
  // fails with 151.
  declare(name, VAR_TYPE_STRING, valueType, Value(std::string()), -1, valueType == VALUE_TYPE_ARG);
}

void Resources::declareConst(const std::string& name, ValueType valueType) {
  declare(name, VAR_TYPE_CONST, valueType, Value(0), -1, valueType == VALUE_TYPE_ARG);
}

void Resources::declareCvar(const std::string& name, ValueType valueType) {
  declare(name, VAR_TYPE_CVAR, valueType, Value(0), -1, valueType == VALUE_TYPE_ARG);
}

void Resources::declareWave(const std::string& name, const std::string& waveformName) {
  // A wave is defined at once with its waveform name; a wave parameter is defined too, with an
  // empty name.
  declare(name, VAR_TYPE_WAVE, VALUE_TYPE_NONE, Value(waveformName), -1, true);
}

void Resources::declareWaveParameter(const std::string& name, ValueType valueType) {
  declare(name, VAR_TYPE_WAVE, valueType, Value(std::string()), -1, true);
}

void Resources::declarePredefinedConst(const std::string& name, ValueType valueType, double number) {
  declare(name, VAR_TYPE_CONST, valueType, Value(number), -1, true);
}

// ---------------------------------------------------------------- lookups

Resources::Variable* Resources::findLocal(const std::string& name) {
  return const_cast<Variable*>(static_cast<const Resources*>(this)->findLocal(name));
}

const Resources::Variable* Resources::findLocal(const std::string& name) const {
  // Most scopes hold a handful of names, searched faster than hashed; the global scope of
  // a long program and the predefined one hold hundreds, and every lookup of a name from
  // an inner scope ends in them.
  if (m_variables.size() <= kUnindexedVariables) {
    for (const auto& entry : m_variables)
      if (entry.name == name) return &entry;
    return nullptr;
  }
  if (m_index.empty()) {
    for (const auto& entry : m_variables) m_index.emplace(entry.name, &entry);
  }
  const auto found = m_index.find(name);
  return found == m_index.end() ? nullptr : found->second;
}

Resources::Variable* Resources::findVariable(const std::string& name) {
  if (Variable* entry = findLocal(name)) {
    // A local hit sets the mark to this scope's own lookahead state and clears it when that state
    // is off. A later ordinary write then stores its value again.
    entry->lookaheadUse = m_lookahead;
    return entry;
  }
  Variable* entry = nullptr;
  // The predefined scope is searched only from a scope without a live parent, so it comes once, at
  // the end of the chain.
  if (auto parent = m_parent.lock())
    entry = parent->findVariable(name);
  else if (m_predefinedScope)
    entry = m_predefinedScope->findVariable(name);
  // On the way back, a scope in lookahead sets the mark but no scope clears it. The mark is thus
  // true when any scope between holder and caller is in lookahead.
  if (entry && m_lookahead) entry->lookaheadUse = true;
  return entry;
}

// The same search as findVariable, but it leaves every lookaheadUse mark alone.
const Resources::Variable* Resources::findEntry(const std::string& name) const {
  if (const Variable* entry = findLocal(name)) return entry;
  if (auto parent = m_parent.lock()) return parent->findEntry(name);
  if (m_predefinedScope) return m_predefinedScope->findEntry(name);
  return nullptr;
}

bool Resources::isDeclared(const std::string& name) const { return findEntry(name) != nullptr; }

bool Resources::isDeclaredLocally(const std::string& name) const {
  return findLocal(name) || (m_predefinedScope && m_predefinedScope->findEntry(name));
}

VarType Resources::getVariableType(const std::string& name) {
  const Variable* entry = findVariable(name);
  if (!entry) throw ResourcesException(ErrorMessages::format(msg::kTriedAccessUnknownVariable, name));
  return entry->value.varType;
}

bool Resources::dependsOnVar(const std::string& name) const {
  // Example: a const declared in a type-0 scope and written from its type-1 loop child. The child
  // does not hold it, the parent returns false, and the child's own type makes the result true. A
  // predefined name is not on this walk and gives false.
  const bool typed = m_scopeType != SCOPE_NONE;
  if (findLocal(name)) return typed;
  if (auto parent = m_parent.lock()) return parent->dependsOnVar(name) || typed;
  return false;
}

// ---------------------------------------------------------------- reads

const Resources::Variable& Resources::readableEntry(const std::string& name, VarType type, bool checkDefined) {
  const Variable* entry = findVariable(name);
  // The order of checks is fixed: an unknown name reports 151 before any type test. The mismatch
  // text names the stored type first and the requested type second.
  if (!entry) throw ResourcesException(ErrorMessages::format(msg::kTriedAccessUninitializedVariable, name));
  if (entry->value.varType != type)
    throw ResourcesException(ErrorMessages::format(msg::kTypeMismatchCannotRead, varTypeToString(entry->value.varType), varTypeToString(type)));
  if (checkDefined && !entry->defined) throw ResourcesException(ErrorMessages::format(msg::kTriedAccessUninitializedVariable, name));
  return *entry;
}

EvalResultValue Resources::getStringValue(const std::string& name, bool checkDefined) {
  const Variable& entry = readableEntry(name, VAR_TYPE_STRING, checkDefined);
  return EvalResultValue(VAR_TYPE_STRING, entry.value.valueType, Value(entry.value.value.toString()), -1);
}

EvalResultValue Resources::getWaveValue(const std::string& name, bool checkDefined) {
  const Variable& entry = readableEntry(name, VAR_TYPE_WAVE, checkDefined);
  return EvalResultValue(VAR_TYPE_WAVE, entry.value.valueType, Value(entry.value.value.toString()), -1);
}

EvalResultValue Resources::getConstValue(const std::string& name, bool checkDefined) {
  const Variable& entry = readableEntry(name, VAR_TYPE_CONST, checkDefined);
  return EvalResultValue(VAR_TYPE_CONST, entry.value.valueType, entry.value.value, -1);
}

EvalResultValue Resources::getCvarValue(const std::string& name, bool checkDefined) {
  const Variable& entry = readableEntry(name, VAR_TYPE_CVAR, checkDefined);
  return EvalResultValue(VAR_TYPE_CVAR, entry.value.valueType, entry.value.value, -1);
}

void Resources::checkVarDefined(const std::string& name) { readableEntry(name, VAR_TYPE_VAR, true); }

// ---------------------------------------------------------------- writes

Resources::Variable& Resources::writableEntry(const std::string& name, VarType type, bool checkDependsOnVar) {
  Variable* entry = findVariable(name);
  if (!entry) throw ResourcesException(ErrorMessages::format(msg::kTriedAccessUninitializedVariable, name));
  // Here the requested type comes first, the reverse of the read message. The depends-on-var test
  // runs only after the type matches.
  if (entry->value.varType != type)
    throw ResourcesException(ErrorMessages::format(msg::kTypeMismatchCannotWrite, varTypeToString(type), varTypeToString(entry->value.varType)));
  if (checkDependsOnVar && dependsOnVar(name))
    throw ResourcesException(ErrorMessages::format(msg::kCannotModifyVariableDependingVar, varTypeToString(type)));
  return *entry;
}

void Resources::setStringValue(const std::string& name, const std::string& text, ValueType valueType) {
  Variable& entry = writableEntry(name, VAR_TYPE_STRING, true);
  // In lookahead the value and value type stay as they were, yet defined is still set. A later
  // checked read therefore succeeds but sees the older value.
  if (!entry.lookaheadUse) {
    entry.value.value = Value(text);
    entry.value.valueType = valueType;
  }
  entry.defined = true;
}

void Resources::setWaveValue(const std::string& name, const std::string& waveformName, ValueType valueType) {
  Variable& entry = writableEntry(name, VAR_TYPE_WAVE, true);
  if (!entry.lookaheadUse) {
    entry.value.value = Value(waveformName);
    entry.value.valueType = valueType;
  }
  entry.defined = true;
}

void Resources::setConstValue(const std::string& name, ValueType valueType, bool allowRedefinition, double number) {
  Variable& entry = writableEntry(name, VAR_TYPE_CONST, true);
  // The redefinition test precedes the lookahead test, so a second definition is refused even in
  // lookahead unless allowRedefinition is set.
  if (entry.defined && !allowRedefinition) throw ResourcesException(ErrorMessages::format(msg::kTriedModifyConstValue));
  if (!entry.lookaheadUse) {
    entry.value.value = Value(number);
    entry.value.valueType = valueType;
  }
  entry.defined = true;
}

void Resources::setCvarValue(const std::string& name, ValueType valueType, double number) {
  Variable& entry = writableEntry(name, VAR_TYPE_CVAR, true);
  if (!entry.lookaheadUse) {
    entry.value.value = Value(number);
    entry.value.valueType = valueType;
  }
  entry.defined = true;
}

// A var lives in a register at run time, so a var-dependent scope may assign it.
void Resources::setVarDefined(const std::string& name) { writableEntry(name, VAR_TYPE_VAR, false).defined = true; }

}  // namespace quelmar

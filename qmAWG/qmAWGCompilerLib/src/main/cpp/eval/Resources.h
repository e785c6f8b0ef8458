#pragma once
// The scoped symbol tables of one sequencer compilation: the scope tree with its
// variables and user functions, the predefined constants, and the register and label
// numbers the code generation hands out.
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "EvalResults.h"
#include "Value.h"
#include "VarType.h"

namespace quelmar {

struct Expression;
struct AWGCompilerConfig;
class CompileContext;
enum class DeviceType : int32_t;

/// One scope of a compilation: the root ("global") made by the compiler, the child scopes
/// of statements with bodies, and the scopes of user functions.
///
/// Ownership: always owned by a std::shared_ptr (making a child or a function from a
/// scope that is not throws std::bad_weak_ptr). A scope owns its variables, functions and
/// children; the parent link is weak, so a child never keeps its parent alive. All scopes
/// of a compilation share one predefined scope ("static") holding the language's
/// constants, made by the root.
///
/// Threads: a scope tree belongs to the thread that runs its compilation and takes no
/// locks. Its registers and labels are numbered by the compilation's context, which the
/// root holds and its descendants share; trees of different contexts share nothing.
///
/// Failures: ResourcesException with a catalog text; every check precedes every change,
/// so a failing call leaves the tables as they were (apart from the lookahead marks that
/// the lookup itself records).
class Resources : public std::enable_shared_from_this<Resources> {
 public:
  /// A declared name. Entries are kept by value in declaration order.
  struct Variable {
    EvalResultValue value;
    std::string name;
    /// The variable has received a value (never cleared once set).
    bool defined = false;
    /// The latest lookup passed through a scope evaluating code whose effect on
    /// compile-time variables must not persist: writes then keep the stored value.
    bool lookaheadUse = false;
  };

  class Function;
  using FunctionPtr = std::shared_ptr<Function>;

  /// Values of scopeType; a run-time loop or branch body forbids writes to compile-time
  /// variables declared above it.
  enum ScopeType : int {
    SCOPE_NONE = 0,
    SCOPE_LOOP = 1,
    SCOPE_BRANCH = 2,
    SCOPE_LOOPED_BRANCH = 3,
  };

  /// A root scope numbering with context (a fresh one when null). Restarts the context's
  /// register counter at 1, its label counter at 0 and reseeds its random engine with
  /// 5489; unless the name is "static", makes the predefined scope with the constants of
  /// the configuration's device type.
  Resources(const std::string& name, const AWGCompilerConfig& config,
            std::shared_ptr<CompileContext> context = nullptr);
  /// A child scope of parent (which may be expired); shares the parent's predefined scope
  /// and context (an expired parent leaves it a fresh context).
  Resources(const std::string& name, const std::weak_ptr<Resources>& parent);
  ~Resources();
  Resources(const Resources&) = delete;
  Resources& operator=(const Resources&) = delete;

  // --- structure ---
  const std::string& getName() const { return m_name; }
  /// Makes and keeps a child named "<this name>:<childName>".
  std::shared_ptr<Resources> addChildScope(const std::string& childName);
  /// 0 becomes type; any later call makes it SCOPE_LOOPED_BRANCH.
  void setScopeType(int type);
  int getScopeType() const { return m_scopeType; }
  void setParent(const std::shared_ptr<Resources>& parent);
  std::shared_ptr<Resources> getParent() const { return m_parent.lock(); }
  const std::vector<std::shared_ptr<Resources>>& getChildren() const { return m_children; }
  /// Set by the evaluators while they evaluate code whose effect on compile-time
  /// variables and return values must not persist (a branch excluded at compile time,
  /// a trial pass over a loop body).
  void setLookahead(bool lookahead) { m_lookahead = lookahead; }
  bool getLookahead() const { return m_lookahead; }

  // --- declarations (catalog 146 when the name is declared here or predefined) ---
  void declareVar(const std::string& name, ValueType valueType);
  void declareString(const std::string& name, ValueType valueType);
  void declareConst(const std::string& name, ValueType valueType);
  void declareCvar(const std::string& name, ValueType valueType);
  void declareWave(const std::string& name, const std::string& waveformName);
  void declareWaveParameter(const std::string& name, ValueType valueType);
  void declarePredefinedConst(const std::string& name, ValueType valueType, double number);

  // --- lookups ---
  /// The entry visible from this scope, or nullptr; records lookaheadUse on it. The
  /// pointer stays valid while the holding scope lives (later declarations do not move
  /// entries).
  Variable* findVariable(const std::string& name);
  bool isDeclared(const std::string& name) const;
  bool isDeclaredLocally(const std::string& name) const;
  /// Catalog 152 for an unknown name.
  VarType getVariableType(const std::string& name);
  /// Whether a scope of non-zero type lies between this scope and the holder of name
  /// (both included).
  bool dependsOnVar(const std::string& name) const;

  // --- reads: catalog 151 for an unknown name, or for an undefined one when
  // checkDefined is set; 149 for an entry of another type ---
  EvalResultValue getStringValue(const std::string& name, bool checkDefined);
  EvalResultValue getWaveValue(const std::string& name, bool checkDefined);
  EvalResultValue getConstValue(const std::string& name, bool checkDefined);
  EvalResultValue getCvarValue(const std::string& name, bool checkDefined);
  void checkVarDefined(const std::string& name);

  // --- writes: catalog 151 unknown, 150 wrong type, 189 depends on a var; a write
  // through a lookahead scope only marks the entry defined ---
  void setStringValue(const std::string& name, const std::string& text, ValueType valueType);
  void setWaveValue(const std::string& name, const std::string& waveformName, ValueType valueType);
  /// Catalog 32 when the const is defined already and allowRedefinition is clear.
  void setConstValue(const std::string& name, ValueType valueType, bool allowRedefinition, double number);
  void setCvarValue(const std::string& name, ValueType valueType, double number);
  void setVarDefined(const std::string& name);

  // --- registers and labels (the context's counters) ---
  int32_t newRegister();
  /// The variable's register, taking a new one on first use; catalog 151 for an
  /// unknown name.
  int32_t getVariableRegister(const std::string& name);
  /// prefix (or "label" when empty) followed by the label counter, which then advances.
  std::string newLabel(const std::string& prefix);
  /// The compilation's context this scope numbers with.
  CompileContext& context() const { return *m_context; }

  // --- user functions ---
  /// Catalog 146 when this scope holds a function of that name with a matching signature.
  FunctionPtr defineFunction(const std::string& name, const std::string& signature, VarType returnType);
  /// With an empty signature: whether any function of the name is visible.
  bool isFunctionDefined(const std::string& name, const std::string& signature) const;
  FunctionPtr findFunction(const std::string& name, const std::string& signature) const;
  bool isFunctionDefinedHere(const std::string& name, const std::string& signature) const;
  /// "<name><signature>" of every visible function of the name, this scope's first.
  std::vector<std::string> listFunctions(const std::string& name) const;
  bool hasMainFunction() const;

  // --- the nearest function scope (catalog 148 when there is none) ---
  VarType getReturnType() const;
  /// Does nothing when a scope on the way (this one included) is in lookahead.
  void setReturnValue(const Value& value);
  Value getReturnValue() const;
  void setReturnRegister(int32_t reg);
  int32_t getReturnRegister() const;

  // --- debugging ---
  /// This scope alone: header, separator, variables, functions, blank line.
  std::string toString() const;
  /// Writes to stdout the ancestors (root first), this scope and its descendants.
  void dump() const;

 private:
  struct PredefinedTag {};
  Resources(const std::string& name, std::shared_ptr<CompileContext> context, PredefinedTag);

  const Variable* findEntry(const std::string& name) const;
  Variable* findLocal(const std::string& name);
  const Variable* findLocal(const std::string& name) const;
  void declare(const std::string& name, VarType varType, ValueType valueType, const Value& value,
               int32_t reg, bool defined);
  /// The checks every write makes, in order; returns the entry to write.
  Variable& writableEntry(const std::string& name, VarType type, bool checkDependsOnVar);
  /// The checks every read makes, in order.
  const Variable& readableEntry(const std::string& name, VarType type, bool checkDefined);
  void declarePredefinedConstants(DeviceType deviceType);
  Resources* functionScope();
  const Resources* functionScope() const;

  std::string m_name;
  std::shared_ptr<CompileContext> m_context;
  std::shared_ptr<Resources> m_predefinedScope;
  std::weak_ptr<Resources> m_parent;
  int m_scopeType = SCOPE_NONE;
  VarType m_returnType = VAR_TYPE_NONE;
  Value m_returnValue{int32_t{0}};
  int32_t m_returnRegister = 0;
  bool m_lookahead = false;
  /// A list, as entries must not move; unlike a deque it allocates nothing while empty,
  /// and most scopes (a condition's, a call's, an unrolled iteration's) declare nothing.
  std::list<Variable> m_variables;
  /// Scopes with more variables than this find them through m_index, made at the first
  /// lookup that needs it.
  static constexpr std::size_t kUnindexedVariables = 8;
  mutable std::unordered_map<std::string, const Variable*> m_index;
  std::vector<FunctionPtr> m_functions;
  std::vector<std::shared_ptr<Resources>> m_children;

};

/// A user function of a sequencer program: its signature, parameters, body and the scope
/// its body is evaluated in. Owned through a shared pointer by the scope that defines it;
/// it owns its scope, whose parent link to the defining scope is weak.
class Resources::Function : public std::enable_shared_from_this<Function> {
 public:
  /// definingScope becomes the parent of the function's scope (named name).
  Function(const std::string& name, const std::string& signature, VarType returnType,
           const std::shared_ptr<Resources>& definingScope);

  const std::string& getName() const { return m_name; }
  const std::string& getSignature() const { return m_signature; }
  VarType getReturnType() const { return m_returnType; }
  const std::vector<Variable>& getParameters() const { return m_parameters; }
  const std::shared_ptr<Resources>& getScope() const { return m_scope; }
  const std::shared_ptr<Expression>& getBody() const { return m_body; }

  /// A parameter-list node adds each child, any other node itself, an empty node none.
  void addParameters(const std::shared_ptr<Expression>& node);
  /// Declares the parameter in the function's scope, defined; catalog 145 for a var
  /// parameter of a function returning other than void or var, 55 for a type that no
  /// parameter may have, 146 for a repeated name.
  void addParameter(const std::string& name, VarType type);
  /// Replaces the scope by a fresh one named "<name><signature>" holding only the
  /// parameters, so that no local of one call survives into the next.
  void renewScope();
  /// var, const and cvar select alike; string, wave, count and order must agree.
  bool matchesSignature(const std::string& signature) const;
  /// Stores a deep copy of body, releasing the previous one.
  void setBody(const std::shared_ptr<Expression>& body);

 private:
  std::string m_name;
  std::string m_signature;
  /// m_signature as calls are matched against it, made once instead of at every call.
  std::string m_matchedSignature;
  VarType m_returnType;
  std::vector<Variable> m_parameters;
  std::shared_ptr<Resources> m_scope;
  std::shared_ptr<Expression> m_body;
};

}  // namespace quelmar

/*
 * Defines the Compiler's evaluation methods for variables, values, arrays, argument and
 * declaration lists, statement lists, arguments and statements, each taking an expression node and
 * a scope. Each one throws std::logic_error whose text carries its own name, so a call to any of
 * them ends in that exception rather than a result.
 */
#include "Compiler.h"

#include <cstdint>
#include <stdexcept>
#include <string>

#include "EvalResults.h"

namespace quelmar {

// Not built yet.
Compiler::ResultPtr Compiler::evalVariable(const ExprPtr&, const ScopePtr&) { throw std::logic_error("not built yet: evalVariable"); }
Compiler::ResultPtr Compiler::evalValue(const ExprPtr&, const ScopePtr&) { throw std::logic_error("not built yet: evalValue"); }
Compiler::ResultPtr Compiler::evalArray(const ExprPtr&, const ScopePtr&) { throw std::logic_error("not built yet: evalArray"); }
Compiler::ResultPtr Compiler::evalArgList(const ExprPtr&, const ScopePtr&) { throw std::logic_error("not built yet: evalArgList"); }
Compiler::ResultPtr Compiler::evalDeclList(const ExprPtr&, const ScopePtr&) { throw std::logic_error("not built yet: evalDeclList"); }
Compiler::ResultPtr Compiler::evalStmtList(const ExprPtr&, const ScopePtr&) { throw std::logic_error("not built yet: evalStmtList"); }
Compiler::ResultPtr Compiler::evalArgument(const ExprPtr&, const ScopePtr&) { throw std::logic_error("not built yet: evalArgument"); }
Compiler::ResultPtr Compiler::evalStatement(const ExprPtr&, const ScopePtr&) { throw std::logic_error("not built yet: evalStatement"); }

}  // namespace quelmar

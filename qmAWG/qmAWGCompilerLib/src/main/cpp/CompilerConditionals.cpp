/*
 * Defines Compiler::evalIf, evalIfElse and evalSwitch, each taking an expression node and a scope.
 * Each throws std::logic_error naming itself.
 */
#include "Compiler.h"

#include <cstdint>
#include <stdexcept>
#include <string>

#include "EvalResults.h"

namespace quelmar {

// Not built yet.
Compiler::ResultPtr Compiler::evalIf(const ExprPtr&, const ScopePtr&) { throw std::logic_error("not built yet: evalIf"); }
Compiler::ResultPtr Compiler::evalIfElse(const ExprPtr&, const ScopePtr&) { throw std::logic_error("not built yet: evalIfElse"); }
Compiler::ResultPtr Compiler::evalSwitch(const ExprPtr&, const ScopePtr&) { throw std::logic_error("not built yet: evalSwitch"); }

}  // namespace quelmar

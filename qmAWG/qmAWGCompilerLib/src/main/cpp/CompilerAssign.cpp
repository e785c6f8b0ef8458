/*
 * Defines Compiler::evalIncrement, evalDecrement and evalAssign. Each throws std::logic_error
 * naming itself instead of returning a result, and only evalAssign also receives the expression
 * node.
 */
#include "Compiler.h"

#include <cstdint>
#include <stdexcept>
#include <string>

#include "EvalResults.h"

namespace quelmar {

// Not built yet.
Compiler::ResultPtr Compiler::evalIncrement(const ResultPtr&, const ResultPtr&, const ScopePtr&) { throw std::logic_error("not built yet: evalIncrement"); }
Compiler::ResultPtr Compiler::evalDecrement(const ResultPtr&, const ResultPtr&, const ScopePtr&) { throw std::logic_error("not built yet: evalDecrement"); }
Compiler::ResultPtr Compiler::evalAssign(const ResultPtr&, const ResultPtr&, const ExprPtr&, const ScopePtr&) { throw std::logic_error("not built yet: evalAssign"); }

}  // namespace quelmar

/*
 * Defines the Compiler's evaluators for conditional expressions, return, negation, unary plus,
 * bitwise inversion and logical not. Each takes the expression and its scope, ignores both and
 * throws std::logic_error whose text names the evaluator, so none returns a result.
 */
#include "Compiler.h"

#include <cstdint>
#include <stdexcept>
#include <string>

#include "EvalResults.h"

namespace quelmar {

// Not built yet.
Compiler::ResultPtr Compiler::evalCondExpr(const ExprPtr&, const ScopePtr&) { throw std::logic_error("not built yet: evalCondExpr"); }
// A return statement reaching this evaluator throws like the rest and never yields a value.
Compiler::ResultPtr Compiler::evalReturn(const ExprPtr&, const ScopePtr&) { throw std::logic_error("not built yet: evalReturn"); }
Compiler::ResultPtr Compiler::evalNegate(const ExprPtr&, const ScopePtr&) { throw std::logic_error("not built yet: evalNegate"); }
Compiler::ResultPtr Compiler::evalPlus(const ExprPtr&, const ScopePtr&) { throw std::logic_error("not built yet: evalPlus"); }
Compiler::ResultPtr Compiler::evalInvert(const ExprPtr&, const ScopePtr&) { throw std::logic_error("not built yet: evalInvert"); }
Compiler::ResultPtr Compiler::evalNot(const ExprPtr&, const ScopePtr&) { throw std::logic_error("not built yet: evalNot"); }

}  // namespace quelmar

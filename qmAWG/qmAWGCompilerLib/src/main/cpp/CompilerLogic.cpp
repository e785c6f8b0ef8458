/*
 * Defines the Compiler's bitwise and, bitwise or, logical and, logical or and conversion to
 * boolean. Each takes operands that are already evaluated results, plus the scope, ignores them
 * and throws std::logic_error naming the method.
 */
#include "Compiler.h"

#include <cstdint>
#include <stdexcept>
#include <string>

#include "EvalResults.h"

namespace quelmar {

// Not built yet.
Compiler::ResultPtr Compiler::evalBitAnd(const ResultPtr&, const ResultPtr&, const ScopePtr&) { throw std::logic_error("not built yet: evalBitAnd"); }
Compiler::ResultPtr Compiler::evalBitOr(const ResultPtr&, const ResultPtr&, const ScopePtr&) { throw std::logic_error("not built yet: evalBitOr"); }
Compiler::ResultPtr Compiler::evalLogicalAnd(const ResultPtr&, const ResultPtr&, const ScopePtr&) { throw std::logic_error("not built yet: evalLogicalAnd"); }
Compiler::ResultPtr Compiler::evalLogicalOr(const ResultPtr&, const ResultPtr&, const ScopePtr&) { throw std::logic_error("not built yet: evalLogicalOr"); }
// Unlike the binary evaluators above, this one takes its single operand by value.
Compiler::ResultPtr Compiler::toBoolean(ResultPtr, const ScopePtr&) { throw std::logic_error("not built yet: toBoolean"); }

}  // namespace quelmar

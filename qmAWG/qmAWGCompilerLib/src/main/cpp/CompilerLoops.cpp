/*
 * Defines the Compiler's for, while, do-while and repeat evaluators. Each receives the loop
 * expression and its scope, ignores both and throws std::logic_error whose message names the
 * evaluator.
 */
#include "Compiler.h"

#include <cstdint>
#include <stdexcept>
#include <string>

#include "EvalResults.h"

namespace quelmar {

// Not built yet.
Compiler::ResultPtr Compiler::evalFor(const ExprPtr&, const ScopePtr&) { throw std::logic_error("not built yet: evalFor"); }
Compiler::ResultPtr Compiler::evalWhile(const ExprPtr&, const ScopePtr&) { throw std::logic_error("not built yet: evalWhile"); }
Compiler::ResultPtr Compiler::evalDoWhile(const ExprPtr&, const ScopePtr&) { throw std::logic_error("not built yet: evalDoWhile"); }
Compiler::ResultPtr Compiler::evalRepeat(const ExprPtr&, const ScopePtr&) { throw std::logic_error("not built yet: evalRepeat"); }

}  // namespace quelmar

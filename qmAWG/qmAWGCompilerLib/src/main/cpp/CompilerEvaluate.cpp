/*
 * Defines the Compiler's evaluators for expressions, commands, functions and function calls. Each
 * ignores its expression and scope and throws std::logic_error whose text names the method, so no
 * ResultPtr is ever returned.
 */
#include "Compiler.h"

#include <cstdint>
#include <stdexcept>
#include <string>

#include "EvalResults.h"

namespace quelmar {

// Not built yet.
Compiler::ResultPtr Compiler::evaluate(const ExprPtr&, const ScopePtr&) { throw std::logic_error("not built yet: evaluate"); }
// The exception passes out through whatever evaluation called this, and that evaluation stops
// there.
Compiler::ResultPtr Compiler::evalCommand(const ExprPtr&, const ScopePtr&) { throw std::logic_error("not built yet: evalCommand"); }
Compiler::ResultPtr Compiler::evalFunction(const ExprPtr&, const ScopePtr&) { throw std::logic_error("not built yet: evalFunction"); }
Compiler::ResultPtr Compiler::evalFunctionCall(const ExprPtr&, const ScopePtr&) { throw std::logic_error("not built yet: evalFunctionCall"); }

}  // namespace quelmar

/*
 * Defines the Compiler's shift, comparison and logical-not evaluation methods. Each throws
 * std::logic_error carrying its own name, so none yields a result. evalShift takes an extra
 * int32_t beside its operands and scope, and evalNot takes its operand by value.
 */
#include "Compiler.h"

#include <cstdint>
#include <stdexcept>
#include <string>

#include "EvalResults.h"

namespace quelmar {

// Not built yet.
Compiler::ResultPtr Compiler::evalShift(const ResultPtr&, const ResultPtr&, const ScopePtr&, int32_t) { throw std::logic_error("not built yet: evalShift"); }
Compiler::ResultPtr Compiler::evalGreater(const ResultPtr&, const ResultPtr&, const ScopePtr&) { throw std::logic_error("not built yet: evalGreater"); }
Compiler::ResultPtr Compiler::evalLess(const ResultPtr&, const ResultPtr&, const ScopePtr&) { throw std::logic_error("not built yet: evalLess"); }
Compiler::ResultPtr Compiler::evalEqual(const ResultPtr&, const ResultPtr&, const ScopePtr&) { throw std::logic_error("not built yet: evalEqual"); }
Compiler::ResultPtr Compiler::evalNot(ResultPtr, const ScopePtr&) { throw std::logic_error("not built yet: evalNot"); }

}  // namespace quelmar

#include "Compiler.h"

#include <cstdint>
#include <stdexcept>
#include <string>

#include "EvalResults.h"

namespace quelmar {

// Not built yet.
Compiler::ResultPtr Compiler::evalOperator(const ExprPtr&, const ScopePtr&) { throw std::logic_error("not built yet: evalOperator"); }

}  // namespace quelmar

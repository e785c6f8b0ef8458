/*
 * Defines the Compiler's arithmetic and waveform-building evaluation methods. Each one throws
 * std::logic_error whose text names the method, so a call yields no result and the exception
 * passes to the caller. The binary integer methods take two operand results. All of them except
 * evalDivide and evalModulo also take the scope. The wave methods take wave results or plain
 * numbers.
 */
#include "Compiler.h"

#include <cstdint>
#include <stdexcept>
#include <string>

#include "EvalResults.h"

namespace quelmar {

// Not built yet.
Compiler::ResultPtr Compiler::evalAdd(const ResultPtr&, const ResultPtr&, const ScopePtr&) { throw std::logic_error("not built yet: evalAdd"); }
Compiler::ResultPtr Compiler::evalSubtract(const ResultPtr&, const ResultPtr&, const ScopePtr&) { throw std::logic_error("not built yet: evalSubtract"); }
Compiler::ResultPtr Compiler::evalMultiply(const ResultPtr&, const ResultPtr&, const ScopePtr&) { throw std::logic_error("not built yet: evalMultiply"); }
Compiler::ResultPtr Compiler::evalDivide(const ResultPtr&, const ResultPtr&) { throw std::logic_error("not built yet: evalDivide"); }
Compiler::ResultPtr Compiler::evalModulo(const ResultPtr&, const ResultPtr&) { throw std::logic_error("not built yet: evalModulo"); }
Compiler::ResultPtr Compiler::multiplyVarByConstant(const ResultPtr&, const ResultPtr&, const ScopePtr&) { throw std::logic_error("not built yet: multiplyVarByConstant"); }
Compiler::ResultPtr Compiler::combineWaves(const std::string&, const ResultPtr&, const ResultPtr&) { throw std::logic_error("not built yet: combineWaves"); }
Compiler::ResultPtr Compiler::makeConstantWave(uint32_t, double) { throw std::logic_error("not built yet: makeConstantWave"); }
Compiler::ResultPtr Compiler::scaleWave(const ResultPtr&, const ResultPtr&) { throw std::logic_error("not built yet: scaleWave"); }
Compiler::ResultPtr Compiler::scaleWaveByInt(int32_t, const ResultPtr&) { throw std::logic_error("not built yet: scaleWaveByInt"); }

}  // namespace quelmar

#pragma once
// What the source files of the built-in functions share and nobody else needs.
#include "CustomFunctions.h"
#include "WaveformGenerator.h"

namespace quelmar {
namespace custom_functions_detail {

/// const or cvar: the value is known while compiling.
bool isCompileTime(const EvalResultValue& argument);
/// var, const or cvar.
bool isNumeric(const EvalResultValue& argument);
/// The built-ins' form of a waveform function's value error: same text and index.
CustomFunctionsValueException toValueException(const WaveformGeneratorValueException& e);

}  // namespace custom_functions_detail
}  // namespace quelmar

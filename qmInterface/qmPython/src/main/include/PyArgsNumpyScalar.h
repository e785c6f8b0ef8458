#pragma once
// numpy's C interface for the session object's own conversions, and the converters
// that let numpy scalars stand where the API takes native numbers.
#include "PyPrelude.h"

namespace quelmar {
namespace python {

/// Loads numpy's C interface for this extension. On failure the numpy error is
/// printed to sys.stderr and ImportError "Failed to import numpy. Is it installed?"
/// is raised (error_already_set). Interpreter lock held; call once at import.
void importNumpyArrayApi();

/// Registers from-Python converters from numpy scalars (and zero-dimensional arrays)
/// of the accepted type numbers to native numbers. Signed targets take numpy's signed
/// integers no wider than the target's row, 64-bit targets every signed integer;
/// unsigned targets and bool take every numpy integer; float takes float32 and
/// double the signed integers up to long, float32 and float64. A value out of the
/// target's range raises OverflowError. After importNumpyArrayApi.
void registerNumpyScalarConverters();

}  // namespace python
}  // namespace quelmar

#pragma once
// Small numpy helpers shared by the converters and the module wrappers. Every
// array is new, C-ordered and owns a copy of the values. Interpreter lock held and
// numpy initialised; a Python failure raises boost::python::error_already_set.
#include "PyPrelude.h"

#include <cstdint>
#include <vector>

namespace quelmar {
namespace python {

/// One-element arrays (shape (1,)).
boost::python::object uint64ToPyArray(uint64_t value);
boost::python::object uint32ToPyArray(uint32_t value);
boost::python::object doubleToPyArray(double value);
/// Arrays of shape (n,) holding copies of the elements.
boost::python::object doubleVectorToPyArray(const std::vector<double>& values);
boost::python::object uint64VectorToPyArray(const std::vector<uint64_t>& values);

}  // namespace python
}  // namespace quelmar

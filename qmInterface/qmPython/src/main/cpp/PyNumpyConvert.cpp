/*
 * Turns single numbers and vectors of doubles or unsigned integers into one-dimensional numpy
 * arrays whose dtype matches the C++ type: a scalar becomes a one-element array, and a vector
 * becomes an array of its length with the values copied in order.
 */
#include "PyNumpyConvert.h"

#include "PyChunkDict.h"

#include <algorithm>

namespace quelmar {
namespace python {

namespace np = boost::python::numpy;

namespace {

template <class V>
boost::python::object valueArray(V value) {
  // The dtype is get_builtin<V>, so the array's buffer holds exactly one V and can be written
  // through a V pointer.
  np::ndarray array = makeArray1d(1, np::dtype::get_builtin<V>());
  *reinterpret_cast<V*>(array.get_data()) = value;
  return std::move(array);
}

template <class V>
boost::python::object vectorArray(const std::vector<V>& values) {
  // An empty vector gives a zero-length array, and the copy then writes nothing.
  np::ndarray array = makeArray1d(values.size(), np::dtype::get_builtin<V>());
  std::copy(values.begin(), values.end(), reinterpret_cast<V*>(array.get_data()));
  return std::move(array);
}

}  // namespace

// Each wrapper takes V from its argument type, so a uint32_t value gives a one-element uint32
// array.
boost::python::object uint64ToPyArray(uint64_t value) { return valueArray(value); }
boost::python::object uint32ToPyArray(uint32_t value) { return valueArray(value); }
boost::python::object doubleToPyArray(double value) { return valueArray(value); }
boost::python::object doubleVectorToPyArray(const std::vector<double>& values) { return vectorArray(values); }
boost::python::object uint64VectorToPyArray(const std::vector<uint64_t>& values) { return vectorArray(values); }

}  // namespace python
}  // namespace quelmar

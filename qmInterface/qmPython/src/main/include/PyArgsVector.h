#pragma once
// Python values for vector node and parameter sets: numpy arrays of one dimension,
// byte strings and text.
#include "PyPrelude.h"
#include "QMVectorRef.h"

namespace quelmar {
namespace python {

/// A view of the vector value. The data points into value (keeper empty) for a
/// native-order numpy array, bytes, bytearray and str (its UTF-8 bytes), so value must
/// outlive the view; an array in the other byte order is copied into native order
/// (keeper set). Integer arrays travel as the unsigned type of their width (uint8 ..
/// uint64 for numpy's byte, short, int and long), float32 and float64 as themselves,
/// byte strings and text as element type 6 with their byte count.
/// Throws QMException "Illegal numpy array type", "Illegal number of dimensions in
/// array (ndim != 1)", "Numpy array must be contiguous in memory" or "Illegal type";
/// an object without __len__ raises AttributeError. Interpreter lock held.
QMVectorRef pythonToQMVector(const boost::python::object& value);

}  // namespace python
}  // namespace quelmar

#include "PyArgsVector.h"

#include "PyArgs.h"
#include "PyArgsNumpyApi.h"
#include "QMException.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace quelmar {
namespace python {

namespace bp = boost::python;

namespace {

/// Element type of a numpy type number: signed integers keep their bytes and travel
/// as the unsigned type of the same width. Throws for every other kind of array.
QMVectorElementType_enum elementTypeOfArray(int typeNumber) {
  switch (typeNumber) {
    case NPY_BYTE:
    case NPY_UBYTE: return QM_VECTOR_UINT8;
    case NPY_SHORT:
    case NPY_USHORT: return QM_VECTOR_UINT16;
    case NPY_INT:
    case NPY_UINT: return QM_VECTOR_UINT32;
    case NPY_LONG:
    case NPY_ULONG: return QM_VECTOR_UINT64;
    case NPY_FLOAT: return QM_VECTOR_FLOAT;
    case NPY_DOUBLE: return QM_VECTOR_DOUBLE;
    default: QM_THROW(QMException("Illegal numpy array type"));
  }
}

/// A copy of the elements with the bytes of each element reversed: the server takes
/// native (little-endian) numbers only.
QMVectorRef swappedCopy(const void* data, QMVectorElementType_enum type, uint64_t count) {
  QMVectorRef ref = QMVectorRef::copyOf(data, type, count);
  const std::size_t size = ref.elementSize();
  uint8_t* bytes = ref.keeper->data();
  for (uint64_t i = 0; i < count; ++i) {
    std::reverse(bytes + i * size, bytes + (i + 1) * size);
  }
  return ref;
}

QMVectorRef arrayToVector(PyObject* object) {
  PyArrayObject* array = reinterpret_cast<PyArrayObject*>(object);
  const QMVectorElementType_enum type = elementTypeOfArray(PyArray_TYPE(array));
  if (PyArray_NDIM(array) != 1) {
    QM_THROW(QMException("Illegal number of dimensions in array (ndim != 1)"));
  }
  if (!PyArray_CHKFLAGS(array, NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ALIGNED)) {
    QM_THROW(QMException("Numpy array must be contiguous in memory"));
  }
  const uint64_t count = static_cast<uint64_t>(PyArray_DIM(array, 0));
  if (!PyArray_ISNOTSWAPPED(array)) {
    return swappedCopy(PyArray_DATA(array), type, count);
  }
  return QMVectorRef(PyArray_DATA(array), type, count);
}

}  // namespace

QMVectorRef pythonToQMVector(const bp::object& value) {
  pyLength(value);  // an object without a length fails here, as for every sequence
  const std::string className = bp::extract<std::string>(value.attr("__class__").attr("__name__"));
  PyObject* object = value.ptr();
  // The class name picks the kind, but a look-alike class must not be read as one.
  if (className == "ndarray" && PyArray_Check(object)) {
    return arrayToVector(object);
  }
  if ((className == "bytes" && PyBytes_Check(object)) || (className == "bytearray" && PyByteArray_Check(object))) {
    char* data = PyBytes_Check(object) ? PyBytes_AS_STRING(object) : PyByteArray_AS_STRING(object);
    const Py_ssize_t size = PyBytes_Check(object) ? PyBytes_GET_SIZE(object) : PyByteArray_GET_SIZE(object);
    return QMVectorRef(data, QM_VECTOR_ASCIIZ, static_cast<uint64_t>(size));
  }
  if (className == "str" && PyUnicode_Check(object)) {
    // Bytes and count from the one UTF-8 encoding (cached by the str itself).
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(object, &size);
    if (data == nullptr) {
      bp::throw_error_already_set();
    }
    return QMVectorRef(data, QM_VECTOR_ASCIIZ, static_cast<uint64_t>(size));
  }
  QM_THROW(QMException("Illegal type"));
}

}  // namespace python
}  // namespace quelmar

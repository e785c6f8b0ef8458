/*
 * Registers Boost.Python rvalue converters that let numpy scalars and zero-dimensional arrays be
 * passed where C++ integer, floating-point and bool parameters are expected. Each converter first
 * checks the object's numpy type number against a bitmask of accepted types. It then reads the
 * value as its exact C type into a WideNumber, and narrows that to the target type with a range
 * check that raises OverflowError. This file also owns numpy's C API table, which
 * importNumpyArrayApi fills; the PyArray macros here need it filled before they run.
 */
#include "PyArgsNumpyScalar.h"

#define QM_PYSERVER_NUMPY_IMPORT
#include "PyArgsNumpyApi.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <type_traits>

namespace quelmar {
namespace python {

namespace bp = boost::python;

void importNumpyArrayApi() {
  if (_import_array() >= 0) {
    return;
  }
  // Show why numpy failed, then the import error that callers look for.
  if (PyErr_Occurred()) {
    // PyErr_Print also clears the error, so each following PyErr_SetString starts clean and only
    // the last ImportError is thrown.
    PyErr_Print();
  }
  PyErr_SetString(PyExc_ImportError, "numpy.core.multiarray failed to import");
  PyErr_Print();
  PyErr_SetString(PyExc_ImportError, "Failed to import numpy. Is it installed?");
  bp::throw_error_already_set();
}

namespace {

// One bit per numpy type number, so a mask is a set of accepted types; callers keep the number
// below 32 before shifting.
constexpr uint32_t bit(int typeNumber) { return 1u << typeNumber; }
constexpr uint32_t kSignedUpToLong = bit(NPY_BYTE) | bit(NPY_SHORT) | bit(NPY_INT) | bit(NPY_LONG);
constexpr uint32_t kAllSigned = kSignedUpToLong | bit(NPY_LONGLONG);
constexpr uint32_t kAllIntegers =
    kAllSigned | bit(NPY_UBYTE) | bit(NPY_USHORT) | bit(NPY_UINT) | bit(NPY_ULONG) | bit(NPY_ULONGLONG);

/// The numpy type number of a numpy scalar or zero-dimensional array; -1 otherwise.
int numpyScalarTypeNumber(PyObject* object) {
  if (object == nullptr) {
    return -1;
  }
  if (PyArray_IsScalar(object, Generic)) {
    // The descriptor comes back as a new reference, so it is released once its type number is
    // read.
    PyArray_Descr* descr = PyArray_DescrFromScalar(object);
    if (descr == nullptr) {
      // If the descriptor cannot be had, the object is treated as not numpy and no Python error is
      // left pending.
      PyErr_Clear();
      return -1;
    }
    const int number = descr->type_num;
    Py_DECREF(descr);
    return number;
  }
  // Only zero-dimensional arrays count; any array with one or more dimensions is refused.
  if (PyArray_Check(object) && PyArray_NDIM(reinterpret_cast<PyArrayObject*>(object)) == 0) {
    return PyArray_DESCR(reinterpret_cast<PyArrayObject*>(object))->type_num;
  }
  return -1;
}

/// A numpy number widened without loss: signed and unsigned integers and floats.
struct WideNumber {
  // kind says which of s, u and d holds the value; the other two stay zero.
  enum Kind { Signed, Unsigned, Float } kind = Signed;
  long long s = 0;
  unsigned long long u = 0;
  double d = 0.0;
};

template <class T>
WideNumber readAs(const void* raw, WideNumber::Kind kind) {
  T value;
  // The raw buffer holds bytes of unknown alignment for T, so the value is copied out rather than
  // read through a cast pointer.
  std::memcpy(&value, raw, sizeof value);
  WideNumber n;
  n.kind = kind;
  if (kind == WideNumber::Signed) {
    n.s = static_cast<long long>(value);
  } else if (kind == WideNumber::Unsigned) {
    n.u = static_cast<unsigned long long>(value);
  } else {
    n.d = static_cast<double>(value);
  }
  return n;
}

WideNumber widenScalarValue(PyObject* scalar, int typeNumber) {
  // A zeroed, 16-aligned buffer large enough for any of the C types read below.
  alignas(16) unsigned char raw[32] = {};
  PyArray_ScalarAsCtype(scalar, raw);
  switch (typeNumber) {
    case NPY_BYTE: return readAs<npy_byte>(raw, WideNumber::Signed);
    case NPY_SHORT: return readAs<npy_short>(raw, WideNumber::Signed);
    case NPY_INT: return readAs<npy_int>(raw, WideNumber::Signed);
    case NPY_LONG: return readAs<npy_long>(raw, WideNumber::Signed);
    case NPY_LONGLONG: return readAs<npy_longlong>(raw, WideNumber::Signed);
    case NPY_UBYTE: return readAs<npy_ubyte>(raw, WideNumber::Unsigned);
    case NPY_USHORT: return readAs<npy_ushort>(raw, WideNumber::Unsigned);
    case NPY_UINT: return readAs<npy_uint>(raw, WideNumber::Unsigned);
    case NPY_ULONG: return readAs<npy_ulong>(raw, WideNumber::Unsigned);
    case NPY_ULONGLONG: return readAs<npy_ulonglong>(raw, WideNumber::Unsigned);
    case NPY_FLOAT: return readAs<npy_float>(raw, WideNumber::Float);
    // Every mask registered below holds only the types listed here, so the default case is reached
    // by NPY_DOUBLE.
    default: return readAs<npy_double>(raw, WideNumber::Float);
  }
}

/// The value of an accepted object; a zero-dimensional array is read through the
/// scalar numpy makes of it, which also brings a foreign byte order home.
WideNumber widenScalar(PyObject* object, int typeNumber) {
  if (!PyArray_Check(object)) {
    return widenScalarValue(object, typeNumber);
  }
  // PyArray_Return steals a reference, so one is added to keep the caller's. Its result is the
  // scalar, which the handle releases when done.
  Py_INCREF(object);
  bp::handle<> scalar(PyArray_Return(reinterpret_cast<PyArrayObject*>(object)));
  return widenScalarValue(scalar.get(), typeNumber);
}

[[noreturn]] void raiseOverflow(const WideNumber& n, const char* target) {
  // For example, numpy.int64(300) passed as an unsigned char gives "numpy value 300 out of range
  // for unsigned char".
  const std::string value = n.kind == WideNumber::Signed ? std::to_string(n.s) : std::to_string(n.u);
  const std::string text = "numpy value " + value + " out of range for " + target;
  PyErr_SetString(PyExc_OverflowError, text.c_str());
  throw bp::error_already_set();
}

template <class T>
T narrowTo(const WideNumber& n, const char* target) {
  // Any nonzero integer becomes true, with no range check.
  if (std::is_same<T, bool>::value) {
    return static_cast<T>(n.kind == WideNumber::Signed ? n.s != 0 : n.u != 0);
  }
  // Floating-point targets take any value without a range check.
  if (std::is_floating_point<T>::value) {
    switch (n.kind) {
      case WideNumber::Signed: return static_cast<T>(n.s);
      case WideNumber::Unsigned: return static_cast<T>(n.u);
      default: return static_cast<T>(n.d);
    }
  }
  using Limits = std::numeric_limits<T>;
  if (n.kind == WideNumber::Signed) {
    // A non-negative value is compared with max as unsigned, so no signed and unsigned mix occurs.
    // A negative value fits only a signed target, and only at or above min. So int8(-5) overflows
    // unsigned int, and int64(300) overflows signed char.
    const bool fits = n.s >= 0 ? static_cast<unsigned long long>(n.s) <= static_cast<unsigned long long>(Limits::max())
                               : Limits::is_signed && n.s >= static_cast<long long>(Limits::min());
    if (!fits) {
      raiseOverflow(n, target);
    }
    return static_cast<T>(n.s);
  }
  // An unsigned value can only be too large.
  if (n.u > static_cast<unsigned long long>(Limits::max())) {
    raiseOverflow(n, target);
  }
  return static_cast<T>(n.u);
}

template <class T, uint32_t Accepted>
struct NumpyScalarConverter {
  // The target's name for overflow messages, set by add; each template instance has its own.
  static const char* name;

  static void* convertible(PyObject* object) {
    const int number = numpyScalarTypeNumber(object);
    // The number < 32 test keeps the shift in bit() in range before the mask is read.
    return number >= 0 && number < 32 && (Accepted & bit(number)) != 0 ? object : nullptr;
  }

  static void construct(PyObject* object, bp::converter::rvalue_from_python_stage1_data* data) {
    // The type number is looked up again because convertible hands on only the object. An overflow
    // is thrown before the storage is touched, so nothing is left to destroy.
    const T value = narrowTo<T>(widenScalar(object, numpyScalarTypeNumber(object)), name);
    void* storage = reinterpret_cast<bp::converter::rvalue_from_python_storage<T>*>(data)->storage.bytes;
    new (storage) T(value);
    // Pointing convertible at the storage tells Boost.Python the value has been built there.
    data->convertible = storage;
  }

  static void add(const char* typeName) {
    name = typeName;
    // Appended to the converters already registered for T, so they are tried first.
    bp::converter::registry::push_back(&convertible, &construct, bp::type_id<T>());
  }
};

template <class T, uint32_t Accepted>
const char* NumpyScalarConverter<T, Accepted>::name = "";

}  // namespace

void registerNumpyScalarConverters() {
  NumpyScalarConverter<signed char, bit(NPY_BYTE)>::add("signed char");
  NumpyScalarConverter<short, bit(NPY_SHORT)>::add("short");
  // int also accepts NPY_LONG; an out-of-range value raises OverflowError instead of being
  // refused.
  NumpyScalarConverter<int, bit(NPY_INT) | bit(NPY_LONG)>::add("int");
  // 64-bit integers are long on this platform and long long elsewhere: both take the
  // same numpy scalars.
  NumpyScalarConverter<long long, kAllSigned>::add("long long");
  NumpyScalarConverter<long, kAllSigned>::add("long");
  // numpy integers are no Python int subclass here, so every unsigned parameter (and
  // bool) takes any numpy integer that fits.
  NumpyScalarConverter<unsigned char, kAllIntegers>::add("unsigned char");
  NumpyScalarConverter<unsigned short, kAllIntegers>::add("unsigned short");
  NumpyScalarConverter<unsigned int, kAllIntegers>::add("unsigned int");
  NumpyScalarConverter<unsigned long long, kAllIntegers>::add("unsigned long long");
  NumpyScalarConverter<unsigned long, kAllIntegers>::add("unsigned long");
  NumpyScalarConverter<float, bit(NPY_FLOAT)>::add("float");
  // double accepts signed integers up to long and both float kinds, but no long long and no
  // unsigned type.
  NumpyScalarConverter<double, kSignedUpToLong | bit(NPY_FLOAT) | bit(NPY_DOUBLE)>::add("double");
  // A numpy bool scalar is not among the accepted types; any numpy integer is, and it is true when
  // nonzero.
  NumpyScalarConverter<bool, kAllIntegers>::add("bool");
}

}  // namespace python
}  // namespace quelmar

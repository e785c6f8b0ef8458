#include "PyArgs.h"

#include "TextHelpers.h"

#include <string>

namespace quelmar {
namespace python {

namespace bp = boost::python;

namespace {

[[noreturn]] void raiseTypeError(const char* expected, PyObject* value) {
  PyErr_Format(PyExc_TypeError, "expected %s, got %s", expected, Py_TYPE(value)->tp_name);
  throw bp::error_already_set();
}

/// UTF-8 of the code points up to the first NUL; surrogates (which UTF-8 cannot
/// carry) are dropped instead of failing the call.
std::string unicodeToUtf8(PyObject* text) {
  if (PyUnicode_READY(text) < 0) {
    bp::throw_error_already_set();
  }
  const int kind = PyUnicode_KIND(text);
  const void* data = PyUnicode_DATA(text);
  const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
  std::string out;
  out.reserve(static_cast<std::size_t>(length));
  for (Py_ssize_t i = 0; i < length; ++i) {
    const Py_UCS4 code = PyUnicode_READ(kind, data, i);
    if (code == 0) {
      break;
    }
    if (code >= 0xD800 && code <= 0xDFFF) {
      continue;
    }
    appendUtf8(out, code);
  }
  return out;
}

}  // namespace

std::string pythonToString(const bp::object& value) {
  PyObject* object = value.ptr();
  if (PyUnicode_Check(object)) {
    return unicodeToUtf8(object);
  }
  if (PyBytes_Check(object)) {
    return std::string(PyBytes_AS_STRING(object));  // up to the first NUL
  }
  raiseTypeError("str or bytes", object);
}

std::vector<uint8_t> pythonToBytes(const bp::object& value) {
  PyObject* object = value.ptr();
  if (PyUnicode_Check(object)) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(object, &size);
    if (data == nullptr) {
      bp::throw_error_already_set();
    }
    return std::vector<uint8_t>(data, data + size);
  }
  if (!PyObject_CheckBuffer(object)) {
    raiseTypeError("a bytes-like object or str", object);
  }
  struct View {
    Py_buffer buffer{};  // obj stays null unless filled: releasing is then a no-op
    ~View() { PyBuffer_Release(&buffer); }
  };
  View view;
  if (PyObject_GetBuffer(object, &view.buffer, PyBUF_SIMPLE) < 0) {
    bp::throw_error_already_set();
  }
  const uint8_t* begin = static_cast<const uint8_t*>(view.buffer.buf);
  return std::vector<uint8_t>(begin, begin + view.buffer.len);
}

bp::object stringToPyUnicode(const std::string& text) {
  PyObject* decoded = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
  if (decoded == nullptr) {
    bp::throw_error_already_set();
  }
  return bp::object(bp::handle<>(decoded));
}

bp::object pyCallAttribute(const bp::object& value, const char* name) {
  return value.attr(name)();
}

uint64_t pyLength(const bp::object& value) {
  const bp::object length = pyCallAttribute(value, "__len__");
  const unsigned long long count = PyLong_AsUnsignedLongLong(length.ptr());
  if (PyErr_Occurred()) {
    bp::throw_error_already_set();
  }
  return count;
}

}  // namespace python
}  // namespace quelmar

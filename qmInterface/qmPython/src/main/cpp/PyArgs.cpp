#include "PyArgs.h"

#include "pySetMultiple.h"

#include <cstring>
#include <string>
#include <utility>

namespace quelmar {
namespace python {

namespace bp = boost::python;

namespace {

[[noreturn]] void raiseTypeError(const char* expected, PyObject* value) {
  PyErr_Format(PyExc_TypeError, "expected %s, got %s", expected, Py_TYPE(value)->tp_name);
  throw bp::error_already_set();
}

/// The UTF-8 of a str (a lone surrogate raises UnicodeEncodeError) or the bytes of a
/// bytes object, refused with ValueError when it holds a NUL.
std::string checkedText(PyObject* object) {
  const char* data = nullptr;
  Py_ssize_t size = 0;
  const bool unicode = PyUnicode_Check(object);
  if (unicode) {
    data = PyUnicode_AsUTF8AndSize(object, &size);
    if (data == nullptr) {
      bp::throw_error_already_set();
    }
  } else {
    data = PyBytes_AS_STRING(object);
    size = PyBytes_GET_SIZE(object);
  }
  if (std::memchr(data, 0, static_cast<std::size_t>(size)) != nullptr) {
    // Python's own words for a text that a C string cannot hold.
    PyErr_SetString(PyExc_ValueError, unicode ? "embedded null character" : "embedded null byte");
    bp::throw_error_already_set();
  }
  return std::string(data, static_cast<std::size_t>(size));
}

bool isText(PyObject* object) { return PyUnicode_Check(object) || PyBytes_Check(object); }

void* textArgConvertible(PyObject* object) { return isText(object) ? object : nullptr; }

void constructTextArg(PyObject* object, bp::converter::rvalue_from_python_stage1_data* data) {
  // Converted before the storage is used: a refusal leaves nothing to destroy.
  std::string text = checkedText(object);
  void* storage = reinterpret_cast<bp::converter::rvalue_from_python_storage<TextArg>*>(data)->storage.bytes;
  new (storage) TextArg{std::move(text)};
  data->convertible = storage;
}

const PyTypeObject* textArgPythonType() { return &PyUnicode_Type; }

}  // namespace

void registerTextArgConverter() {
  bp::converter::registry::push_back(&textArgConvertible, &constructTextArg, bp::type_id<TextArg>(),
                                     &textArgPythonType);
}

std::string pythonToTextArg(const bp::object& value) {
  if (isText(value.ptr())) {
    return checkedText(value.ptr());
  }
  return bp::extract<std::string>(value);
}

std::string pythonToString(const bp::object& value) {
  PyObject* object = value.ptr();
  if (!isText(object)) {
    raiseTypeError("str or bytes", object);
  }
  return checkedText(object);
}

std::wstring pythonToWideText(const bp::object& value) {
  if (isText(value.ptr())) {
    checkedText(value.ptr());
  }
  return bp::extract<std::wstring>(value);
}

std::string pythonToUtf8Text(const bp::object& value) {
  // A valid str's UTF-8 is what the wide round trip gives; bytes and other objects keep
  // the wide path, whose UTF-8 check and errors they rely on.
  if (PyUnicode_Check(value.ptr())) {
    return checkedText(value.ptr());
  }
  return wideTextToUtf8(pythonToWideText(value));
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

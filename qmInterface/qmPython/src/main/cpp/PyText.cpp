#include "PyText.h"

namespace quelmar {
namespace python {

boost::python::object toPyText(const char* data, std::size_t size) {
  // Never boost::python::str: it decodes strictly, and one bad byte from a device
  // would fail the whole result.
  PyObject* text = PyUnicode_DecodeUTF8(size == 0 ? "" : data, static_cast<Py_ssize_t>(size), "replace");
  return boost::python::object(boost::python::handle<>(text));
}

boost::python::object toPyText(const std::string& text) { return toPyText(text.data(), text.size()); }

boost::python::object toPyTextList(const std::vector<std::string>& texts) {
  boost::python::list list;
  for (const std::string& text : texts) {
    list.append(toPyText(text));
  }
  return std::move(list);
}

boost::python::object toPyBytes(const std::string& data) {
  PyObject* bytes = PyBytes_FromStringAndSize(data.data(), static_cast<Py_ssize_t>(data.size()));
  return boost::python::object(boost::python::handle<>(bytes));
}

}  // namespace python
}  // namespace quelmar

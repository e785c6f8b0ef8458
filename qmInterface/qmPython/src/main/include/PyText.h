#pragma once
// Text from the server or a device into Python. Server text is bytes that are
// meant to be UTF-8; it becomes a Python str decoded with the "replace" handler, so
// a stray byte shows as U+FFFD instead of failing the whole call. Every text result
// goes through here. Calls need the interpreter lock; a Python failure raises
// boost::python::error_already_set.
#include "PyPrelude.h"

#include <cstddef>
#include <string>
#include <vector>

namespace quelmar {
namespace python {

/// A str of the text's bytes decoded as UTF-8 ("replace"); embedded NUL bytes kept.
boost::python::object toPyText(const std::string& text);
/// As toPyText for the first size bytes at data.
boost::python::object toPyText(const char* data, std::size_t size);
/// A new list with toPyText of every element, in order.
boost::python::object toPyTextList(const std::vector<std::string>& texts);
/// A bytes object of exactly the text's bytes (binary results such as getByte).
boost::python::object toPyBytes(const std::string& data);

}  // namespace python
}  // namespace quelmar

#pragma once
// Conversions of Python arguments that the binding's own converters do not cover
// the way this API needs. All need the interpreter lock; Python failures raise
// boost::python::error_already_set with the Python error pending.
#include "PyPrelude.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quelmar {
namespace python {

/// Text to send to a string node: a str becomes UTF-8 of its code points up to the
/// first NUL (lone surrogates dropped); bytes are taken unchanged up to the first NUL.
/// None or any other type raises TypeError naming the type.
std::string pythonToString(const boost::python::object& value);

/// Bytes of a byte-array value and their count from one source: any object with the
/// buffer protocol (bytes, bytearray, memoryview, contiguous arrays) gives its bytes;
/// a str gives its UTF-8 encoding. Anything else raises TypeError naming the type.
std::vector<uint8_t> pythonToBytes(const boost::python::object& value);

/// A str decoded strictly from UTF-8 text; invalid bytes raise UnicodeDecodeError.
boost::python::object stringToPyUnicode(const std::string& text);

/// Calls the attribute name of value without arguments (a missing attribute raises
/// AttributeError).
boost::python::object pyCallAttribute(const boost::python::object& value, const char* name);

/// value.__len__() as an unsigned count; a negative or too large result raises
/// OverflowError.
uint64_t pyLength(const boost::python::object& value);

}  // namespace python
}  // namespace quelmar

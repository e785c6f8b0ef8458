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

/// A text argument that reaches the server or the system as a C string: node paths,
/// hosts, device ids, file names, messages. Declared as a parameter type of the
/// binding's methods; its converter (registerTextArgConverter) takes a str as UTF-8 and
/// bytes unchanged, and refuses a text that holds a NUL with ValueError (everything
/// below would cut the text there and act on what precedes it) and a str with a lone
/// surrogate with UnicodeEncodeError (UTF-8 cannot carry it). Other types are not
/// convertible, so the binding reports the argument types.
struct TextArg {
  std::string text;
  operator const std::string&() const noexcept { return text; }
};

/// Registers the converter of TextArg (shown as str in the generated signatures).
/// Call once, before the classes that take it are defined.
void registerTextArgConverter();

/// As the converter of TextArg, for a text taken from inside an argument (a list of
/// paths, a raw call's tuple): a str or bytes is converted and checked; any other
/// type raises the binding's own TypeError, as an extract of std::string does.
std::string pythonToTextArg(const boost::python::object& value);

/// Text to send to a string node, checked as a TextArg: a str becomes UTF-8, bytes
/// are taken unchanged; a NUL raises ValueError and a lone surrogate
/// UnicodeEncodeError. None or any other type raises TypeError naming the type.
std::string pythonToString(const boost::python::object& value);

/// Text of a module parameter or of a list set (a str, or bytes decoded as UTF-8),
/// checked as a TextArg first (ValueError, UnicodeEncodeError); bytes that are no
/// UTF-8 raise UnicodeDecodeError, another type the binding's TypeError.
std::wstring pythonToWideText(const boost::python::object& value);

/// The same text as UTF-8, as wideTextToUtf8 of pythonToWideText gives it; a str is
/// encoded once instead of through a wide text four times its size, so a program text
/// of a hundred megabytes is set in a fraction of the time.
std::string pythonToUtf8Text(const boost::python::object& value);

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

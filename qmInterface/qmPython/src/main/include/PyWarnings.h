#pragma once
// Deprecation warnings of the Python API. When the warnings filter turns a warning
// into an error, the error is raised at once, before the call goes on.
#include "PyPrelude.h"

#include <string>

namespace quelmar {
namespace python {

/// Issues a DeprecationWarning with the text at stack level 1; throws
/// boost::python::error_already_set (the Python error pending) when the filter makes
/// it an error. Interpreter lock held.
void warnDeprecated(const char* text);

/// Issues a RuntimeWarning with the text at stack level 1, raised as above when the
/// filter makes it an error. Interpreter lock held.
void warnRuntime(const std::string& text);

/// The warning of the module factories called with their old arguments: the
/// DeprecationWarning (raised as above), a warning log line and, while logging is
/// off, the same text on the native standard output.
void warnModuleArgumentsDeprecated();

}  // namespace python
}  // namespace quelmar

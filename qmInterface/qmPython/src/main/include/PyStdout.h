#pragma once
// Output meant for the Python user (help texts) goes to the interpreter's sys.stdout,
// which the user may have replaced, not to the process's native standard output.
#include "PyPrelude.h"

#include <cstddef>
#include <string>

namespace quelmar {
namespace python {

/// Longest piece of text handed to sys.stdout in one write call.
constexpr std::size_t kStdoutPortion = 1000;

/// Writes text to sys.stdout in portions of at most kStdoutPortion bytes (cut only
/// on UTF-8 character boundaries, each decoded with "replace"; a portion stops at its
/// first NUL byte), then one "\n". Without a usable sys.stdout the bytes go to the
/// native standard output. Write failures are dropped, as the interpreter's own
/// stdout helpers do. Interpreter lock held.
void writeToPythonStdout(const std::string& text);

}  // namespace python
}  // namespace quelmar

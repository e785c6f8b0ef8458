#pragma once
// The interpreter that the extension's C++ tests embed: started once per test program
// with numpy and the test extension "pymoduletest" importable, never finalised
// (Boost.Python keeps objects of its own until the process ends).
#include "PyPrelude.h"

#include <string>

namespace quelmar {
namespace test {

/// Starts the interpreter on first call; later calls do nothing.
void startPython();

/// The pending Python error as its formatted traceback (and clears it).
std::string takePythonError();

}  // namespace test
}  // namespace quelmar

#pragma once
// Method names that the Python and .NET syntaxes of the command log share.
#include <cstdint>
#include <map>
#include <string>

namespace quelmar {

/// "daq.<method>(" of a command code; "" for a code without a method.
std::string pythonMethodText(uint32_t code);
/// ".<method>(" of the module codes other than the sets.
const std::map<uint32_t, const char*>& moduleMethodNames();

}  // namespace quelmar

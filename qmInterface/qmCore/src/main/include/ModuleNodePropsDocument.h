#pragma once
// The embedded module node-property document.
#include <string_view>

namespace quelmar {

/// The UTF-8 XML text of "ModuleNodeProps.xml" (static storage; any thread).
std::string_view moduleNodePropsDocument();

}  // namespace quelmar

#pragma once
// Turning a user's file name into a plain name. Any thread.
#include <string>

namespace quelmar {

/// Removes every "../", then "/", then "..\", then "\" so a name cannot leave its
/// folder. A lone ".." stays.
void stripPathSeparators(std::string& text);

}  // namespace quelmar

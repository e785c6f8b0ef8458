#pragma once
// Plain text from the HTML character references of unit and label texts. Any thread.
#include <string>

namespace quelmar {

/// Replaces the eleven references the system writes ("&#956;" -> "u", "&#178;" ->
/// "^2", "&#8486;" -> "Ohm", ...), one kind after the other in a fixed order. Other
/// references stay.
std::string htmlEntitiesToText(const std::string& text);

}  // namespace quelmar

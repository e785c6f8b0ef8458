#pragma once
// Making texts safe for XML files. Any thread.
#include <string>

namespace quelmar {

/// "&" that starts no reference becomes "&amp;", "<" "&lt;", ">" "&gt;". Quotes stay.
void escapeXml(std::string& text);

/// Decodes decimal and hexadecimal numeric character references to UTF-8 (surrogate
/// pairs joined, values beyond U+10FFFF dropped), then escapes the "&" of references
/// left (or formed) whose value is a control code below 32 or a lone surrogate.
void decodeNumericEntities(std::string& text);

}  // namespace quelmar

#pragma once
// Placeholder filling of the ZView texts: each value is formatted alone with a
// printf-style pattern under stream rules (so an integer stays decimal under "%e"),
// then every occurrence of its placeholder is replaced, left to right, inserted text
// not scanned again.
#include <cstdint>
#include <string>

namespace quelmar {

/// Each fills text and returns nothing; a placeholder that text does not hold leaves
/// it unchanged, and the value is then not formatted at all.
void fillZViewPlaceholder(std::string& text, const char* placeholder, const char* pattern, double value);
void fillZViewPlaceholder(std::string& text, const char* placeholder, const char* pattern, uint64_t value);
void fillZViewPlaceholder(std::string& text, const char* placeholder, const char* pattern, int value);
void fillZViewPlaceholder(std::string& text, const char* placeholder, const char* pattern, const std::string& value);

}  // namespace quelmar

#include "NumberText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace quelmar {

namespace numbertext {

/// printf's words for the values that have no digits.
char* writeNonFinite(char* first, double value) {
  const char* word = std::isnan(value) ? (std::signbit(value) ? "-nan" : "nan") : (value < 0 ? "-inf" : "inf");
  const std::size_t length = std::strlen(word);
  std::memcpy(first, word, length);
  return first + length;
}

char* writeFloating(char* first, double value, std::chars_format format, int precision) {
  if (!std::isfinite(value)) return writeNonFinite(first, value);
  // The largest precision makes at most 1 + 1 + 64 + 1 + 5 characters in scientific
  // notation and at most as many in general notation, which never widens beyond it.
  const int clamped = std::clamp(precision, 0, kNumberTextMaxPrecision);
  return std::to_chars(first, first + kNumberTextMaxChars, value, format, clamped).ptr;
}

}  // namespace numbertext

char* writeGeneralNumber(char* first, double value, int precision) {
  return numbertext::writeFloating(first, value, std::chars_format::general, precision);
}

char* writeScientificNumber(char* first, double value, int precision) {
  return numbertext::writeFloating(first, value, std::chars_format::scientific, precision);
}

char* writeIntegerNumber(char* first, uint64_t value) {
  return std::to_chars(first, first + kNumberTextMaxChars, value).ptr;
}

char* writeIntegerNumber(char* first, int64_t value) {
  return std::to_chars(first, first + kNumberTextMaxChars, value).ptr;
}

}  // namespace quelmar

#pragma once
// Numbers as text for the writers that emit many of them (CSV rows, ZView rows): the
// very characters a std::ostream under the classic locale, or boost::format, gives
// for them, without a stream, a locale lookup or an allocation per number.
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace quelmar {

/// Room for any number these functions write, at the largest precision allowed below.
constexpr std::size_t kNumberTextMaxChars = 128;
/// Precisions above this are the callers' mistake; they are clamped to it.
constexpr int kNumberTextMaxPrecision = 64;

/// Each writes into [first, first + kNumberTextMaxChars) and returns the end.
/// As "%.<precision>g", which is the stream's default notation; inf and nan as printf
/// writes them ("-nan" for a NaN whose sign is set).
char* writeGeneralNumber(char* first, double value, int precision);
/// As "%.<precision>e" (the stream's scientific notation).
char* writeScientificNumber(char* first, double value, int precision);
char* writeIntegerNumber(char* first, uint64_t value);
char* writeIntegerNumber(char* first, int64_t value);

/// What a stream of the classic locale and default flags prints for value, at the
/// stream's precision: appended to text. Integers (not characters or bool) and floating
/// point values only; a float prints as the double it widens to, as in a stream.
template <class V>
void appendStreamNumber(std::string& text, V value, int precision) {
  static_assert(std::is_arithmetic_v<V> && !std::is_same_v<V, bool> && !std::is_same_v<V, char> &&
                    !std::is_same_v<V, signed char> && !std::is_same_v<V, unsigned char>,
                "streams print characters and bool otherwise");
  char buffer[kNumberTextMaxChars];
  char* end = nullptr;
  if constexpr (std::is_floating_point_v<V>) {
    end = writeGeneralNumber(buffer, static_cast<double>(value), precision);
  } else if constexpr (std::is_signed_v<V>) {
    end = writeIntegerNumber(buffer, static_cast<int64_t>(value));
  } else {
    end = writeIntegerNumber(buffer, static_cast<uint64_t>(value));
  }
  text.append(buffer, end);
}

}  // namespace quelmar

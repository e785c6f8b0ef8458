#pragma once
// Little-endian field encoding of request payloads and decoding of reply fields,
// byte by byte so that neither alignment nor host order matters.
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace quelmar {

/// Longest text field: its length travels as a uint16.
constexpr std::size_t kMaxTextFieldLength = 0xFFFF;

/// Appends an integer or double, least significant byte first.
template <class T>
void appendLE(std::vector<uint8_t>& out, T value) {
  static_assert(std::is_arithmetic<T>::value, "numbers only");
  uint64_t bits = 0;
  if constexpr (std::is_floating_point<T>::value) {
    static_assert(sizeof(T) == 8, "doubles only");
    std::memcpy(&bits, &value, 8);
  } else {
    bits = static_cast<uint64_t>(static_cast<std::make_unsigned_t<T>>(value));
  }
  for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

/// Reads an integer or double stored least significant byte first; the caller has
/// checked that sizeof(T) bytes are there.
template <class T>
T readLE(const uint8_t* p) noexcept {
  static_assert(std::is_arithmetic<T>::value, "numbers only");
  uint64_t bits = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) bits |= static_cast<uint64_t>(p[i]) << (8 * i);
  if constexpr (std::is_floating_point<T>::value) {
    static_assert(sizeof(T) == 8, "doubles only");
    T value;
    std::memcpy(&value, &bits, 8);
    return value;
  } else {
    return static_cast<T>(static_cast<std::make_unsigned_t<T>>(bits));
  }
}

/// Appends a text field (uint16 byte count, then the bytes). Throws
/// QMAPILengthException, appending nothing, when text is null or longer than 65535 bytes.
void appendText(std::vector<uint8_t>& out, const char* text);
void appendText(std::vector<uint8_t>& out, const std::string& text);

/// A double as a 64-bit integer: truncated toward zero; NaN gives 0 and values outside
/// the integer range saturate (a plain conversion would be undefined there).
int64_t doubleToInt64(double value) noexcept;

}  // namespace quelmar

#pragma once
// A value of the sequencer language as the compiler knows it while it compiles: the
// number of a const or cvar, a text, the name of a wave, an argument of a built-in.
#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <variant>

#include "MessageException.h"

namespace quelmar {

/// A tagged value with the language's conversion rules. A plain value type: copies
/// are independent.
///
/// The conversions throw ValueException for the default (NONE) Value; the numeric
/// ones throw boost::numeric::positive_overflow / negative_overflow when a number does
/// not fit, and the text ones std::invalid_argument / std::out_of_range when a text
/// holds no number or one outside the 64-bit (double) range.
class Value {
 public:
  /// Which alternative the Value holds. NONE is "no compile-time value".
  enum Tag : int32_t { NONE = 0, INT = 1, UINT = 2, BOOL = 3, DOUBLE = 4, STRING = 5 };

  Value() = default;
  explicit Value(int32_t number) : m_tag(INT), m_data(number) {}
  explicit Value(uint32_t number) : m_tag(UINT), m_data(number) {}
  explicit Value(bool flag) : m_tag(BOOL), m_data(flag) {}
  explicit Value(double number) : m_tag(DOUBLE), m_data(number) {}
  explicit Value(std::string text) : m_tag(STRING), m_data(std::move(text)) {}
  // Without this a string literal would become a BOOL.
  explicit Value(const char* text) : Value(std::string(text)) {}

  Tag tag() const noexcept { return m_tag; }

  /// INT as is; UINT up to 2^31 - 1; BOOL 1 or 0; DOUBLE truncated toward zero, values
  /// from 2^31 to below 2^32 as the signed reading of their unsigned bits, NaN as
  /// -2^31; STRING read as a decimal 64-bit integer (leading blanks and a sign
  /// accepted, text after the digits ignored) cut to its low 32 bits.
  int32_t toInt() const;
  /// INT when not negative; UINT as is; BOOL 1 or 0; DOUBLE above -1 and below 2^32
  /// truncated toward zero, NaN as 0; STRING read as an unsigned decimal 64-bit
  /// integer (a minus sign negates modulo 2^64) cut to its low 32 bits.
  uint32_t toUint() const;
  /// Numbers: not zero (a NaN is true); STRING: only the exact text "true".
  bool toBool() const;
  /// Numbers exactly; BOOL 1.0 or 0.0; STRING read as a floating-point number.
  double toDouble() const;
  /// Decimal integers, BOOL "1" or "0", DOUBLE as "%f" prints it, STRING itself.
  std::string toString() const;
  /// False when the tags differ; otherwise the held alternatives compared (a NaN equals
  /// nothing). Two NONE values throw ValueException.
  bool operator==(const Value& other) const;

 private:
  Tag m_tag = NONE;
  // The alternative's index is the tag minus 1; NONE holds the integer 0.
  std::variant<int32_t, uint32_t, bool, double, std::string> m_data{int32_t{0}};
};

/// The error of the Value conversions on a Value without a compile-time value.
class ValueException : public MessageException {
 public:
  explicit ValueException(std::string message) : MessageException(std::move(message), "Value Exception") {}
};

}  // namespace quelmar

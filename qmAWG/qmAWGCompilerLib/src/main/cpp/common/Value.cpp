/*
 * Converts a tagged Value (int32, uint32, bool, double or string) to each of those kinds. Numeric
 * conversions test the range before any cast and throw boost's negative or positive overflow
 * instead of reaching undefined behaviour. A value of kind NONE throws ValueException in every
 * conversion and in comparison.
 */
#include "Value.h"

#include "QMException.h"

#include <boost/numeric/conversion/converter_policies.hpp>

#include <cmath>
#include <cstdio>
#include <limits>

namespace quelmar {
namespace valueDetail {

// Range tests come before every cast: a cast of a NaN or of a number outside the target
// type is undefined, so each such input gets its result here explicitly.
constexpr double kTwoPow31 = 2147483648.0;
constexpr double kTwoPow32 = 4294967296.0;

// The signed reading of 32 bits, without the implementation-defined narrowing cast.
int32_t signedBits(uint32_t bits) {
  // 0x80000000 and above: ~bits is 0x7FFFFFFF down to 0, so 0x80000000 gives INT32_MIN and
  // 0xFFFFFFFF gives -1.
  if (bits <= static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) return static_cast<int32_t>(bits);
  return -static_cast<int32_t>(~bits) - 1;
}

// NaN gives 0, -1 or less and 2^32 or more throw, values between -1 and 0 give 0, and others
// truncate, e.g. 3.9 gives 3.
uint32_t doubleToUint(double x) {
  if (std::isnan(x)) return 0;
  if (x <= -1.0) QM_THROW(boost::numeric::negative_overflow());
  if (x >= kTwoPow32) QM_THROW(boost::numeric::positive_overflow());
  if (x < 0.0) return 0;  // above -1: truncates to zero
  return static_cast<uint32_t>(x);
}

// NaN gives INT32_MIN. -2147483648.5 is above -2^31 - 1, so it passes and truncates to INT32_MIN.
// 3000000000.0 goes through doubleToUint and becomes -1294967296, and 2^32 or more throws positive
// overflow there.
int32_t doubleToInt(double x) {
  if (std::isnan(x)) return std::numeric_limits<int32_t>::min();
  if (x <= -kTwoPow31 - 1.0) QM_THROW(boost::numeric::negative_overflow());
  if (x < kTwoPow31) return static_cast<int32_t>(x);
  // 2^31 up to below 2^32 is taken as the unsigned number with the same bits.
  return signedBits(doubleToUint(x));
}

std::string fixedSixDigits(double x) {
  // snprintf with a null buffer returns only the length; the buffer gets one more byte for the
  // terminator, which the resize then drops.
  const int length = std::snprintf(nullptr, 0, "%f", x);
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::snprintf(&text[0], text.size(), "%f", x);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

}  // namespace valueDetail

int32_t Value::toInt() const {
  switch (m_tag) {
    case INT:
      return std::get<int32_t>(m_data);
    case UINT: {
      const uint32_t number = std::get<uint32_t>(m_data);
      // e.g. 2147483648u throws, since it has no int32 value.
      if (number > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
        QM_THROW(boost::numeric::positive_overflow());
      }
      return static_cast<int32_t>(number);
    }
    case BOOL:
      return std::get<bool>(m_data) ? 1 : 0;
    case DOUBLE:
      return valueDetail::doubleToInt(std::get<double>(m_data));
    case STRING: {
      // std::stoll throws std::invalid_argument for text without a number. Only the low 32 bits
      // are kept, so "4294967295" gives -1.
      const long long number = std::stoll(std::get<std::string>(m_data));
      return valueDetail::signedBits(static_cast<uint32_t>(static_cast<unsigned long long>(number)));
    }
    case NONE:
      break;
  }
  QM_THROW(ValueException("unknown value type detected in toInt conversion"));
}

uint32_t Value::toUint() const {
  switch (m_tag) {
    case INT: {
      const int32_t number = std::get<int32_t>(m_data);
      if (number < 0) QM_THROW(boost::numeric::negative_overflow());
      return static_cast<uint32_t>(number);
    }
    case UINT:
      return std::get<uint32_t>(m_data);
    case BOOL:
      return std::get<bool>(m_data) ? 1 : 0;
    case DOUBLE:
      return valueDetail::doubleToUint(std::get<double>(m_data));
    case STRING:
      // The cast keeps the low 32 bits, so "4294967296" gives 0.
      return static_cast<uint32_t>(std::stoull(std::get<std::string>(m_data)));
    case NONE:
      break;
  }
  QM_THROW(ValueException("unknown value type detected in toUint conversion"));
}

bool Value::toBool() const {
  switch (m_tag) {
    case INT:
      return std::get<int32_t>(m_data) != 0;
    case UINT:
      return std::get<uint32_t>(m_data) != 0;
    case BOOL:
      return std::get<bool>(m_data);
    case DOUBLE:
      return std::get<double>(m_data) != 0.0;
    case STRING:
      // Only the exact text "true" is true; "1" and "TRUE" give false.
      return std::get<std::string>(m_data) == "true";
    case NONE:
      break;
  }
  QM_THROW(ValueException("unknown value type detected in toBool conversion"));
}

double Value::toDouble() const {
  switch (m_tag) {
    case INT:
      return std::get<int32_t>(m_data);
    case UINT:
      return std::get<uint32_t>(m_data);
    case BOOL:
      return std::get<bool>(m_data) ? 1.0 : 0.0;
    case DOUBLE:
      return std::get<double>(m_data);
    case STRING:
      // std::stod throws std::invalid_argument when the text does not start with a number.
      return std::stod(std::get<std::string>(m_data));
    case NONE:
      break;
  }
  QM_THROW(ValueException("unknown value type detected in toDouble conversion"));
}

std::string Value::toString() const {
  switch (m_tag) {
    case INT:
      return std::to_string(std::get<int32_t>(m_data));
    case UINT:
      return std::to_string(std::get<uint32_t>(m_data));
    case BOOL:
      return std::get<bool>(m_data) ? "1" : "0";
    case DOUBLE:
      // Always six decimals, e.g. 0.1 gives "0.100000".
      return valueDetail::fixedSixDigits(std::get<double>(m_data));
    case STRING:
      return std::get<std::string>(m_data);
    case NONE:
      break;
  }
  QM_THROW(ValueException("unknown value type detected in toString conversion"));
}

bool Value::operator==(const Value& other) const {
  // Values of different kinds are never equal, even INT 1 and UINT 1, so each case below reads
  // other in its own kind.
  if (m_tag != other.m_tag) return false;
  switch (m_tag) {
    case INT:
      return std::get<int32_t>(m_data) == other.toInt();
    case UINT:
      return std::get<uint32_t>(m_data) == other.toUint();
    case BOOL:
      return std::get<bool>(m_data) == other.toBool();
    case DOUBLE:
      // A NaN is never equal, not even to itself.
      return std::get<double>(m_data) == other.toDouble();
    case STRING:
      return std::get<std::string>(m_data) == other.toString();
    case NONE:
      break;
  }
  QM_THROW(ValueException("unknown value type detected in comparison"));
}

}  // namespace quelmar

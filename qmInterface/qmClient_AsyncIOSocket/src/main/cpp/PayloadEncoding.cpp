/*
 * Encodes payload fields. Texts are written as a little-endian 16-bit length followed by their
 * bytes, after a length check. Doubles are converted to int64 with saturation instead of undefined
 * casts.
 */
#include "PayloadEncoding.h"

#include "QMClientException.h"

#include <cmath>
#include <limits>

namespace quelmar {

static_assert(std::numeric_limits<double>::is_iec559, "doubles travel as IEEE 754 binary64");

void appendText(std::vector<uint8_t>& out, const char* text) {
  // A null pointer is rejected with a length exception before any byte is appended.
  if (text == nullptr) {
    QM_THROW(QMAPILengthException());
  }
  appendText(out, std::string(text));
}

void appendText(std::vector<uint8_t>& out, const std::string& text) {
  if (text.size() > kMaxTextFieldLength) {
    QM_THROW(QMAPILengthException());
  }
  appendLE<uint16_t>(out, static_cast<uint16_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

// NaN gives 0, and values outside the int64 range clamp to its ends. For example, 1e19 gives
// INT64_MAX, and -2.5 truncates toward zero to -2.
int64_t doubleToInt64(double value) noexcept {
  if (std::isnan(value)) return 0;
  // 2^63 is exact as a double; everything at or above it does not fit.
  constexpr double kLimit = 9223372036854775808.0;
  if (value >= kLimit) return std::numeric_limits<int64_t>::max();
  if (value < -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

}  // namespace quelmar

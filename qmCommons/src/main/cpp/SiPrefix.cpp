/*
 * Formats numbers for a fixed-width column in one of two ways. Either the value is scaled by an SI
 * prefix chosen from its truncated decimal exponent, with the prefix returned separately, or it is
 * printed unscaled, 14 wide, in fixed or exponent notation depending on its magnitude. A unit
 * containing "^" or one of the two power references in poweredUnitPattern gets an exponent suffix
 * such as "e3" instead of a prefix letter.
 */
#include "SiPrefix.h"

#include <boost/regex.hpp>

#include <cmath>
#include <cstdio>

namespace quelmar {

namespace {

// minExponent is the lowest truncated log10 for the row, and factor multiplies the value into the
// row's scale.
struct PrefixRow {
  int minExponent;
  const char* prefix;
  const char* poweredSuffix;
  double factor;
};

// Rows above the unit prefix, then below it; the first row whose exponent bound holds wins.
const PrefixRow kLargeRows[] = {{24, "Y", "e24", 1e-24}, {21, "Z", "e21", 1e-21}, {15, "P", "e15", 1e-15},
                                {12, "T", "e12", 1e-12}, {9, "G", "e9", 1e-9},    {6, "M", "e6", 1e-6},
                                {3, "k", "e3", 1e-3}};
// Because the exponent is truncated toward zero, 0.005 (log10 -2.3, giving -2) shows as 5 m.
// 0.0005 (giving -3) falls to the next row and shows as 500 µ. 0.5 (giving 0) shows as 500 m.
const PrefixRow kSmallRows[] = {{-2, "m", "e-3", 1e3},        {-5, "&#956;", "e-6", 1e6}, {-8, "n", "e-9", 1e9},
                                {-11, "p", "e-12", 1e12},     {-14, "f", "e-15", 1e15},   {-17, "a", "e-18", 1e18},
                                {-20, "z", "e-21", 1e21}};
// Taken when the exponent is below -20, for example 1e-22.
const PrefixRow kSmallestRow = {0, "y", "e-24", 1e24};

const boost::regex& poweredUnitPattern() {
  static const boost::regex pattern("(&#178;|&#179;|\\^)", boost::regex::perl);
  return pattern;
}

std::pair<std::string, double> rowResult(const PrefixRow& row, bool powered) {
  return {powered ? row.poweredSuffix : row.prefix, row.factor};
}

// snprintf cuts longer output to this size.
constexpr std::size_t kBufferSize = 28;

std::string formatted(const char* format, int precision, double value) {
  char buffer[kBufferSize];
  std::snprintf(buffer, sizeof buffer, format, precision, value);
  return buffer;
}

std::string formatted(const char* format, double value) {
  char buffer[kBufferSize];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// Drops the first `target` after the exponent's "e": one character less keeps the
// exponent forms of large numbers 14 wide.
void removeAfterExponent(std::string& text, char target) {
  // Without an 'e', the text is left as it is.
  const auto e = text.find('e');
  if (e == std::string::npos) return;
  const auto pos = text.find(target, e);
  if (pos != std::string::npos) text.erase(pos, 1);
}

// Zero and magnitudes from 1e-8 up to but not including 1e11 use fixed notation. From 1e11 on, 8
// digits are printed with the '+' dropped, so 1.5e12 reads "1.50000000e12". From 1e100 on, 7
// digits are used. Between 1e-9 and 1e-8, the leading zero of the exponent goes ("e-09" becomes
// "e-9"). Smaller values use 7 digits, or 6 below 1e-99.
std::string formatWithoutPrefix(int precision, double value) {
  const double m = std::fabs(value);
  if (value == 0 || (m >= 1e-8 && m < 1e11)) return formatted("% 14.*f", precision, value);
  if (m >= 1e100) {
    std::string text = formatted("% 14.7e", value);
    removeAfterExponent(text, '+');
    return text;
  }
  if (m >= 1e11) {
    std::string text = formatted("% 14.8e", value);
    removeAfterExponent(text, '+');
    return text;
  }
  if (m >= 1e-9) {
    std::string text = formatted("% 14.8e", value);
    const auto e = text.find('e');
    const auto minus = text.find('-', e);
    if (minus != std::string::npos && minus + 1 < text.size() && text[minus + 1] == '0') text.erase(minus + 1, 1);
    return text;
  }
  if (m >= 1e-99) return formatted("% 14.7e", value);
  return formatted("% 14.6e", value);
}

}  // namespace

// Zero, subnormal, infinite and NaN magnitudes get no prefix and factor 1. 12345 has a truncated
// exponent of 4, so it gets "k" ("e3" for powered units) and factor 1e-3, giving 12.345.
std::pair<std::string, double> selectSiPrefix(const std::string& unit, double value) {
  const bool powered = boost::regex_search(unit, poweredUnitPattern());
  const double magnitude = std::fabs(value);
  if (!std::isnormal(magnitude)) return {"", 1.0};
  const int e = static_cast<int>(std::log10(magnitude));
  for (const auto& row : kLargeRows) {
    if (e >= row.minExponent) return rowResult(row, powered);
  }
  // Magnitudes from 1 up to but not including 1000 fall through the large rows and keep no prefix.
  if (magnitude >= 1 && e >= 0) return {"", 1.0};
  for (const auto& row : kSmallRows) {
    if (e >= row.minExponent) return rowResult(row, powered);
  }
  return rowResult(kSmallestRow, powered);
}

// The unit "Hz" forces 12 decimals. NaN becomes 11 spaces plus "NaN", 14 wide, with no prefix.
std::pair<std::string, std::string> formatNumberColumn(bool siPrefix, const std::string& unit, int precision,
                                                       double value) {
  if (unit == "Hz") precision = 12;
  if (std::isnan(value)) return {std::string(11, ' ') + "NaN", ""};
  if (siPrefix) {
    const auto prefix = selectSiPrefix(unit, value);
    return {formatted("% 14.*f", precision, value * prefix.second), prefix.first};
  }
  return {formatWithoutPrefix(precision, value), ""};
}

// Same as the other overload, with the value as the first argument.
std::pair<std::string, std::string> formatNumberColumn(double value, bool siPrefix, const std::string& unit,
                                                       int precision) {
  return formatNumberColumn(siPrefix, unit, precision, value);
}

}  // namespace quelmar

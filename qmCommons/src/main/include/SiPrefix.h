#pragma once
// Numbers as text for people: SI prefixes (HTML-ready, micro as "&#956;") and
// right-aligned number columns. Any thread.
#include <string>
#include <utility>

namespace quelmar {

/// (prefix, factor): show value * factor followed by prefix and unit. A unit holding
/// "&#178;", "&#179;" or "^" is powered and gets a power-of-ten suffix ("e-3") instead.
/// Zero, subnormal and non-finite values give ("", 1).
std::pair<std::string, double> selectSiPrefix(const std::string& unit, double value);

/// (number, prefix): the number right-aligned in at least 14 characters, scaled to an
/// SI prefix when siPrefix is set, else fixed or in an exponent form 14 wide. Unit "Hz"
/// forces precision 12. Texts are cut to 27 characters.
std::pair<std::string, std::string> formatNumberColumn(bool siPrefix, const std::string& unit, int precision,
                                                       double value);
/// The same with the value first, as the command log passes it.
std::pair<std::string, std::string> formatNumberColumn(double value, bool siPrefix, const std::string& unit,
                                                       int precision);

}  // namespace quelmar

#pragma once
// Placeholder filling of the save templates (SXM headers, ZView headers and rows): each
// value is formatted alone with a printf-style pattern under stream rules, so an integer
// stays decimal under "%e", then every occurrence of its placeholder is replaced, left
// to right, inserted text not scanned again.
#include <cstdint>
#include <ctime>
#include <string>
#include <type_traits>

namespace quelmar {

/// Each fills text; a placeholder that text does not hold leaves it unchanged, and the
/// value is then not formatted at all.
void fillTemplateText(std::string& text, const char* placeholder, const char* pattern, double value);
void fillTemplateText(std::string& text, const char* placeholder, const char* pattern, uint64_t value);
void fillTemplateText(std::string& text, const char* placeholder, const char* pattern, int64_t value);
void fillTemplateText(std::string& text, const char* placeholder, const char* pattern, const std::string& value);

/// Any arithmetic or text value, widened to one of the four above without changing
/// what the pattern prints.
template <class V>
void fillTemplateField(std::string& text, const char* placeholder, const char* pattern, const V& value) {
  if constexpr (std::is_floating_point_v<V>) {
    fillTemplateText(text, placeholder, pattern, static_cast<double>(value));
  } else if constexpr (std::is_integral_v<V> && std::is_signed_v<V>) {
    fillTemplateText(text, placeholder, pattern, static_cast<int64_t>(value));
  } else if constexpr (std::is_integral_v<V>) {
    fillTemplateText(text, placeholder, pattern, static_cast<uint64_t>(value));
  } else {
    fillTemplateText(text, placeholder, pattern, std::string(value));
  }
}

/// The file's path and its date: "${filename}" first (every later placeholder is also
/// replaced inside it), then "${year}", "${month}", "${day}", "${hours}", "${minutes}",
/// "${seconds}" of local, two digits but for the year.
void fillTemplatePathAndDate(std::string& text, const std::string& path, const std::tm& local);

/// seconds as local calendar time (the template dates); std::runtime_error "could not
/// convert calendar time to local time" when the clock or the conversion fails.
std::tm localCalendarTime(std::time_t seconds);

}  // namespace quelmar

/*
 * Fills placeholders in save template text. All four overloads of fillTemplateText share one
 * template that searches for the placeholder, formats the value only when the placeholder is
 * found, and then replaces it. fillTemplatePathAndDate applies these overloads in a fixed order to
 * a path and a std::tm. localCalendarTime produces that std::tm from a time_t.
 */
#include "TemplateFields.h"

#include <boost/algorithm/string/replace.hpp>
#include <boost/format.hpp>

#include <stdexcept>

namespace quelmar {

namespace templatefields {
template <class V>
void fill(std::string& text, const char* placeholder, const char* pattern, const V& value) {
  // The early return skips boost::format entirely, so a pattern it would reject, or a value it
  // cannot print, throws nothing when the text has no such placeholder.
  if (text.find(placeholder) == std::string::npos) return;
  // boost::format applies the pattern as stream flags: "%e" sets scientific notation,
  // which an integer ignores, so flags and time stamps stay plain decimal.
  const std::string formatted = (boost::format(pattern) % value).str();
  boost::algorithm::replace_all(text, placeholder, formatted);
}
}  // namespace templatefields

void fillTemplateText(std::string& text, const char* placeholder, const char* pattern, double value) {
  templatefields::fill(text, placeholder, pattern, value);
}

void fillTemplateText(std::string& text, const char* placeholder, const char* pattern, uint64_t value) {
  templatefields::fill(text, placeholder, pattern, value);
}

void fillTemplateText(std::string& text, const char* placeholder, const char* pattern, int64_t value) {
  templatefields::fill(text, placeholder, pattern, value);
}

void fillTemplateText(std::string& text, const char* placeholder, const char* pattern, const std::string& value) {
  templatefields::fill(text, placeholder, pattern, value);
}

void fillTemplatePathAndDate(std::string& text, const std::string& path, const std::tm& local) {
  fillTemplateText(text, "${filename}", "%s", path);
  // tm_year counts years since 1900 and tm_mon counts months from 0, hence the offsets; tm_mon 0
  // prints as "01" under "%02d". Each int goes through fillTemplateField to the int64_t overload.
  fillTemplateField(text, "${year}", "%d", local.tm_year + 1900);
  fillTemplateField(text, "${month}", "%02d", local.tm_mon + 1);
  fillTemplateField(text, "${day}", "%02d", local.tm_mday);
  fillTemplateField(text, "${hours}", "%02d", local.tm_hour);
  fillTemplateField(text, "${minutes}", "%02d", local.tm_min);
  fillTemplateField(text, "${seconds}", "%02d", local.tm_sec);
}

std::tm localCalendarTime(std::time_t seconds) {
  std::tm local{};
  // A time_t of -1 is what std::time returns on failure, so it is rejected before conversion.
  // localtime_r is the reentrant POSIX form, so concurrent savers do not share one static tm.
  if (seconds == static_cast<std::time_t>(-1) || localtime_r(&seconds, &local) == nullptr) {
    throw std::runtime_error("could not convert calendar time to local time");
  }
  return local;
}

}  // namespace quelmar

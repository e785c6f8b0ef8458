#include "ZViewFields.h"

#include <boost/algorithm/string/replace.hpp>
#include <boost/format.hpp>

namespace quelmar {

namespace zviewfields {
template <class V>
void fill(std::string& text, const char* placeholder, const char* pattern, const V& value) {
  if (text.find(placeholder) == std::string::npos) return;
  // boost::format applies the pattern as stream flags: "%e" sets scientific notation,
  // which an integer ignores, so flags and time stamps stay plain decimal.
  const std::string formatted = (boost::format(pattern) % value).str();
  boost::algorithm::replace_all(text, placeholder, formatted);
}
}  // namespace zviewfields

void fillZViewPlaceholder(std::string& text, const char* placeholder, const char* pattern, double value) {
  zviewfields::fill(text, placeholder, pattern, value);
}

void fillZViewPlaceholder(std::string& text, const char* placeholder, const char* pattern, uint64_t value) {
  zviewfields::fill(text, placeholder, pattern, value);
}

void fillZViewPlaceholder(std::string& text, const char* placeholder, const char* pattern, int value) {
  zviewfields::fill(text, placeholder, pattern, value);
}

void fillZViewPlaceholder(std::string& text, const char* placeholder, const char* pattern, const std::string& value) {
  zviewfields::fill(text, placeholder, pattern, value);
}

}  // namespace quelmar

/*
 * Turns a parameter-path key with "*" wildcards into regular-expression text, compiles it once in
 * Perl syntax and ignoring case, and then tests whole keys against it.
 */
#include "ModulePathRegex.h"

#include "TextHelpers.h"

#include <boost/regex.hpp>

namespace quelmar {

namespace {
const std::string kSegment = "[^\\/]+";
}  // namespace

std::string makePathRegexText(const std::string& key, bool matchBelow) {
  std::string text = replaceAllCopy(key, "*", kSegment);
  if (matchBelow) {
    if (text.size() >= kSegment.size() && text.compare(text.size() - kSegment.size(), kSegment.size(), kSegment) == 0) {
      text.replace(text.size() - kSegment.size(), kSegment.size(), ".*");
    } else {
      text += ".*";
    }
  }
  return text;
}

struct ModulePathRegex::Compiled {
  boost::regex regex;
};

ModulePathRegex::ModulePathRegex(const std::string& key, bool matchBelow)
    : m_text(makePathRegexText(key, matchBelow)),
      m_compiled(new Compiled{boost::regex(m_text, boost::regex::perl | boost::regex::icase)}) {}

ModulePathRegex::~ModulePathRegex() = default;
ModulePathRegex::ModulePathRegex(ModulePathRegex&&) noexcept = default;
ModulePathRegex& ModulePathRegex::operator=(ModulePathRegex&&) noexcept = default;

bool ModulePathRegex::matches(const std::string& key) const { return boost::regex_match(key, m_compiled->regex); }

}  // namespace quelmar

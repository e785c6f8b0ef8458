/*
 * Replaces "$name$" tokens in a text with values from a list of (token, value) pairs. The keys
 * include both dollar signs. Tokens are found non-greedily, tokens without an entry stay as
 * written, and inserted values are not scanned again.
 */
#include "Placeholders.h"

#include <boost/regex.hpp>

namespace quelmar {

namespace {

const boost::regex& placeholderPattern() {
  static const boost::regex pattern("\\$.+?\\$", boost::regex::perl);
  return pattern;
}

// Linear scan, so with duplicate keys the first entry wins.
const std::string* findValue(const PlaceholderList& placeholders, const std::string& placeholder) {
  for (const auto& entry : placeholders) {
    if (entry.first == placeholder) return &entry.second;
  }
  return nullptr;
}

}  // namespace

std::string substitutePlaceholders(const PlaceholderList& placeholders, std::string text) {
  substitutePlaceholdersInPlace(placeholders, text);
  return text;
}

// With {"$x$", "1"}, "a $x$ b $y$" becomes "a 1 b $y$". With no entries, "$a$b$" matches only
// "$a$", and the remaining "b$" is copied unchanged.
void substitutePlaceholdersInPlace(const PlaceholderList& placeholders, std::string& text) {
  std::string result;
  result.reserve(text.size());
  auto copied = text.cbegin();
  // Matches never overlap: the closing "$" of an unknown placeholder is not reused.
  for (boost::sregex_iterator it(text.cbegin(), text.cend(), placeholderPattern()), end; it != end; ++it) {
    const auto& match = (*it)[0];
    result.append(copied, match.first);
    const std::string* value = findValue(placeholders, match.str());
    result.append(value != nullptr ? *value : match.str());
    copied = match.second;
  }
  result.append(copied, text.cend());
  // Swapping hands the rebuilt text back without another copy.
  text.swap(result);
}

}  // namespace quelmar

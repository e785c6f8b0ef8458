/*
 * Wraps a Perl-syntax boost regex that is compiled once and shared between copies through a
 * shared_ptr to const, so copying a pattern does not recompile it. Default-constructed patterns
 * all share one compiled instance of kNoMatch. Matching is always against the whole text.
 */
#include "RulePattern.h"

#include <boost/regex.hpp>

namespace quelmar {

struct RulePattern::Compiled {
  explicit Compiled(const std::string& expression) : regex(expression, boost::regex::perl) {}
  boost::regex regex;
};

namespace {
const char* const kNoMatch = "$-NO-MATCH-";
}

RulePattern::RulePattern() : m_text(kNoMatch) {
  static const std::shared_ptr<const Compiled> noMatch = std::make_shared<const Compiled>(kNoMatch);
  m_compiled = noMatch;
}

// An invalid expression throws boost::regex_error from the regex constructor.
RulePattern::RulePattern(const std::string& expression)
    : m_text(expression), m_compiled(std::make_shared<const Compiled>(expression)) {}

bool RulePattern::matchesWhole(const std::string& text) const { return boost::regex_match(text, m_compiled->regex); }

// Returns an empty list when the whole text does not match. Otherwise entry 0 is the whole text,
// followed by one entry per capture group, with nullopt for groups that took no part.
RuleMatch RulePattern::matchWhole(const std::string& text) const {
  RuleMatch groups;
  boost::smatch match;
  if (!boost::regex_match(text, match, m_compiled->regex)) return groups;
  groups.reserve(match.size());
  for (const auto& group : match) {
    if (group.matched) groups.emplace_back(group.str());
    else groups.emplace_back(std::nullopt);
  }
  return groups;
}

}  // namespace quelmar

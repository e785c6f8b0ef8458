#pragma once
// A compiled regular expression (Perl syntax, case-sensitive) of a node-property rule.
// Copies share the compiled form, which is read-only.
#include "NodePropsBases.h"

#include <memory>
#include <string>

namespace quelmar {

class RulePattern {
 public:
  /// The pattern that matches no text: "$-NO-MATCH-".
  RulePattern();
  /// Throws boost::regex_error for an invalid expression.
  explicit RulePattern(const std::string& expression);

  const std::string& text() const { return m_text; }
  bool matchesWhole(const std::string& text) const;
  /// Groups of a whole-text match; empty when the text does not match.
  RuleMatch matchWhole(const std::string& text) const;

 private:
  struct Compiled;
  std::string m_text;
  std::shared_ptr<const Compiled> m_compiled;
};

}  // namespace quelmar

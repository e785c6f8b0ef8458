#pragma once
// One rule of a node-property document: a pattern per path level, property texts, and
// child rules for the deeper levels. Immutable once its NodeProps is built.
#include "NodePropsBases.h"
#include "RulePattern.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quelmar {

class NodeProps;

class NodeRule {
 public:
  /// The empty rule: depth 0, patterns that match nothing, no properties or extras.
  NodeRule() = default;
  /// Builds the rule of a rule element and, recursively, its child rules; the owner's
  /// context makes the extras. Throws boost::regex_error for an invalid pattern and
  /// whatever the context or the extras throw.
  NodeRule(const NodeProps& owner, uint64_t depth, const boost::property_tree::ptree& element);

  /// True, with result set to the rule that describes the path, when this rule or one
  /// of its descendants matches levels from `depth` to the last one. Backtracks over
  /// the children in document order.
  bool match(const std::vector<std::string>& levels, const NodeRule*& result) const;

  uint64_t depth = 0;
  RulePattern levelPattern;
  RulePattern fullPattern;
  PropertyMap plainProperties;
  PropertyMap extraProperties;
  std::shared_ptr<NodeRuleExtrasBase> extras;
  std::vector<NodeRule> children;
};

/// Splits a rule pattern or a lookup key into its levels: at "/", runs merged, a
/// leading empty level dropped (a trailing "/" leaves an empty last level).
std::vector<std::string> splitRuleLevels(const std::string& text);

}  // namespace quelmar

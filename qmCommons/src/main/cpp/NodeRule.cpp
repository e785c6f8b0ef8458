/*
 * Parses branch and leaf rule elements into a tree whose node at depth d holds the pattern for
 * level d of its match text, and matches a path level by level down that tree.
 */
#include "NodeRule.h"

#include "NodeProps.h"

#include <boost/algorithm/string.hpp>
#include <boost/property_tree/ptree.hpp>

namespace quelmar {

namespace {
bool isRuleElement(const std::string& name) { return name == "branchRule" || name == "leafRule"; }
}  // namespace

std::vector<std::string> splitRuleLevels(const std::string& text) {
  std::vector<std::string> levels;
  // Repeated slashes merge, and a leading slash's empty level is dropped: "/a//b" gives a and b.
  boost::split(levels, text, boost::is_any_of("/"), boost::token_compress_on);
  if (!levels.empty() && levels.front().empty()) levels.erase(levels.begin());
  return levels;
}

NodeRule::NodeRule(const NodeProps& owner, uint64_t depth, const boost::property_tree::ptree& element)
    : depth(depth), extras(owner.context()->makeRuleExtras()) {
  const std::string matchText = element.get<std::string>("<xmlattr>.match", levelPattern.text());
  const std::vector<std::string> levels = splitRuleLevels(matchText);
  // A match text with too few levels leaves both patterns as default-built.
  if (depth < levels.size()) {
    levelPattern = RulePattern(levels[static_cast<std::size_t>(depth)]);
    fullPattern = RulePattern(matchText);
  }
  for (const auto& child : element) {
    if (isRuleElement(child.first)) {
      children.emplace_back(owner, depth + 1, child.second);
    } else if (extras && extras->isPlainProperty(child.first)) {
      plainProperties[child.first] = child.second.data();
    } else if (extras) {
      extras->parseProperty(child.first, child.second, extraProperties);
    }
  }
}

bool NodeRule::match(const std::vector<std::string>& levels, const NodeRule*& result) const {
  if (depth >= levels.size()) return false;
  if (!levelPattern.matchesWhole(levels[static_cast<std::size_t>(depth)])) return false;
  // Only a rule at the path's last level is a result; shallower rules pass the path to their
  // children, and the first matching child wins.
  if (depth + 1 == levels.size()) {
    result = this;
    return true;
  }
  for (const auto& child : children) {
    if (child.match(levels, result)) return true;
  }
  return false;
}

}  // namespace quelmar

#pragma once
// The node-property rule engine: loads a rule document once through its context,
// matches node paths against the rule tree level by level, and caches one item per
// lookup key.
#include "NodePropsBases.h"
#include "NodePropsItem.h"
#include "NodeRule.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quelmar {

/// Made with shared ownership. Holds no lock: getItem and getProperty grow the item
/// cache, so calls on one NodeProps must not overlap.
class NodeProps {
 public:
  /// Loads the document and builds the rules. Never throws for a bad document: the
  /// failure is logged at warning severity and what was built so far is used.
  explicit NodeProps(std::shared_ptr<NodePropsContextBase> context);
  NodeProps(const NodeProps&) = delete;
  NodeProps& operator=(const NodeProps&) = delete;

  /// The item of the path's key, made on first use; the reference lives as long as
  /// this NodeProps. A key no rule matches is reported once and gets the default rule.
  NodePropsItem& getItem(const std::string& path);
  /// The property text of the path's item, "" when it lacks the name.
  std::string getProperty(const std::string& path, const std::string& name);

  const std::shared_ptr<NodePropsContextBase>& context() const { return m_context; }
  const std::vector<NodeRule>& rules() const { return m_rules; }
  const NodeRule& defaultRule() const { return m_defaultRule; }

 private:
  void build();

  std::shared_ptr<NodePropsContextBase> m_context;
  std::vector<NodeRule> m_rules;
  NodeRule m_defaultRule;
  std::map<std::string, std::shared_ptr<NodePropsItem>> m_items;
};

}  // namespace quelmar

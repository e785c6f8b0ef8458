/*
 * Builds one item from the rule that matched a key: the key's match against the full pattern
 * drives the expansion of plain properties, then context extras and extra properties are added.
 */
#include "NodePropsItem.h"

#include "NodeProps.h"
#include "NodeRule.h"
#include "PropertyExpansion.h"

namespace quelmar {

NodePropsItem::NodePropsItem(const NodeRule& rule, const std::string& key, const NodeProps& owner)
    : key(key), match(rule.fullPattern.matchWhole(key)), properties(expandProperties(rule.plainProperties, match)) {
  extras = owner.context()->makeItemExtras(rule, key, match);
  for (const auto& entry : rule.extraProperties) properties.insert(entry);
}

}  // namespace quelmar

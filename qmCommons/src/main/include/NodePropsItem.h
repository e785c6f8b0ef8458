#pragma once
// The properties of one lookup key: the matching rule's texts with their expressions
// evaluated for this key, and the context's extras. Fixed once made.
#include "NodePropsBases.h"

#include <memory>
#include <string>

namespace quelmar {

class NodeProps;

class NodePropsItem {
 public:
  /// Matches key against the rule's full pattern, expands the rule's plain properties
  /// with the groups, adds the extra properties not yet present and asks the owner's
  /// context for the extras (whose exceptions pass to the caller).
  NodePropsItem(const NodeRule& rule, const std::string& key, const NodeProps& owner);

  std::string key;
  RuleMatch match;
  PropertyMap properties;
  std::shared_ptr<NodePropsItemExtrasBase> extras;
};

}  // namespace quelmar

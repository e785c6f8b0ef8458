#pragma once
// The three seams of the node-property rule engine. A user of the engine (the module
// framework) decides where the document comes from, which property elements the
// engine keeps and expands itself, and what further data items offer.
#include <boost/property_tree/ptree_fwd.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quelmar {

class NodeRule;
class NodeRuleExtrasBase;
class NodePropsItemExtrasBase;

/// Capture groups of a whole-text match: entry 0 is the whole text, an entry without
/// value a group that took no part in the match. Empty when the match failed.
using RuleMatch = std::vector<std::optional<std::string>>;
using PropertyMap = std::map<std::string, std::string>;
/// Option value -> texts of that option.
using OptionMap = std::map<int32_t, std::map<std::string, std::string>>;

/// Called on the thread that builds or queries the owning NodeProps.
class NodePropsContextBase {
 public:
  virtual ~NodePropsContextBase() = default;
  /// Property-tree path (separator ".") of the document's root element.
  virtual std::string rootElementName() = 0;
  /// Called once per rule built.
  virtual std::shared_ptr<NodeRuleExtrasBase> makeRuleExtras() = 0;
  /// Called once per item made. The rule may be the empty default rule, whose extras
  /// pointer is null.
  virtual std::shared_ptr<NodePropsItemExtrasBase> makeItemExtras(const NodeRule& rule, const std::string& key,
                                                                  const RuleMatch& match) = 0;
  /// The key under which a path is matched and cached.
  virtual std::string lookupKey(const std::string& path) = 0;
  /// A key that no rule matches, reported once per key.
  virtual void reportMissing(const std::string& key) = 0;
  /// Fills the empty tree with the document. May throw; the engine logs and goes on.
  virtual void load(boost::property_tree::ptree& tree) = 0;
};

class NodeRuleExtrasBase {
 public:
  virtual ~NodeRuleExtrasBase() = default;
  /// True when the engine keeps the element's text under name and expands its
  /// "${...}" expressions per item.
  virtual bool isPlainProperty(const std::string& name) = 0;
  /// Reads any other property element of the rule; may store texts (kept unexpanded)
  /// into extraProperties and keep data of its own.
  virtual void parseProperty(const std::string& name, const boost::property_tree::ptree& element,
                             PropertyMap& extraProperties) = 0;
};

class NodePropsItemExtrasBase {
 public:
  virtual ~NodePropsItemExtrasBase() = default;
  /// Fills options with the option texts of the item's parameter.
  virtual void getOptions(OptionMap& options) = 0;
};

}  // namespace quelmar

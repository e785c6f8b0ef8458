#pragma once
// Adaptation of the node-property rule engine to the module parameter document:
// where the document comes from, which rule elements are kept (desc, unit and the
// unit attribute, options) and how a looked-up path offers its options.
#include "NodePropsBases.h"

#include <memory>
#include <string>

namespace quelmar {

class NodeProps;

/// Holds no data. Called by the engine on the thread that builds or queries the
/// owning NodeProps.
class ModuleNodePropsContext : public NodePropsContextBase {
 public:
  /// "nodeProps".
  std::string rootElementName() override;
  /// A new, empty ModuleNodeRuleExtras.
  std::shared_ptr<NodeRuleExtrasBase> makeRuleExtras() override;
  /// Item extras bound to the rule's ModuleNodeRuleExtras (none for the empty default rule).
  std::shared_ptr<NodePropsItemExtrasBase> makeItemExtras(const NodeRule& rule, const std::string& key,
                                                          const RuleMatch& match) override;
  /// The path unchanged.
  std::string lookupKey(const std::string& path) override;
  /// Logs "No entry for '<key>' in ModuleNodeProps.xml" at warning severity.
  void reportMissing(const std::string& key) override;
  /// Parses the embedded document (white space trimmed, comments dropped); reader
  /// errors propagate to the engine.
  void load(boost::property_tree::ptree& tree) override;
};

/// The property elements of one rule: "desc" and "unit" texts (with the unit
/// attribute as "unitattr") go into the rule's property map, options are kept here.
class ModuleNodeRuleExtras : public NodeRuleExtrasBase {
 public:
  /// False for every name: module texts hold no expressions to expand.
  bool isPlainProperty(const std::string& name) override;
  /// Throws QMException for an option whose value has no digits or lies outside 32 bits.
  void parseProperty(const std::string& name, const boost::property_tree::ptree& element,
                     PropertyMap& extraProperties) override;

  /// Option value -> {"all": text of the option's last child element}.
  OptionMap options;
};

/// The options of a looked-up path: those of the rule that described it.
class ModuleNodePropsItemExtras : public NodePropsItemExtrasBase {
 public:
  explicit ModuleNodePropsItemExtras(std::shared_ptr<const ModuleNodeRuleExtras> rule);
  /// Replaces options with a copy of the rule's options (empty without a rule).
  void getOptions(OptionMap& options) override;

 private:
  std::shared_ptr<const ModuleNodeRuleExtras> m_rule;
};

/// A NodeProps over the module document, as every module makes one in its constructor.
std::shared_ptr<NodeProps> makeModuleNodeProps();

}  // namespace quelmar

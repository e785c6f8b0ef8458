/*
 * Answers listing requests for one module. listNodes maps a path to registry keys, either
 * directly, through a wildcard, or recursively below a key, and listMatchingParameters checks the
 * expression and matches it against the registry. listNodesJSON then describes each listed
 * parameter with its description, unit and options taken from the node properties, falling back to
 * the "common" entries.
 */
#include "ModuleParamListing.h"

#include "ModuleParamRegistry.h"
#include "ModulePathRegex.h"
#include "NodeProps.h"
#include "NodePropsItem.h"
#include "QMLog.h"
#include "TextHelpers.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <sstream>
#include <utility>

namespace quelmar {

namespace {

using boost::property_tree::ptree;

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

/// Children are added with push_back: a parameter path is one key, never split at ".".
void addText(ptree& tree, const std::string& key, const std::string& value) {
  tree.push_back(std::make_pair(key, ptree(value)));
}

}  // namespace

ModuleParamListing::ModuleParamListing(const ModuleParamRegistry& registry, NodeProps& nodeProps)
    : m_registry(registry), m_nodeProps(nodeProps) {}

std::vector<std::string> ModuleParamListing::listNodes(const std::string& path, uint32_t flags) const {
  const std::string& name = m_registry.moduleName();
  std::string key = m_registry.parameterKey(path);
  std::string prefix;
  if (path == name) {
    prefix = name;
    key.clear();
  } else if (startsWith(path, name + "/")) {
    prefix = name;
  }
  if (key.find('*') != std::string::npos) return listMatchingParameters(key, prefix, flags);
  // An exact key is returned exactly as the caller wrote it.
  if (m_registry.params().count(key) != 0) return {path};
  if ((flags & kListRecursive) != 0) return listMatchingParameters(key + "/*", prefix, flags);
  return {};
}

std::vector<std::string> ModuleParamListing::listMatchingParameters(const std::string& keyExpression,
                                                                    const std::string& prefix,
                                                                    uint32_t flags) const {
  // An invalid expression gives a warning and an empty list rather than an exception.
  if (!isValidPathText(keyExpression)) {
    QM_LOG(logging::warning) << "Invalid path expression in listNodes(). Returning empty node list.";
    return {};
  }
  const ModulePathRegex pattern(keyExpression, (flags & kListRecursive) != 0);
  std::vector<std::string> result;
  for (const auto& entry : m_registry.params()) {
    if (pattern.matches(entry.first)) result.push_back(prefix + entry.first);
  }
  return result;
}

std::string ModuleParamListing::listNodesJSON(const std::string& path, uint32_t flags) const {
  ptree root;
  // The low three flag bits are always set for this listing, whatever the caller passed.
  for (const std::string& listed : listNodes(path, flags | 7u)) {
    const std::string key = m_registry.parameterKey(listed);
    const std::shared_ptr<ModuleParamBase> param = m_registry.find(key);
    // A listed path whose parameter cannot be found is skipped.
    if (!param) continue;
    std::string lookup = m_registry.moduleName() + key;
    std::string description = m_nodeProps.getProperty(lookup, "desc");
    // A module without its own description falls back to the shared entry, for example
    // "common/rate". Unit and options are then read from that same entry.
    if (description == "[empty]") {
      lookup = "common" + key;
      description = m_nodeProps.getProperty(lookup, "desc");
    }
    std::string type = param->typeName();
    std::string unit = m_nodeProps.getProperty(lookup, "unit");
    // Without a unit text, the unit attribute decides: "input" gives "Dependent", anything else
    // "None".
    if (unit.empty()) unit = m_nodeProps.getProperty(lookup, "unitattr") == "input" ? "Dependent" : "None";
    OptionMap options;
    const NodePropsItem& item = m_nodeProps.getItem(lookup);
    if (item.extras) item.extras->getOptions(options);
    ptree optionTree;
    for (const auto& option : options) {
      const auto text = option.second.find("all");
      // An option without an "all" text is listed with an empty string.
      addText(optionTree, std::to_string(option.first), text == option.second.end() ? std::string() : text->second);
    }
    // Any options turn the reported type into an enumeration, whatever the parameter's own type
    // name.
    if (!options.empty()) type = "Integer (enumerated)";
    ptree node;
    addText(node, "Node", listed);
    addText(node, "Description", description);
    addText(node, "Properties", param->isReadOnly() ? "Read" : "Read, Write");
    addText(node, "Type", type);
    addText(node, "Unit", unit);
    if (!options.empty()) node.push_back(std::make_pair("Options", optionTree));
    // Each parameter's object is keyed by its listed path, and write_json emits the tree indented.
    root.push_back(std::make_pair(listed, node));
  }
  std::ostringstream text;
  boost::property_tree::write_json(text, root, true);
  return text.str();
}

}  // namespace quelmar

/*
 * Builds node property rules from a document the context loads, then resolves paths to items.
 * getItem turns a path into a key, tries the top-level rules in document order, falls back to the
 * default rule after reporting the key as missing, and keeps each item by key, so later calls
 * return the same object.
 */
#include "NodeProps.h"

#include "QMLog.h"

#include <boost/property_tree/ptree.hpp>

#include <utility>

namespace quelmar {

NodeProps::NodeProps(std::shared_ptr<NodePropsContextBase> context) : m_context(std::move(context)) {
  try {
    // Any failure here, such as a missing root element, only logs a warning; rules read before it
    // stay.
    build();
  } catch (...) {
    // Parameter documentation is an aid: a module must still work without it.
    QM_LOG(logging::warning) << "Can't parse node properties data - node properties will not be available.";
  }
}

void NodeProps::build() {
  boost::property_tree::ptree document;
  m_context->load(document);
  const boost::property_tree::ptree& root = document.get_child(m_context->rootElementName());
  for (const auto& child : root) {
    if (child.first == "defaultNodeRule") {
      m_defaultRule = NodeRule(*this, 0, child.second);
    } else if (child.first == "branchRule" || child.first == "leafRule") {
      // Branch and leaf rules are both kept as top-level rules at depth 0.
      m_rules.emplace_back(*this, 0, child.second);
    }
  }
}

NodePropsItem& NodeProps::getItem(const std::string& path) {
  const std::string key = m_context->lookupKey(path);
  const auto cached = m_items.find(key);
  // References stay valid: each item is held by a shared pointer in the cache.
  if (cached != m_items.end()) return *cached->second;
  const std::vector<std::string> levels = splitRuleLevels(key);
  const NodeRule* result = nullptr;
  for (const auto& rule : m_rules) {
    // The first rule that matches wins; later rules are not tried.
    if (rule.match(levels, result)) break;
  }
  if (result == nullptr) {
    m_context->reportMissing(key);
    result = &m_defaultRule;
  }
  auto item = std::make_shared<NodePropsItem>(*result, key, *this);
  return *m_items.emplace(key, std::move(item)).first->second;
}

std::string NodeProps::getProperty(const std::string& path, const std::string& name) {
  const NodePropsItem& item = getItem(path);
  const auto found = item.properties.find(name);
  // A property that is absent reads as an empty string, the same as one set empty.
  return found == item.properties.end() ? std::string() : found->second;
}

}  // namespace quelmar

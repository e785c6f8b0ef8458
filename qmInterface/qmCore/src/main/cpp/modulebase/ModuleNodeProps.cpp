/*
 * Supplies the module-specific parts of the node-properties machinery: a context that reads an
 * embedded XML document with root element "nodeProps", rule extras collecting descriptions, units
 * and numbered options, and item extras that hand a rule's options to a node. The context's
 * factories tie them together: each rule gets a ModuleNodeRuleExtras, and each item made for that
 * rule gets a ModuleNodePropsItemExtras sharing that rule's extras. makeModuleNodeProps wraps a
 * fresh context in a NodeProps.
 */
#include "ModuleNodeProps.h"

#include "ModuleNodePropsDocument.h"
#include "NodeProps.h"
#include "NodeRule.h"
#include "QMException.h"
#include "QMLog.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <sstream>

namespace quelmar {

namespace {

/// Leading white space and a sign accepted, trailing text ignored.
int32_t parseOptionValue(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtoll sets errno only on failure, so a leftover ERANGE from earlier code would otherwise
  // reject a valid value.
  errno = 0;
  const long long value = std::strtoll(begin, &end, 10);
  // end equal to begin means nothing was read, as for "" or "abc"; "12abc" still gives 12.
  if (end == begin) QM_THROW(QMException("Option value '" + text + "' holds no digits."));
  // ERANGE covers values beyond long long, the bounds cover the narrowing, so "3000000000" is
  // rejected.
  if (errno == ERANGE || value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    QM_THROW(QMException("Option value '" + text + "' is outside the 32-bit range."));
  }
  return static_cast<int32_t>(value);
}

}  // namespace

std::string ModuleNodePropsContext::rootElementName() { return "nodeProps"; }

std::shared_ptr<NodeRuleExtrasBase> ModuleNodePropsContext::makeRuleExtras() {
  return std::make_shared<ModuleNodeRuleExtras>();
}

std::shared_ptr<NodePropsItemExtrasBase> ModuleNodePropsContext::makeItemExtras(const NodeRule& rule,
                                                                                const std::string&,
                                                                                const RuleMatch&) {
  // dynamic_pointer_cast yields null when the rule's extras are of another type; getOptions then
  // reports an empty map.
  return std::make_shared<ModuleNodePropsItemExtras>(std::dynamic_pointer_cast<const ModuleNodeRuleExtras>(rule.extras));
}

std::string ModuleNodePropsContext::lookupKey(const std::string& path) { return path; }

void ModuleNodePropsContext::reportMissing(const std::string& key) {
  QM_LOG(logging::warning) << "No entry for '" << key << "' in ModuleNodeProps.xml";
}

void ModuleNodePropsContext::load(boost::property_tree::ptree& tree) {
  const std::string_view document = moduleNodePropsDocument();
  std::istringstream input{std::string(document)};
  // trim_whitespace strips element texts and no_comments keeps XML comments out of the tree.
  boost::property_tree::read_xml(input, tree,
                                 boost::property_tree::xml_parser::trim_whitespace |
                                     boost::property_tree::xml_parser::no_comments);
}

bool ModuleNodeRuleExtras::isPlainProperty(const std::string&) { return false; }

void ModuleNodeRuleExtras::parseProperty(const std::string& name, const boost::property_tree::ptree& element,
                                         PropertyMap& extraProperties) {
  if (name == "desc") {
    extraProperties["desc"] = element.data();
  } else if (name == "unit") {
    extraProperties["unit"] = element.data();
    // The unit attribute is read as "<xmlattr>.unit" and stored as an empty text when the element
    // has none.
    extraProperties["unitattr"] = element.get<std::string>("<xmlattr>.unit", "");
  } else if (name == "option") {
    // A missing value attribute gives an empty text, which throws "holds no digits"; a repeated
    // value overwrites the earlier option.
    const int32_t value = parseOptionValue(element.get<std::string>("<xmlattr>.value", ""));
    // The option's text is that of its last child element (its desc).
    for (const auto& child : element) options[value]["all"] = child.second.data();
  }
}

ModuleNodePropsItemExtras::ModuleNodePropsItemExtras(std::shared_ptr<const ModuleNodeRuleExtras> rule)
    : m_rule(std::move(rule)) {}

void ModuleNodePropsItemExtras::getOptions(OptionMap& options) {
  if (m_rule) {
    // The whole map is copied, and without rule extras the caller's map is cleared rather than
    // left with old entries.
    options = m_rule->options;
  } else {
    options.clear();
  }
}

std::shared_ptr<NodeProps> makeModuleNodeProps() {
  return std::make_shared<NodeProps>(std::make_shared<ModuleNodePropsContext>());
}

}  // namespace quelmar

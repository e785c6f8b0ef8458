/*
 * Expands each "${expr}" in the values of a property map by evaluating expr with the shared
 * parser, where p0, p1, … are the groups of the rule match. The keeper lock is held across the
 * whole map, so other threads cannot rebind the parameters between evaluations. Keys are copied
 * unchanged.
 */
#include "PropertyExpansion.h"

#include "ParserStateKeeper.h"
#include "QMLog.h"

#include <boost/regex.hpp>

namespace quelmar {

namespace {

const boost::regex& expressionPattern() {
  static const boost::regex pattern("\\$\\{([^}]+)\\}", boost::regex::perl);
  return pattern;
}

}  // namespace

PropertyMap expandProperties(const PropertyMap& plainProperties, const RuleMatch& match) {
  const auto keeper = ParserStateKeeper::instance();
  std::unique_lock<std::mutex> lock = keeper->lock();
  bool parametersSet = false;
  PropertyMap result;
  for (const auto& entry : plainProperties) {
    std::string text = entry.second;
    boost::smatch found;
    int replacements = 0;
    // Each search starts again at the beginning of the rewritten text. A result that itself
    // contains "${...}" is therefore expanded again, and kMaxExpansionsPerText bounds that loop. A
    // failed evaluation inserts "[ERROR]".
    while (boost::regex_search(text, found, expressionPattern())) {
      if (replacements == kMaxExpansionsPerText) {
        QM_LOG(logging::warning) << "Expansion of property '" << entry.first << "' stopped after "
                                 << kMaxExpansionsPerText << " replacements.";
        break;
      }
      // Parameters are bound lazily, and only once per call, so a map without expressions never
      // touches the parser state.
      if (!parametersSet) {
        keeper->setParameters(lock, match);
        parametersSet = true;
      }
      const std::string value = keeper->evaluate(lock, found.str(1));
      text = found.prefix().str() + value + found.suffix().str();
      ++replacements;
    }
    result.emplace(entry.first, std::move(text));
  }
  return result;
}

}  // namespace quelmar

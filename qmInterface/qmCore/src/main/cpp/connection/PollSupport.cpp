/*
 * Decides which polled value types have a node kind and which stream paths carry equally spaced
 * samples. It also brings every node of a tree to a shared start, in two passes.
 */
#include "PollSupport.h"

#include "qmNode.h"

#include <algorithm>
#include <iterator>
#include <regex>

namespace quelmar {

bool isKnownEventType(uint32_t valueType) {
  static const uint32_t kKnown[] = {1, 2, 3, 4, 5, 6, 7, 8, 16, 32, 33, 34, 35, 36, 38, 46, 47, 48, 50, 67, 68};
  return std::find(std::begin(kKnown), std::end(kKnown), valueType) != std::end(kKnown);
}

bool isEquisampledPath(const std::string& key) {
  // Built once on first use. regex_match must cover the whole key, and icase accepts any letter
  // case.
  static const std::regex pids("/dev[0-9]+/pids/[0-9]+/stream/(error|shift|value)", std::regex::icase);
  static const std::regex boxcars("/dev[0-9]+/boxcars/[0-9]+/sample", std::regex::icase);
  return std::regex_match(key, pids) || std::regex_match(key, boxcars);
}

bool alignNodeTree(CoreNodeTree& tree) {
  tickType start = 0;
  // The first pass only brings start to where the nodes settle, and its answers are dropped.
  for (auto& entry : tree) entry.second->alignToTimestamp(start);
  bool aligned = true;
  // The call comes before && so every node is asked even after one has refused.
  for (auto& entry : tree) aligned = entry.second->alignToTimestamp(start) && aligned;
  return aligned;
}

}  // namespace quelmar

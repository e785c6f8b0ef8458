#pragma once
// Listing a module's parameters by path and describing them as JSON for help texts.
#include <cstdint>
#include <string>
#include <vector>

namespace quelmar {

class ModuleParamRegistry;
class NodeProps;

/// The list flag that widens a listing to everything below the path.
constexpr uint32_t kListRecursive = 1;

/// Runs on API threads, one at a time per module (the facade serialises them: the
/// NodeProps item cache has no lock). Parameter flags and type names are read
/// without the parameter mutex; they do not change after construction.
class ModuleParamListing {
 public:
  ModuleParamListing(const ModuleParamRegistry& registry, NodeProps& nodeProps);

  /// The parameter paths the path names: a wildcard expression lists the matching
  /// keys, an exact key gives the path itself, otherwise (with kListRecursive) every
  /// key below it. Keys are listed in byte order, with the module name in front when
  /// the path starts with it. Other flag bits are ignored. Never throws for paths
  /// that name nothing.
  std::vector<std::string> listNodes(const std::string& path, uint32_t flags) const;
  /// JSON object with one member per listed parameter ("Node", "Description",
  /// "Properties", "Type", "Unit" and, for enumerated ones, "Options"); descriptions
  /// from the module's own entry, else from the common one.
  std::string listNodesJSON(const std::string& path, uint32_t flags) const;
  /// prefix + key for every key the expression matches (invalid expressions are
  /// logged and give nothing).
  std::vector<std::string> listMatchingParameters(const std::string& keyExpression, const std::string& prefix,
                                                  uint32_t flags) const;

 private:
  const ModuleParamRegistry& m_registry;
  NodeProps& m_nodeProps;
};

}  // namespace quelmar

#pragma once
// Test helper: what a parameter document says of one path, in the form tests compare.
#include "NodeProps.h"
#include "NodePropsItem.h"

#include <cstdint>
#include <map>
#include <string>

namespace quelmar {
namespace test {

/// The options documented for path: value -> text of the "all" language.
inline std::map<int32_t, std::string> documentedOptions(NodeProps& props, const std::string& path) {
  OptionMap options;
  NodePropsItem& item = props.getItem(path);
  if (item.extras) item.extras->getOptions(options);
  std::map<int32_t, std::string> texts;
  for (const auto& option : options) texts[option.first] = option.second.at("all");
  return texts;
}

}  // namespace test
}  // namespace quelmar

#pragma once
// Test helper: JSON text as a property tree, for checks of what was parsed or sent.
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <sstream>
#include <string>

namespace quelmar {
namespace test {

inline boost::property_tree::ptree parseJson(const std::string& json) {
  boost::property_tree::ptree tree;
  std::istringstream stream(json);
  boost::property_tree::read_json(stream, tree);
  return tree;
}

}  // namespace test
}  // namespace quelmar

#include "CoreServerHelp.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <sstream>

namespace quelmar {

namespace {
const std::size_t kLastColumn = 80;
}

std::string wrapHelpText(const std::string& text, std::size_t indent, const std::string& label) {
  std::string out;
  std::size_t continuation = indent;  // spaces that start every continuation line
  std::size_t offset = 0;             // column of the remembered space, or of the line start
  if (label.empty()) {
    out = text;
  } else {
    out = std::string(indent, ' ') + label + ": " + text;
    continuation = indent + label.size() + 2;
    offset = continuation;
  }
  std::size_t remembered = 0;  // position of the last space seen on this line; 0 is none
  std::size_t column = 0;
  // The index is not moved past the characters a break inserts, and the column counts on
  // from the remembered space; the continuation's spaces are thereby accounted for.
  for (std::size_t i = 0; i < out.size(); ++i, ++column) {
    if (out[i] != ' ') continue;
    if (column > kLastColumn && remembered != 0) {
      out.replace(remembered, 1, "\n" + std::string(continuation, ' '));
      column -= offset;
      offset = continuation;
      remembered = 0;
    } else {
      offset = column;
      remembered = i;
    }
  }
  return out;
}

std::string formatNodeHelp(const std::string& json) {
  namespace pt = boost::property_tree;
  pt::ptree description;
  std::istringstream in(json);
  pt::read_json(in, description);
  std::string help;
  for (const auto& node : description) {
    const pt::ptree& fields = node.second;
    std::string entry = "\n" + node.first + "\n";
    entry += wrapHelpText(fields.get<std::string>("Description"), 0, "") + "\n";
    entry += "Properties: " + fields.get<std::string>("Properties") + "\n";
    entry += "Type: " + fields.get<std::string>("Type") + "\n";
    entry += "Unit: " + fields.get<std::string>("Unit") + "\n";
    if (const auto options = fields.get_child_optional("Options")) {
      entry += "Options:\n";
      for (const auto& option : *options) entry += wrapHelpText(option.second.data() + "\n", 2, option.first);
    }
    help += entry;
  }
  if (help.empty()) help = "\nNo corresponding node has been found. \n";
  return help;
}

}  // namespace quelmar

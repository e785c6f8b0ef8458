#include "CoreServerHelp.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <sstream>

namespace quelmar {

namespace {
// Lines break at the last space before the column passes this.
const std::size_t kLastColumn = 80;
// Continuation lines are indented to the text, but no further than this: wider, no word
// fits before the column passes kLastColumn, and a label of a megabyte would otherwise
// add a megabyte per word of its text. Labels short enough to leave room keep their indent.
const std::size_t kMaxContinuation = kLastColumn + 1;
}  // namespace

std::string wrapHelpText(const std::string& text, std::size_t indent, const std::string& label) {
  const std::string source = label.empty() ? text : std::string(indent, ' ') + label + ": " + text;
  const std::size_t continuation = std::min(label.empty() ? indent : indent + label.size() + 2, kMaxContinuation);
  // The indent and the label never break: a break there leaves the label no shorter.
  const std::size_t firstBreakable = label.empty() ? 0 : indent + label.size() + 1;
  std::string out;
  out.reserve(source.size());
  std::size_t remembered = 0;        // position in out of the last space seen on this line; 0 is none
  std::size_t rememberedColumn = 0;  // its column
  std::size_t column = 0;
  for (std::size_t i = 0; i < source.size(); ++i, ++column) {
    const char c = source[i];
    if (c == ' ' && i >= firstBreakable) {
      if (column > kLastColumn && remembered != 0) {
        // Only the word after the remembered space is behind it in out: built in one pass,
        // a text of many lines costs no more than its length.
        out.replace(remembered, 1, "\n" + std::string(continuation, ' '));
        // The column counts on from the remembered space across the continuation. The
        // space that forced the break starts the new line's search, unless no continuation
        // was inserted: then, as lines without indent always broke, the search starts after it.
        column = column - rememberedColumn + continuation;
        remembered = 0;
        if (continuation == 0) {
          out += c;
          continue;
        }
      }
      remembered = out.size();
      rememberedColumn = column;
    }
    out += c;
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

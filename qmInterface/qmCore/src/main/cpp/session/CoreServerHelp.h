#pragma once
// The help text the session builds from the JSON description of nodes, for server
// nodes and module parameters alike.
#include <cstddef>
#include <string>

namespace quelmar {

/// Help text of every node of a JSON description (one member per node path, each with
/// "Description", "Properties", "Type", "Unit" and optionally "Options"); a description
/// without members gives "\nNo corresponding node has been found. \n". Text that is
/// not JSON, or a node lacking one of the four members, throws the property tree's error.
std::string formatNodeHelp(const std::string& json);

/// Breaks text at the last space before the column passes 80. With a label the text is
/// prefixed by indent spaces, the label and ": ", and continuation lines are indented
/// to the text; without one continuation lines get indent spaces. Words are never cut.
std::string wrapHelpText(const std::string& text, std::size_t indent, const std::string& label);

}  // namespace quelmar

#pragma once
// Reading XML files into property trees.
#include <boost/property_tree/ptree_fwd.hpp>

#include <string>

namespace quelmar {
namespace util {
namespace filesystem {

/// Parses the whole file as XML into tree with the property-tree reader flags. Throws
/// QMException "Failed to open file '<path>' for reading." followed by the reason when it
/// cannot be opened or is no regular file (a FIFO is refused, never waited on); parse
/// errors arrive as the property-tree reader's xml_parser_error.
void read_xml(const std::string& path, boost::property_tree::ptree& tree, int flags = 0);

}  // namespace filesystem
}  // namespace util
}  // namespace quelmar

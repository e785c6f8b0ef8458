#include "XmlFile.h"

#include "QMException.h"

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

namespace quelmar {
namespace util {
namespace filesystem {

void read_xml(const std::string& path, boost::property_tree::ptree& tree, int flags) {
  const boost::filesystem::path filePath(path);
  boost::filesystem::ifstream stream(filePath, std::ios_base::in);
  if (!stream.is_open()) {
    QM_THROW(QMException("Failed to open file '" + filePath.native() + "' for reading."));
  }
  boost::property_tree::read_xml(stream, tree, flags);
}

}  // namespace filesystem
}  // namespace util
}  // namespace quelmar

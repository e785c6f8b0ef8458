/*
 * Reads an XML file into a boost property tree. The file is opened through InputFile, and a
 * QMException carrying the stream's failure reason is thrown when it cannot be opened. The open
 * stream is then passed to boost's read_xml with the given flags, so parse errors surface as
 * boost's exceptions.
 */
#include "XmlFile.h"

#include "FileOpen.h"
#include "InputFile.h"
#include "QMException.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

namespace quelmar {
namespace util {
namespace filesystem {

void read_xml(const std::string& path, boost::property_tree::ptree& tree, int flags) {
  InputFile stream(path);
  if (!stream.is_open()) {
    QM_THROW(QMException(textWithReason("Failed to open file '" + path + "' for reading.", stream.failure())));
  }
  boost::property_tree::read_xml(stream, tree, flags);
}

}  // namespace filesystem
}  // namespace util
}  // namespace quelmar

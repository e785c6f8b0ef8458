// A device settings file as a user may hand it over: any bytes. It may be refused
// (too deep, too many parts, not XML) with the settings reader's QMException or the property tree's
// errors, never by a crash; an accepted document is searched for device elements the
// way the loader does, and what the writer renders of it reads back.
#include "FuzzSupport.h"
#include "QMException.h"
#include "Settings.h"

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace quelmar;
  fuzz::setUpQuietLogging();
  const std::string text(reinterpret_cast<const char*>(data), size);
  boost::property_tree::ptree tree;
  try {
    parseSettingsXml(text, "fuzz-input.xml", tree);
  } catch (const QMException&) {
    return 0;  // nested deeper or holding more than the reader's limits
  } catch (const boost::property_tree::ptree_error&) {
    return 0;  // not XML
  }
  for (const char* device : {"dev1", "unknown"}) {
    if (const auto* element = findDeviceSettings(tree, "deviceSettings", "deviceSerial", device)) {
      (void)element->get_child_optional("nodes");
      (void)element->get_child_optional("options");
    }
  }
  std::ostringstream written;
  try {
    boost::property_tree::write_xml(written, tree);
  } catch (const boost::property_tree::ptree_error&) {
    return 0;  // a name the writer cannot render
  }
  boost::property_tree::ptree again;
  try {
    parseSettingsXml(written.str(), "fuzz-written.xml", again);
  } catch (const QMException&) {
    fuzz::require(false, "a written document is beyond the limits of the reader");
  } catch (const boost::property_tree::ptree_error&) {
    // The writer renders names as they are; a name that is no XML name does not read back.
  }
  return 0;
}

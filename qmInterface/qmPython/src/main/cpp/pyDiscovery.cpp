/*
 * Python-facing discovery calls: each method hands the device text to m_connectivity, which fills
 * a local string, string list or property record, and then converts that result into a Python
 * object.
 */
#include "pyDiscovery.h"

#include "CoreDiscoveryProperty.h"
#include "PyDiscoveryConvert.h"
#include "PyText.h"
#include "QMLog.h"

#include <vector>

namespace quelmar {

namespace bp = boost::python;

bp::object pyDiscovery::findAll() {
  std::vector<std::string> serials;
  m_connectivity.findAll(serials);
  return python::toPyTextList(serials);
}

bp::object pyDiscovery::find(const python::TextArg& dev) {
  std::string deviceId;
  m_connectivity.find(dev, deviceId);
  return python::toPyText(deviceId);
}

bp::object pyDiscovery::get(const python::TextArg& dev) const {
  CoreDiscoveryProperty property;
  m_connectivity.get(dev, property);
  return python::devicePropertiesToPython(property);
}

// Logging is initialised under this wrapper's own name before the level is applied.
void pyDiscovery::setDebugLevel(uint64_t severity) {
  initLogging("qmPythonDiscovery");
  setLogLevel(severity);
}

}  // namespace quelmar

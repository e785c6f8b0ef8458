/*
 * Converts a discovered device's properties into a Python dict. Text fields pass through toPyText,
 * lists through toPyTextList, and numbers and flags are stored as they are.
 */
#include "PyDiscoveryConvert.h"

#include "CoreDiscoveryProperty.h"
#include "PyText.h"

namespace quelmar {
namespace python {

boost::python::object devicePropertiesToPython(const CoreDiscoveryProperty& p) {
  boost::python::dict d;
  d["timestamp"] = p.timestamp;
  d["deviceid"] = toPyText(p.deviceid);
  d["devicetype"] = toPyText(p.devicetype);
  d["serveraddress"] = toPyText(p.serveraddress);
  d["serverport"] = p.serverport;
  d["apilevel"] = p.apilevel;
  d["serverversion"] = toPyText(p.serverversion);
  d["minclientrev"] = p.minclientrev;
  d["discoverable"] = p.discoverable;
  d["interfaces"] = toPyTextList(p.interfaces);
  d["connected"] = toPyText(p.connected);
  d["available"] = p.available;
  d["owner"] = toPyText(p.owner);
  d["status"] = toPyText(p.status);
  d["options"] = toPyTextList(p.options);
  d["firmwarerev"] = p.firmwarerev;
  d["minserverrev"] = p.minserverrev;
  // The dict is returned as a plain Python object.
  return std::move(d);
}

}  // namespace python
}  // namespace quelmar

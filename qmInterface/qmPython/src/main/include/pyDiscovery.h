#pragma once
// pyDiscovery, the object behind the Python class qmDiscovery: finds devices on the
// local network and tells which data server serves them, without connecting to one.
// Copyable; a copy takes the devices found so far. Methods run on the calling Python
// thread with the interpreter lock held, also during discovery's network wait.
#include "PyPrelude.h"
#include "CoreDefaultDeviceConnectivity.h"
#include "PyArgs.h"

#include <cstdint>
#include <string>

namespace quelmar {

class pyDiscovery {
 public:
  pyDiscovery() = default;

  /// The serials of every device found, as a list of str; remembers their records.
  boost::python::object findAll();
  /// The device id of an address (serial, prefixed id, host name or IP with port).
  boost::python::object find(const python::TextArg& dev);
  /// The record of a device id (any letter case) found before by this object, as a
  /// dict; QMException "Device not found." for any other id. Runs no discovery.
  boost::python::object get(const python::TextArg& dev) const;
  /// Starts logging with the file prefix "qmPythonDiscovery", then sets the threshold.
  void setDebugLevel(uint64_t severity);

 private:
  CoreDefaultDeviceConnectivity m_connectivity;
};

}  // namespace quelmar

// The Python class qmDiscovery.
#include "ServerRegistry.h"

#include "ServerRegistryDocs.h"
#include "pyDiscovery.h"

namespace quelmar {
namespace python {

namespace bp = boost::python;

// Registers qmDiscovery with a no-argument constructor. Unlike qmDAQServer it is not declared
// noncopyable, so Boost.Python also registers a conversion that copies a pyDiscovery into Python.
void registerDiscoveryClass() {
  bp::class_<pyDiscovery>("qmDiscovery", docs::kDiscoveryClass, bp::init<>())
      .def("findAll", &pyDiscovery::findAll, (bp::arg("self")), docs::kDiscoveryFindAll)
      .def("find", &pyDiscovery::find, (bp::arg("self"), bp::arg("dev")), docs::kDiscoveryFind)
      .def("get", &pyDiscovery::get, (bp::arg("self"), bp::arg("dev")), docs::kDiscoveryGet)
      .def("setDebugLevel", &pyDiscovery::setDebugLevel, (bp::arg("self"), bp::arg("severity")),
           docs::kDiscoverySetDebugLevel);
}

}  // namespace python
}  // namespace quelmar

#pragma once
// One device's discovery record as the plain dict that qmDiscovery.get returns
// (17 keys of Python scalars, str and lists of str). Interpreter lock held.
#include "PyPrelude.h"

namespace quelmar {
struct CoreDiscoveryProperty;

namespace python {

boost::python::object devicePropertiesToPython(const CoreDiscoveryProperty& properties);

}  // namespace python
}  // namespace quelmar

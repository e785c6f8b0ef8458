#pragma once
// Registration of the Python module classes and of the listing-flag enum.
#include "PyPrelude.h"

namespace quelmar {
namespace python {

/// Registers one module class per row of QM_MODULE_KINDS (RecorderModule ...
/// DataAcquisitionModule, in the list's order, none constructible from Python) and
/// then qmListEnum, whose names are also exported into the current module. Call once
/// from the extension module's init, after qmDAQServer, with the interpreter lock held;
/// Python errors raise boost::python::error_already_set.
void registerModuleClasses();

}  // namespace python
}  // namespace quelmar

#pragma once
// Registration of the extension module qmPython: the module attributes, exception
// translators, numpy scalar converters and the classes qmDiscovery and qmDAQServer.
// Everything runs once per import, on the importing thread with the interpreter lock
// held, inside the new module's scope; Python errors raise error_already_set.
#include "PyPrelude.h"

namespace quelmar {
namespace python {

/// The whole module, in order: numpy check (ImportError "Failed to import numpy. Is it
/// installed?" and nothing else registered when it fails), __doc__ and __version__,
/// translators (QMException to RuntimeError, QMAPISampleLoss to EOFError), client kind
/// "Python", numpy scalar converters, qmDiscovery, qmDAQServer, the module classes and
/// qmListEnum.
void initQmPythonModule();

/// The class qmDiscovery with its methods and docstrings.
void registerDiscoveryClass();
/// The class qmDAQServer with its constructors, methods, keywords, defaults and
/// docstrings.
void registerServerClass();

}  // namespace python
}  // namespace quelmar

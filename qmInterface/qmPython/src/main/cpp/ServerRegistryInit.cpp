// The registration that runs when Python imports qmPython.
#include "ServerRegistry.h"

#include "CoreServer.h"
#include "PyArgs.h"
#include "PyArgsNumpyScalar.h"
#include "QMAPISampleLoss.h"
#include "QMException.h"
#include "pyModuleRegistry.h"

#include <boost/python/numpy.hpp>

#include <cstring>

namespace quelmar {
namespace python {

namespace bp = boost::python;

namespace {

const char* const kModuleDoc = "Quelmar Solvane Python API Driver.";
const char* const kModuleVersion = "19.05.64471";

/// Sets the Python error from a message: decoded with "replace", since a message may
/// carry server text that is no valid UTF-8 and must not turn into a decoding error.
void setPythonError(PyObject* type, const char* message) {
  PyObject* text = PyUnicode_DecodeUTF8(message, static_cast<Py_ssize_t>(std::strlen(message)), "replace");
  if (text == nullptr) {
    return;  // the decoding error stays pending
  }
  PyErr_SetObject(type, text);
  Py_DECREF(text);
}

void translateQMExceptionToRuntimeError(const QMException& e) { setPythonError(PyExc_RuntimeError, e.what()); }
void translateSampleLossToEOFError(const QMAPISampleLoss& e) { setPythonError(PyExc_EOFError, e.what()); }

}  // namespace

void initQmPythonModule() {
  importNumpyArrayApi();
  // The numpy arrays of the converters; its own scalar converters stay off, the rows of
  // registerNumpyScalarConverters decide which numpy scalars an argument takes.
  bp::numpy::initialize(false);

  bp::scope module;
  module.attr("__doc__") = kModuleDoc;
  module.attr("__version__") = kModuleVersion;

  // Python signatures and user texts in every docstring, no C++ signatures; the
  // previous switches come back when the registration ends.
  bp::docstring_options docstrings(true, true, false);

  // Later translators are tried first: sample loss before its base QMException.
  bp::register_exception_translator<QMException>(&translateQMExceptionToRuntimeError);
  bp::register_exception_translator<QMAPISampleLoss>(&translateSampleLossToEOFError);

  CoreServer::setClientKind("Python");
  registerNumpyScalarConverters();
  registerTextArgConverter();

  registerDiscoveryClass();
  registerServerClass();
  registerModuleClasses();
}

}  // namespace python
}  // namespace quelmar

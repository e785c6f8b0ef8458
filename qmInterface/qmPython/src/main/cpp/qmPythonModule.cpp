// Entry point of the extension module: Python calls PyInit_qmPython on import.
#include "ServerRegistry.h"

namespace {
void initModule() { quelmar::python::initQmPythonModule(); }
}  // namespace

// What BOOST_PYTHON_MODULE(qmPython) expands to, with one difference: Boost hands the
// module back even when the registration failed and left a Python error, which Python
// then reports as a SystemError. A failed registration (numpy missing) must surface as
// its own ImportError, so that case returns no module.
extern "C" BOOST_SYMBOL_EXPORT PyObject* PyInit_qmPython() {
  static PyModuleDef_Base base = {PyObject_HEAD_INIT(nullptr) nullptr, 0, nullptr};
  static PyMethodDef methods[] = {{nullptr, nullptr, 0, nullptr}};
  static PyModuleDef definition = {base, "qmPython", nullptr, -1, methods, nullptr, nullptr, nullptr, nullptr};
  PyObject* module = boost::python::detail::init_module(definition, &initModule);
  if (module != nullptr && PyErr_Occurred() != nullptr) {
    Py_DECREF(module);
    return nullptr;
  }
  return module;
}

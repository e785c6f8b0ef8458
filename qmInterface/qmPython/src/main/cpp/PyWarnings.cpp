#include "PyWarnings.h"

#include "QMLog.h"

#include <iostream>

namespace quelmar {
namespace python {

namespace {
const char* const kArgumentsDeprecated = "Use of arguments during module creation is deprecated, timeout value ignored.";
}

void warnDeprecated(const char* text) {
  // Under "-W error" the warning is an exception: raise it now, before the call
  // goes on with an exception pending.
  if (PyErr_WarnEx(PyExc_DeprecationWarning, text, 1) < 0) {
    boost::python::throw_error_already_set();
  }
}

void warnRuntime(const std::string& text) {
  if (PyErr_WarnEx(PyExc_RuntimeWarning, text.c_str(), 1) < 0) {
    boost::python::throw_error_already_set();
  }
}

void warnModuleArgumentsDeprecated() {
  const std::string line = std::string("Warning: ") + kArgumentsDeprecated;
  warnDeprecated(line.c_str());
  QM_LOG(logging::warning) << kArgumentsDeprecated;
  if (!isLoggingEnabled()) {
    std::cout << line << std::endl;
  }
}

}  // namespace python
}  // namespace quelmar

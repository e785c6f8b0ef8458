// The module wrappers, compiled once per module kind; the member definitions live in
// the pyModule*.h headers beside this file, one group each.
#include "pyModule.h"

#include "pyModuleCalls.h"
#include "pyModuleListing.h"
#include "pyModuleSets.h"

namespace quelmar {
namespace python {

namespace bp = boost::python;

RawListArguments parseRawListArguments(const bp::tuple& args, const bp::dict& kwargs, const char* method,
                                       uint32_t defaultFlags, uint32_t allowedMask) {
  RawListArguments arguments{pythonToTextArg(args[1]), defaultFlags};
  const auto count = bp::len(args);
  if (count >= 3) {
    arguments.flags = bp::extract<uint32_t>(args[2]);
    if (count >= 4) {
      const std::string message =
          std::string(method) + "() takes from 1 to 2 positional arguments but more were given";
      PyErr_SetString(PyExc_TypeError, message.c_str());
      bp::throw_error_already_set();
    }
  }
  arguments.flags = parseListFlagKeywords(arguments.flags, kwargs, allowedMask);
  return arguments;
}

}  // namespace python

#define QM_INSTANTIATE_PY_MODULE(kind, ...) template class pyModule<kind>;
QM_MODULE_KINDS(QM_INSTANTIATE_PY_MODULE)
#undef QM_INSTANTIATE_PY_MODULE

}  // namespace quelmar

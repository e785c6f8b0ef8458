#pragma once
// Member definitions of pyModule: listNodes, listNodesJSON and help. Included only by
// pyModule.cpp.
#include "pyModuleCalls.h"

#include "PyArgsListFlags.h"
#include "PyStdout.h"

namespace quelmar {
namespace python {

/// Flags and path of a raw listing call: tuple item 1 is the path (IndexError when
/// missing), item 2 the optional flags word (default defaultFlags); more raises
/// TypeError "<method>() takes from 1 to 2 positional arguments but more were given".
/// The third item is converted before the count is checked, so its conversion error
/// wins. Keywords are applied through parseListFlagKeywords with allowedMask.
struct RawListArguments {
  std::string path;
  uint32_t flags;
};
RawListArguments parseRawListArguments(const boost::python::tuple& args, const boost::python::dict& kwargs,
                                       const char* method, uint32_t defaultFlags, uint32_t allowedMask);

}  // namespace python

template <QMModule_enum ModuleType>
boost::python::list pyModule<ModuleType>::listNodes(const boost::python::tuple& args,
                                                    const boost::python::dict& kwargs) {
  const boost::python::object selfObject = args[0];
  pyModule& self = boost::python::extract<pyModule&>(selfObject);
  // Before the path is read: an orphaned wrapper reports its parent, not its arguments.
  QM_PYMODULE_CHECK_ALIVE(self, python::kParentRemoved);
  const python::RawListArguments arguments = python::parseRawListArguments(
      args, kwargs, "listNodes", python::kListNodesDefaultFlags, python::kListFlagsAllKeywords);
  boost::python::list result;
  const handle_t handle = self.getHandle();
  for (const std::string& path :
       self.lockSession(python::kParentRemoved)->listNodes(handle, arguments.path, arguments.flags)) {
    result.append(python::toPyText(path));
  }
  return result;
}

template <QMModule_enum ModuleType>
boost::python::str pyModule<ModuleType>::listNodesJSON(const boost::python::tuple& args,
                                                       const boost::python::dict& kwargs) {
  const boost::python::object selfObject = args[0];
  pyModule& self = boost::python::extract<pyModule&>(selfObject);
  QM_PYMODULE_CHECK_ALIVE(self, python::kParentRemoved);
  const python::RawListArguments arguments = python::parseRawListArguments(
      args, kwargs, "listNodesJSON", python::kListNodesJsonDefaultFlags, python::kListFlagsJsonKeywords);
  const handle_t handle = self.getHandle();
  const std::string json =
      self.lockSession(python::kParentRemoved)->listNodesJSON(handle, arguments.path, arguments.flags);
  return boost::python::str(python::toPyText(json));
}

template <QMModule_enum ModuleType>
void pyModule<ModuleType>::nodeHelp(const python::TextArg& path) {
  QM_PYMODULE_CHECK_ALIVE(*this, python::kParentRemoved);
  const handle_t handle = getHandle();
  const std::string text = lockSession(python::kParentRemoved)->nodeHelp(handle, path);
  python::writeToPythonStdout(text);
}

}  // namespace quelmar

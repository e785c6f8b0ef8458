#pragma once
// Node data to Python: the one way the data of a node reaches Python callers.
// Every function here must be called on a Python thread that holds the interpreter
// lock, after boost::python::numpy::initialize() ran once in the process. Python
// failures (allocation, numpy) are raised as boost::python::error_already_set with
// the Python error pending; errors of the node operations pass unchanged.
#include "PyPrelude.h"

#include "NodeVisitorAdapter.h"

namespace quelmar {
namespace python {

/// Converts one node when constructed: a dict of numpy arrays, a list of such items
/// (one per chunk when the node's chunked-output flag is set, or one per wave or
/// text), a bare numpy array (values of a node without timestamps), or an empty list
/// for a node without chunks. Converts on the constructing thread, reads the node only.
class PythonVisitor : private NodeVisitorAdapter<PythonVisitor> {
 public:
  explicit PythonVisitor(qmNode& node);
  PythonVisitor(const PythonVisitor&) = delete;
  PythonVisitor& operator=(const PythonVisitor&) = delete;
  // Out of line: the handler template lives in the .cpp, so only it may emit the vtable.
  ~PythonVisitor();

  /// The converted object (a new reference for the caller).
  boost::python::object result() const;

 private:
  friend class quelmar::NodeVisitorAccess;

  /// The chunks' objects; the kinds below also pass on the node's timestamped flag.
  template <class T>
  void visitNode(qmData<T>& node);
  void visitNode(qmNodeNone& node);
  void visitNode(qmData<CoreInteger>& node);
  void visitNode(qmData<CoreDouble>& node);
  void visitNode(qmData<qmScopeWave>& node);

  boost::python::object m_result;  // None until the visit stored the conversion
};

/// Shorthand: PythonVisitor(node).result().
boost::python::object nodeToPython(qmNode& node);

}  // namespace python
}  // namespace quelmar

#pragma once
// Node data to Python: the one way the data of a node reaches Python callers.
// Every function here must be called on a Python thread that holds the interpreter
// lock, after boost::python::numpy::initialize() ran once in the process. Python
// failures (allocation, numpy) are raised as boost::python::error_already_set with
// the Python error pending; errors of the node operations pass unchanged.
#include "PyPrelude.h"

#include "CoreNodeVisitor.h"

namespace quelmar {
namespace python {

/// Converts one node when constructed: a dict of numpy arrays, a list of such items
/// (one per chunk when the node's chunked-output flag is set, or one per wave or
/// text), a bare numpy array (values of a node without timestamps), or an empty list
/// for a node without chunks. Converts on the constructing thread, reads the node only.
class PythonVisitor : private CoreNodeVisitor {
 public:
  explicit PythonVisitor(qmNode& node);
  PythonVisitor(const PythonVisitor&) = delete;
  PythonVisitor& operator=(const PythonVisitor&) = delete;

  /// The converted object (a new reference for the caller).
  boost::python::object result() const;

 private:
  void visit(qmNodeNone& node) override;
  void visit(qmData<CoreString>& node) override;
  void visit(qmData<std::string>& node) override;
  void visit(qmData<CoreInteger>& node) override;
  void visit(qmData<Slot4Value>& node) override;
  void visit(qmData<qmDemodSample>& node) override;
  void visit(qmData<qmAuxInSample>& node) override;
  void visit(qmData<qmDioSample>& node) override;
  void visit(qmData<CoreDouble>& node) override;
  void visit(qmData<CoreComplex>& node) override;
  void visit(qmData<qmPwaWave>& node) override;
  void visit(qmData<qmScopeWave>& node) override;
  void visit(qmData<qmTreeChanged>& node) override;
  void visit(qmData<CoreSweeperWave>& node) override;
  void visit(qmData<CoreSpectrumWave>& node) override;
  void visit(qmData<CoreAdvisorWave>& node) override;
  void visit(qmData<CoreAsyncReply>& node) override;
  void visit(qmData<CoreVectorData>& node) override;
  void visit(qmData<CoreImpedanceSample>& node) override;
  void visit(qmData<CoreCounterSample>& node) override;
  void visit(qmData<CoreTriggerSample>& node) override;

  boost::python::object m_result;  // None until the visit stored the conversion
};

/// Shorthand: PythonVisitor(node).result().
boost::python::object nodeToPython(qmNode& node);

}  // namespace python
}  // namespace quelmar

#include "PythonVisitor.h"

#include "PyResultWaveConvert.h"
#include "PySampleChunkConvert.h"
#include "PyValueConvert.h"
#include "PyWaveConvert.h"
#include "qmNodeNone.h"

namespace quelmar {
namespace python {

using boost::python::list;
using boost::python::object;

namespace {

/// A node without chunks gives an empty list; with chunked output (module results)
/// every chunk's object in a list, oldest first; otherwise the last chunk's object.
template <class T>
object chunkListToPython(const qmData<T>& node, bool flag) {
  const auto& chunks = node.chunks();
  if (chunks.empty()) {
    return list();
  }
  if (node.chunkedOutput() != 0) {
    list items;
    for (const auto& chunk : chunks) {
      items.append(chunkToPython(*chunk, flag));
    }
    return std::move(items);
  }
  return chunkToPython(*chunks.back(), flag);
}

}  // namespace

PythonVisitor::PythonVisitor(qmNode& node) { node.accept(*this); }

object PythonVisitor::result() const { return m_result; }

void PythonVisitor::visit(qmNodeNone& /*node*/) { m_result = list(); }
void PythonVisitor::visit(qmData<CoreString>& node) { m_result = chunkListToPython(node, false); }
void PythonVisitor::visit(qmData<std::string>& node) { m_result = chunkListToPython(node, false); }
void PythonVisitor::visit(qmData<CoreInteger>& node) { m_result = chunkListToPython(node, node.timestamped() != 0); }
void PythonVisitor::visit(qmData<Slot4Value>& node) { m_result = chunkListToPython(node, false); }
void PythonVisitor::visit(qmData<qmDemodSample>& node) { m_result = chunkListToPython(node, false); }
void PythonVisitor::visit(qmData<qmAuxInSample>& node) { m_result = chunkListToPython(node, false); }
void PythonVisitor::visit(qmData<qmDioSample>& node) { m_result = chunkListToPython(node, false); }
void PythonVisitor::visit(qmData<CoreDouble>& node) { m_result = chunkListToPython(node, node.timestamped() != 0); }
void PythonVisitor::visit(qmData<CoreComplex>& node) { m_result = chunkListToPython(node, false); }
void PythonVisitor::visit(qmData<qmPwaWave>& node) { m_result = chunkListToPython(node, false); }
void PythonVisitor::visit(qmData<qmScopeWave>& node) { m_result = chunkListToPython(node, node.timestamped() != 0); }
void PythonVisitor::visit(qmData<qmTreeChanged>& node) { m_result = chunkListToPython(node, false); }
void PythonVisitor::visit(qmData<CoreSweeperWave>& node) { m_result = chunkListToPython(node, false); }
void PythonVisitor::visit(qmData<CoreSpectrumWave>& node) { m_result = chunkListToPython(node, false); }
void PythonVisitor::visit(qmData<CoreAdvisorWave>& node) { m_result = chunkListToPython(node, false); }
void PythonVisitor::visit(qmData<CoreAsyncReply>& node) { m_result = chunkListToPython(node, false); }
void PythonVisitor::visit(qmData<CoreVectorData>& node) { m_result = chunkListToPython(node, false); }
void PythonVisitor::visit(qmData<CoreImpedanceSample>& node) { m_result = chunkListToPython(node, false); }
void PythonVisitor::visit(qmData<CoreCounterSample>& node) { m_result = chunkListToPython(node, false); }
void PythonVisitor::visit(qmData<CoreTriggerSample>& node) { m_result = chunkListToPython(node, false); }

object nodeToPython(qmNode& node) { return PythonVisitor(node).result(); }

}  // namespace python
}  // namespace quelmar

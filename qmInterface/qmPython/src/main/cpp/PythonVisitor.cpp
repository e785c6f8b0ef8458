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

PythonVisitor::~PythonVisitor() = default;

object PythonVisitor::result() const { return m_result; }

template <class T>
void PythonVisitor::visitNode(qmData<T>& node) {
  m_result = chunkListToPython(node, false);
}

void PythonVisitor::visitNode(qmNodeNone& /*node*/) { m_result = list(); }
void PythonVisitor::visitNode(qmData<CoreInteger>& node) { m_result = chunkListToPython(node, node.timestamped() != 0); }
void PythonVisitor::visitNode(qmData<CoreDouble>& node) { m_result = chunkListToPython(node, node.timestamped() != 0); }
void PythonVisitor::visitNode(qmData<qmScopeWave>& node) { m_result = chunkListToPython(node, node.timestamped() != 0); }

object nodeToPython(qmNode& node) { return PythonVisitor(node).result(); }

}  // namespace python
}  // namespace quelmar

// Multi-value and vector sets of pyDAQServer.
#include "pyDAQServer.h"

#include "PyArgs.h"
#include "PyArgsVector.h"
#include "QMException.h"
#include "QMLog.h"
#include "SetVisitor.h"
#include "TextHelpers.h"
#include "pySetMultiple.h"

#include <exception>

namespace quelmar {

namespace bp = boost::python;

namespace {

/// True for the nodes whose set resets the device (under any device, any letter case);
/// the reset would cut the transaction short.
bool isDeviceResetPath(const std::string& path) {
  const std::string normalized = normalizeNodePath(path);
  const std::string first = firstPathLevel(normalized);
  if (normalized.size() < first.size() + 1) {
    return false;
  }
  const std::string rest = normalized.substr(first.size() + 1);
  return rest == "/SYSTEM/SHUTDOWN" || rest == "/RAW/SYSTEM/RESTART";
}

void refuseDeviceResetInTransaction(const bp::object& items, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) {
    const bp::object pair = items[i];
    if (python::pyLength(pair) != 2) {
      QM_THROW(QMException("Path and value must form a pair in the list."));
    }
    if (isDeviceResetPath(python::setPairPath(pair[0]))) {
      PyErr_SetString(PyExc_ValueError, "Nodes that trigger a device reset may not be set within a transaction. ");
      bp::throw_error_already_set();
    }
  }
}

}  // namespace

void pyDAQServer::set(const bp::object& items) {
  const uint64_t count = python::pyLength(items);
  if (count <= 1) {
    SetVisitor visitor(*m_session);
    setMultiple(items, visitor);
    return;
  }
  refuseDeviceResetInTransaction(items, count);
  m_session->beginTransaction();
  TransactionalSetVisitor visitor(*m_session);
  try {
    setMultiple(items, visitor);
  } catch (...) {
    // Leave no transaction open behind a failed set: the next sets of the session
    // would otherwise be queued into it. The first error is the one to report.
    try {
      m_session->endTransaction();
    } catch (const std::exception& e) {
      QM_LOG(logging::warning) << "Ending the transaction after a failed set failed: " << e.what();
    }
    throw;
  }
  m_session->endTransaction();
}

void pyDAQServer::setDeprecated(const bp::object& items) {
  SetVisitor visitor(*m_session);
  setMultiple(items, visitor);
}

void pyDAQServer::setVector(const python::TextArg& path, const bp::object& value) {
  const QMVectorRef vector = python::pythonToQMVector(value);
  m_session->setVector(path, vector.data, vector.elementType, vector.count);
}

}  // namespace quelmar

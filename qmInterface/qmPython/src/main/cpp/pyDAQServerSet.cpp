// Multi-value and vector sets of pyDAQServer.
#include "pyDAQServer.h"

#include "PyArgs.h"
#include "PyArgsVector.h"
#include "QMException.h"
#include "QMLog.h"
#include "TextHelpers.h"
#include "pySetMultiple.h"

#include <boost/variant/static_visitor.hpp>

#include <exception>

namespace quelmar {

namespace bp = boost::python;

namespace {

/// Applies one converted pair as a plain set. Runs without the interpreter lock.
class ServerSetVisitor : public boost::static_visitor<void> {
 public:
  explicit ServerSetVisitor(CoreServer& session) : m_session(session) {}
  void operator()(const std::pair<std::string, std::wstring>& item) const {
    const std::string text = python::wideTextToUtf8(item.second);
    m_session.setByte(item.first, std::vector<uint8_t>(text.begin(), text.end()));
  }
  void operator()(const std::pair<std::string, double>& item) const { m_session.setDouble(item.first, item.second); }
  void operator()(const std::pair<std::string, std::complex<double>>& item) const {
    m_session.setComplex(item.first, item.second);
  }
  void operator()(const std::pair<std::string, long long>& item) const { m_session.setInt(item.first, item.second); }
  void operator()(const std::pair<std::string, QMVectorRef>& item) const {
    m_session.setVector(item.first, item.second.data, item.second.elementType, item.second.count);
  }

 private:
  CoreServer& m_session;
};

/// Applies one converted pair inside the open transaction. Runs without the lock.
class TransactionalSetVisitor : public boost::static_visitor<void> {
 public:
  explicit TransactionalSetVisitor(CoreServer& session) : m_session(session) {}
  void operator()(const std::pair<std::string, std::wstring>& item) const {
    const std::string text = python::wideTextToUtf8(item.second);
    m_session.transactionalSetByte(item.first, std::vector<uint8_t>(text.begin(), text.end()));
  }
  void operator()(const std::pair<std::string, double>& item) const {
    m_session.transactionalSetDouble(item.first, item.second);
  }
  void operator()(const std::pair<std::string, std::complex<double>>& item) const {
    m_session.transactionalSetComplex(item.first, item.second);
  }
  void operator()(const std::pair<std::string, long long>& item) const {
    m_session.transactionalSetInt(item.first, item.second);
  }
  void operator()(const std::pair<std::string, QMVectorRef>& item) const {
    m_session.transactionalSetVector(item.first, item.second.data, item.second.elementType, item.second.count);
  }

 private:
  CoreServer& m_session;
};

/// The path of a pair: "".join(piece), so a sequence of text pieces is concatenated;
/// a bytes path is decoded as UTF-8 first.
std::string pairPath(const bp::object& piece) {
  if (PyBytes_Check(piece.ptr())) {
    return python::pythonToString(piece.attr("decode")("utf-8"));
  }
  return bp::extract<std::string>(bp::str("").join(piece));
}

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
    if (isDeviceResetPath(pairPath(pair[0]))) {
      PyErr_SetString(PyExc_ValueError, "Nodes that trigger a device reset may not be set within a transaction. ");
      bp::throw_error_already_set();
    }
  }
}

}  // namespace

void pyDAQServer::set(const bp::object& items) {
  const uint64_t count = python::pyLength(items);
  if (count <= 1) {
    ServerSetVisitor visitor(*m_session);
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
  ServerSetVisitor visitor(*m_session);
  setMultiple(items, visitor);
}

void pyDAQServer::setVector(const std::string& path, const bp::object& value) {
  const QMVectorRef vector = python::pythonToQMVector(value);
  m_session->setVector(path, vector.data, vector.elementType, vector.count);
}

}  // namespace quelmar

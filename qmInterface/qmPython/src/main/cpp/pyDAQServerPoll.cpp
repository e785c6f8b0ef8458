// Subscriptions and polling of pyDAQServer.
#include "pyDAQServer.h"

#include "PyArgs.h"
#include "PyNumpyBlockPool.h"
#include "PyTreeConvert.h"
#include "PythonVisitor.h"
#include "QMException.h"
#include "ScopedGilRelease.h"

#include <cmath>

namespace quelmar {

namespace bp = boost::python;

namespace {

constexpr double kMaxRecordingTime = 36000.0;  // seconds
constexpr uint32_t kMaxPollTimeout = 100000;   // milliseconds

/// Calls action once for a text path, or once per element of a sequence of texts.
/// Elements before one that is no text stay handled.
template <class Action>
void forEachPath(const bp::object& path, Action action) {
  if (PyUnicode_Check(path.ptr()) || PyBytes_Check(path.ptr())) {
    action(python::pythonToTextArg(path));
    return;
  }
  const uint64_t count = python::pyLength(path);
  for (uint64_t i = 0; i < count; ++i) {
    const bp::object element = path[i];
    if (!PyUnicode_Check(element.ptr()) && !PyBytes_Check(element.ptr())) {
      QM_THROW(QMException("Illegal type"));
    }
    action(python::pythonToTextArg(element));
  }
}

}  // namespace

void pyDAQServer::subscribe(const bp::object& path) {
  forEachPath(path, [this](const std::string& p) { m_session->subscribe(p); });
}

void pyDAQServer::unsubscribe(const bp::object& path) {
  forEachPath(path, [this](const std::string& p) { m_session->unsubscribe(p); });
}

bp::object pyDAQServer::poll(double recordingTime, uint32_t timeoutMs, uint32_t flags, bool flat) {
  CoreNodeTree tree;
  {
    python::ScopedGilRelease release;
    if (std::isnan(recordingTime) || recordingTime < 0.0 || recordingTime > kMaxRecordingTime) {
      QM_THROW(QMException("Illegal duration"));
    }
    if (timeoutMs > kMaxPollTimeout) {
      QM_THROW(QMException("Illegal timeout value"));
    }
    python::prepareNumpyBlocksForPoll();
    m_session->poll(recordingTime, timeoutMs, tree, flags, 1);
  }
  const python::PollConversionScope conversion;
  return python::nodeTreeToPython(tree, flat);
}

bp::object pyDAQServer::pollEvent(uint32_t timeoutMs) {
  qmNode::Ptr_t node;
  {
    python::ScopedGilRelease release;
    // The bound of poll: a larger time-out is a mistake, not a wish to wait for days.
    if (timeoutMs > kMaxPollTimeout) {
      QM_THROW(QMException("Illegal timeout value"));
    }
    node = m_session->pollEvent(timeoutMs);
  }
  return python::nodeToPython(*node);
}

}  // namespace quelmar

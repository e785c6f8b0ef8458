#pragma once
// Member definitions of pyModule: construction, the alive check, the handle, the
// control calls and the reads. Included only by pyModule.cpp, which compiles every
// module kind once.
#include "pyModule.h"

#include "PyArgs.h"
#include "PyNumpyConvert.h"
#include "PyText.h"
#include "PyTreeConvert.h"
#include "PyWarnings.h"
#include "QMException.h"
#include "pyDAQServer.h"

#include <utility>

namespace quelmar {
namespace python {

/// The alive error of most members.
inline const char* const kParentRemoved = "Main qmPython interface was removed. Calls to children are illegal.";
/// The alive error of the text and vector setters, worded as the system has it.
inline const char* const kParentRemovedSetter = "Main qmPython interface was removed. Call to children are illegal.";

/// A save of the module that failed, or had nothing to write, told once as a
/// RuntimeWarning by the next call that waits for or reads the save: the call itself
/// returns as it always does. The text becomes the session's last error too.
template <class Handle>
void warnSaveFailure(CoreServer& session, Handle handle) {
  const std::string failure = session.takeSaveFailure(handle);
  if (!failure.empty()) warnRuntime(failure);
}

}  // namespace python
}  // namespace quelmar

// A macro, not a function, so that the throw records the calling member's signature.
#define QM_PYMODULE_CHECK_ALIVE(wrapper, message)   \
  do {                                              \
    if (!(wrapper).isParentAlive()) {               \
      QM_THROW(::quelmar::QMException(message));    \
    }                                               \
  } while (false)

namespace quelmar {

template <QMModule_enum ModuleType>
pyModule<ModuleType>::pyModule(const std::shared_ptr<CoreServer>& server, handle_t handle,
                               std::shared_ptr<const pyDAQServerAlive> alive)
    : m_server(server), m_handle(std::make_shared<const handle_t>(handle)), m_alive(std::move(alive)) {}

template <QMModule_enum ModuleType>
pyModule<ModuleType>::~pyModule() {
  // Only the last copy bound to the module clears it: temporaries made while a factory
  // hands its result to Python share the cell and leave the module alone.
  if (m_handle && m_handle.use_count() == 1) {
    try {
      clear();
    } catch (...) {
      // A parent that is gone already took its modules with it; nothing to report.
    }
  }
}

template <QMModule_enum ModuleType>
bool pyModule<ModuleType>::isParentAlive() const {
  return m_alive && m_alive->isAlive();
}

template <QMModule_enum ModuleType>
std::shared_ptr<CoreServer> pyModule<ModuleType>::lockSession(const char* aliveMessage) const {
  std::shared_ptr<CoreServer> session = m_server.lock();
  if (!session) {
    QM_THROW(QMException(aliveMessage));
  }
  return session;
}

template <QMModule_enum ModuleType>
typename pyModule<ModuleType>::handle_t pyModule<ModuleType>::getHandle() const {
  if (!m_handle) {
    QM_THROW(QMException("Illegal handle."));
  }
  return *m_handle;
}

template <QMModule_enum ModuleType>
void pyModule<ModuleType>::execute() {
  QM_PYMODULE_CHECK_ALIVE(*this, python::kParentRemoved);
  const handle_t handle = getHandle();
  lockSession(python::kParentRemoved)->execute(handle);
}

template <QMModule_enum ModuleType>
void pyModule<ModuleType>::trigger() {
  QM_PYMODULE_CHECK_ALIVE(*this, python::kParentRemoved);
  const handle_t handle = getHandle();
  lockSession(python::kParentRemoved)->trigger(handle);
}

template <QMModule_enum ModuleType>
bool pyModule<ModuleType>::finished() {
  QM_PYMODULE_CHECK_ALIVE(*this, python::kParentRemoved);
  const handle_t handle = getHandle();
  bool value = false;
  const std::shared_ptr<CoreServer> session = lockSession(python::kParentRemoved);
  session->finished(handle, value);
  python::warnSaveFailure(*session, handle);
  return value;
}

template <QMModule_enum ModuleType>
void pyModule<ModuleType>::finish() {
  QM_PYMODULE_CHECK_ALIVE(*this, python::kParentRemoved);
  const handle_t handle = getHandle();
  lockSession(python::kParentRemoved)->finish(handle);
}

template <QMModule_enum ModuleType>
boost::python::object pyModule<ModuleType>::progress() {
  QM_PYMODULE_CHECK_ALIVE(*this, python::kParentRemoved);
  const handle_t handle = getHandle();
  double value = 0.0;
  lockSession(python::kParentRemoved)->progress(handle, value);
  return python::doubleToPyArray(value);
}

template <QMModule_enum ModuleType>
void pyModule<ModuleType>::clear() {
  QM_PYMODULE_CHECK_ALIVE(*this, python::kParentRemoved);
  if (!m_handle) {
    return;
  }
  lockSession(python::kParentRemoved)->clear(getHandle());
  // Dropped only now: a failing clear leaves the copy bound, so it can be retried.
  m_handle.reset();
}

template <QMModule_enum ModuleType>
void pyModule<ModuleType>::subscribe(const python::TextArg& path) {
  QM_PYMODULE_CHECK_ALIVE(*this, python::kParentRemoved);
  const handle_t handle = getHandle();
  lockSession(python::kParentRemoved)->subscribe(handle, path);
}

template <QMModule_enum ModuleType>
void pyModule<ModuleType>::unsubscribe(const python::TextArg& path) {
  QM_PYMODULE_CHECK_ALIVE(*this, python::kParentRemoved);
  const handle_t handle = getHandle();
  lockSession(python::kParentRemoved)->unsubscribe(handle, path);
}

template <QMModule_enum ModuleType>
void pyModule<ModuleType>::save(const python::TextArg& fileName) {
  QM_PYMODULE_CHECK_ALIVE(*this, python::kParentRemoved);
  const handle_t handle = getHandle();
  const std::shared_ptr<CoreServer> session = lockSession(python::kParentRemoved);
  python::warnSaveFailure(*session, handle);
  session->save(handle, fileName);
}

template <QMModule_enum ModuleType>
boost::python::object pyModule<ModuleType>::read(bool flat) {
  QM_PYMODULE_CHECK_ALIVE(*this, python::kParentRemoved);
  const handle_t handle = getHandle();
  CoreNodeTree tree;
  const std::shared_ptr<CoreServer> session = lockSession(python::kParentRemoved);
  session->read(handle, tree);
  python::warnSaveFailure(*session, handle);
  return python::nodeTreeToPython(tree, flat);
}

template <QMModule_enum ModuleType>
boost::python::object pyModule<ModuleType>::get(const python::TextArg& path, bool flat) {
  QM_PYMODULE_CHECK_ALIVE(*this, python::kParentRemoved);
  const handle_t handle = getHandle();
  CoreNodeTree tree;
  const std::shared_ptr<CoreServer> session = lockSession(python::kParentRemoved);
  session->get(handle, path, tree);
  python::warnSaveFailure(*session, handle);
  return python::nodeTreeToPython(tree, flat);
}

template <QMModule_enum ModuleType>
int64_t pyModule<ModuleType>::getInt(const python::TextArg& path) {
  QM_PYMODULE_CHECK_ALIVE(*this, python::kParentRemoved);
  const handle_t handle = getHandle();
  const std::shared_ptr<CoreServer> session = lockSession(python::kParentRemoved);
  const int64_t value = session->getInt(handle, path);
  python::warnSaveFailure(*session, handle);
  return value;
}

template <QMModule_enum ModuleType>
double pyModule<ModuleType>::getDouble(const python::TextArg& path) {
  QM_PYMODULE_CHECK_ALIVE(*this, python::kParentRemoved);
  const handle_t handle = getHandle();
  return lockSession(python::kParentRemoved)->getDouble(handle, path);
}

template <QMModule_enum ModuleType>
boost::python::object pyModule<ModuleType>::getString(const python::TextArg& path) {
  QM_PYMODULE_CHECK_ALIVE(*this, python::kParentRemoved);
  const handle_t handle = getHandle();
  return python::toPyText(lockSession(python::kParentRemoved)->getString(handle, path));
}

template <QMModule_enum ModuleType>
boost::python::object pyModule<ModuleType>::getStringUnicode(const python::TextArg& path) {
  QM_PYMODULE_CHECK_ALIVE(*this, python::kParentRemoved);
  const handle_t handle = getHandle();
  return python::stringToPyUnicode(lockSession(python::kParentRemoved)->getString(handle, path));
}

}  // namespace quelmar

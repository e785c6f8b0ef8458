#pragma once
// Member definitions of pyModule: the value-kind dispatch of `set`, the typed
// setters and the list form of `set`. Included only by pyModule.cpp.
#include "pyModuleCalls.h"

#include "pySetMultiple.h"
#include "PyArgsVector.h"

namespace quelmar {

/// Applies the converted pairs of a module's list `set` through the wrapper's typed
/// setters, each of which checks the parent again. Runs without the interpreter lock,
/// so it touches no Python object; vectors go straight to the session.
template <class Wrapper>
class SetModuleVisitor {
 public:
  explicit SetModuleVisitor(Wrapper& wrapper) : m_wrapper(wrapper) {}

  void operator()(const std::pair<std::string, std::wstring>& item) const {
    m_wrapper.setString(item.first, item.second);
  }
  void operator()(const std::pair<std::string, double>& item) const { m_wrapper.setDouble(item.first, item.second); }
  void operator()(const std::pair<std::string, std::complex<double>>& item) const {
    m_wrapper.setComplex(item.first, item.second);
  }
  void operator()(const std::pair<std::string, long long>& item) const {
    m_wrapper.setInt(item.first, static_cast<int64_t>(item.second));
  }
  void operator()(const std::pair<std::string, QMVectorRef>& item) const {
    const QMVectorRef& vector = item.second;
    m_wrapper.setVectorData(item.first, vector.data, vector.elementType, static_cast<std::size_t>(vector.count));
  }

 private:
  Wrapper& m_wrapper;
};

template <QMModule_enum ModuleType>
void pyModule<ModuleType>::set(const python::TextArg& path, const boost::python::object& value) {
  // Each value is produced only after its own test passed; a failing production (an
  // overflowing int, undecodable bytes) raises its Python error and nothing is set.
  switch (python::classifySetValue(value)) {
    case python::SetValueKind::Double:
      setDouble(path, boost::python::extract<double>(value)());
      return;
    case python::SetValueKind::Complex:
      setComplex(path, boost::python::extract<std::complex<double>>(value)());
      return;
    case python::SetValueKind::Text:
      setUtf8String(path, python::pythonToUtf8Text(value));
      return;
    case python::SetValueKind::Integer:
      setInt(path, static_cast<int64_t>(boost::python::extract<long long>(value)()));
      return;
    case python::SetValueKind::Vector:
      set_vector(path, value);
      return;
  }
}

template <QMModule_enum ModuleType>
void pyModule<ModuleType>::set(const boost::python::object& items) {
  QM_PYMODULE_CHECK_ALIVE(*this, python::kParentRemoved);
  // Held across the lock-free phase: a parent dropped by another Python thread
  // meanwhile cannot free the session under the running sets.
  const std::shared_ptr<CoreServer> keepSession = lockSession(python::kParentRemoved);
  SetModuleVisitor<pyModule<ModuleType>> visitor(*this);
  setMultiple(items, visitor);
}

template <QMModule_enum ModuleType>
void pyModule<ModuleType>::setDouble(const std::string& path, double value) {
  QM_PYMODULE_CHECK_ALIVE(*this, python::kParentRemoved);
  const handle_t handle = getHandle();
  lockSession(python::kParentRemoved)->set(handle, path, value);
}

template <QMModule_enum ModuleType>
void pyModule<ModuleType>::setComplex(const std::string& path, std::complex<double> value) {
  QM_PYMODULE_CHECK_ALIVE(*this, python::kParentRemoved);
  const handle_t handle = getHandle();
  lockSession(python::kParentRemoved)->set(handle, path, value);
}

template <QMModule_enum ModuleType>
void pyModule<ModuleType>::setInt(const std::string& path, int64_t value) {
  QM_PYMODULE_CHECK_ALIVE(*this, python::kParentRemoved);
  const handle_t handle = getHandle();
  lockSession(python::kParentRemoved)->set(handle, path, value);
}

template <QMModule_enum ModuleType>
void pyModule<ModuleType>::setString(const std::string& path, std::wstring value) {
  setUtf8String(path, python::wideTextToUtf8(value));
}

template <QMModule_enum ModuleType>
void pyModule<ModuleType>::setUtf8String(const std::string& path, const std::string& text) {
  QM_PYMODULE_CHECK_ALIVE(*this, python::kParentRemovedSetter);
  const handle_t handle = getHandle();
  lockSession(python::kParentRemovedSetter)->set(handle, path, text);
}

template <QMModule_enum ModuleType>
void pyModule<ModuleType>::set_vector(const std::string& path, const boost::python::object& value) {
  QM_PYMODULE_CHECK_ALIVE(*this, python::kParentRemovedSetter);
  // Converted before the handle is read, so a refused value wins over "Illegal handle.".
  const QMVectorRef vector = python::pythonToQMVector(value);
  const handle_t handle = getHandle();
  lockSession(python::kParentRemovedSetter)
      ->setVector(handle, path, vector.data, vector.elementType, static_cast<std::size_t>(vector.count));
}

template <QMModule_enum ModuleType>
void pyModule<ModuleType>::setVectorData(const std::string& path, const void* data,
                                         QMVectorElementType_enum elementType, std::size_t count) {
  QM_PYMODULE_CHECK_ALIVE(*this, python::kParentRemoved);
  const handle_t handle = getHandle();
  lockSession(python::kParentRemoved)->setVector(handle, path, data, elementType, count);
}

}  // namespace quelmar

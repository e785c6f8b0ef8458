#include "ScopedGilRelease.h"

namespace quelmar {
namespace python {

ScopedGilRelease::ScopedGilRelease() : m_saved(PyEval_SaveThread()) {}

ScopedGilRelease::~ScopedGilRelease() {
  PyEval_RestoreThread(m_saved);
  m_saved = nullptr;
}

}  // namespace python
}  // namespace quelmar

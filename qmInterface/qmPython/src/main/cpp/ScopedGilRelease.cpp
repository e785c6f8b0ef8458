#include "ScopedGilRelease.h"

namespace quelmar {
namespace python {

namespace {

// Taking the lock back may wait for another Python thread's switch interval (5 ms), so
// a wait that is handed event after event checks no more often than this; Ctrl-C still
// ends it within a fraction of a second.
constexpr std::chrono::milliseconds kSignalCheckInterval{50};

// The release this thread is in; only its own waits may take its lock back.
thread_local ScopedGilRelease* t_current = nullptr;

}  // namespace

ScopedGilRelease::ScopedGilRelease()
    : m_saved(PyEval_SaveThread()), m_outer(t_current), m_lastCheck(std::chrono::steady_clock::now()) {
  t_current = this;
}

ScopedGilRelease::~ScopedGilRelease() {
  t_current = m_outer;
  PyEval_RestoreThread(m_saved);
  m_saved = nullptr;
}

void ScopedGilRelease::checkSignals() {
  ScopedGilRelease* release = t_current;
  if (release == nullptr) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - release->m_lastCheck < kSignalCheckInterval) return;
  release->m_lastCheck = now;
  PyEval_RestoreThread(release->m_saved);
  // Only the main thread runs handlers; elsewhere this returns 0 at once.
  const int raised = PyErr_CheckSignals();
  release->m_saved = PyEval_SaveThread();
  if (raised != 0) throw boost::python::error_already_set();
}

}  // namespace python
}  // namespace quelmar

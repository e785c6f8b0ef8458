#include "ScopedGilRelease.h"

namespace quelmar {
namespace python {

namespace {

// Taking the lock back may wait for another Python thread's switch interval (5 ms), so
// a wait that is handed event after event checks no more often than this; Ctrl-C still
// ends it within a fraction of a second.
constexpr std::chrono::milliseconds kSignalCheckInterval{50};

// The release this thread is in; only its own waits may take its lock back. Null while
// the thread holds the lock, also while a check runs Python's handlers inside a release.
thread_local ScopedGilRelease* t_current = nullptr;
// The last check of a thread that waits holding the lock (a call that does not release
// it, such as a module's hand-over, where another Python thread taking the lock could
// block on the module while this one waits for the lock).
thread_local std::chrono::steady_clock::time_point t_lastCheckHolding;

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
  const auto now = std::chrono::steady_clock::now();
  if (release == nullptr) {
    // A thread outside any release either holds the lock (a Python thread in a call
    // that keeps it) or is no Python thread at all, which must not touch the interpreter.
    if (now - t_lastCheckHolding < kSignalCheckInterval || PyGILState_Check() == 0) return;
    t_lastCheckHolding = now;
    if (PyErr_CheckSignals() != 0) throw boost::python::error_already_set();
    return;
  }
  if (now - release->m_lastCheck < kSignalCheckInterval) return;
  release->m_lastCheck = now;
  PyEval_RestoreThread(release->m_saved);
  // The handlers run holding the lock: a wait of a call they make checks as above.
  t_current = nullptr;
  // Only the main thread runs handlers; elsewhere this returns 0 at once.
  const int raised = PyErr_CheckSignals();
  t_current = release;
  release->m_saved = PyEval_SaveThread();
  if (raised != 0) throw boost::python::error_already_set();
}

}  // namespace python
}  // namespace quelmar

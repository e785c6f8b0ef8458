#pragma once
// Releases the Python interpreter lock for one blocking call (server waits, module
// hand-overs) and takes it back when the scope ends, also when the call throws.
// Convert every argument before and every result after; no Python object may be
// touched while it is alive. Construct only on a thread that holds the lock.
#include "PyPrelude.h"

#include <chrono>

namespace quelmar {
namespace python {

class ScopedGilRelease {
 public:
  ScopedGilRelease();
  ~ScopedGilRelease();
  ScopedGilRelease(const ScopedGilRelease&) = delete;
  ScopedGilRelease& operator=(const ScopedGilRelease&) = delete;

  /// Lets Ctrl-C end a wait (the session's InterruptCheck, and called between the items
  /// of a long list). At most every few tens of milliseconds per thread, runs Python's
  /// signal handlers: on a thread inside a release it takes the lock back for a moment,
  /// on a thread that holds the lock it runs them at once. When one raised
  /// (KeyboardInterrupt) throws boost::python::error_already_set, whose error is pending
  /// once the lock is back. Does nothing on a thread that is no Python thread.
  static void checkSignals();

 private:
  PyThreadState* m_saved;    // thread state to restore; null once restored
  ScopedGilRelease* m_outer;  // the release this one is nested in (a signal handler's call), or null
  std::chrono::steady_clock::time_point m_lastCheck;
};

}  // namespace python
}  // namespace quelmar

#pragma once
// Releases the Python interpreter lock for one blocking call (server waits, module
// hand-overs) and takes it back when the scope ends, also when the call throws.
// Convert every argument before and every result after; no Python object may be
// touched while it is alive. Construct only on a thread that holds the lock.
#include "PyPrelude.h"

namespace quelmar {
namespace python {

class ScopedGilRelease {
 public:
  ScopedGilRelease();
  ~ScopedGilRelease();
  ScopedGilRelease(const ScopedGilRelease&) = delete;
  ScopedGilRelease& operator=(const ScopedGilRelease&) = delete;

 private:
  PyThreadState* m_saved;  // thread state to restore; null once restored
};

}  // namespace python
}  // namespace quelmar

/*
 * Holds the process-wide test override of hand-over time-outs and the throw behind a null
 * ObserverPtr, kept out of line so the header needs no exception headers.
 */
#include "ModuleHandOver.h"

#include "QMException.h"

namespace quelmar {

namespace {
std::atomic<int64_t> g_testTimeoutNanoseconds{0};
}  // namespace

void throwUninitializedObserverPtr() { QM_THROW(QMException("Attempt to use uninitialized ObserverPtr")); }

int64_t effectiveHandOverTimeout(int64_t nanoseconds) {
  const int64_t forTest = g_testTimeoutNanoseconds.load();
  // A stored value of zero or below means no override, so the caller's own time-out is returned.
  return forTest > 0 ? forTest : nanoseconds;
}

void setHandOverTimeoutForTest(int64_t nanoseconds) { g_testTimeoutNanoseconds.store(nanoseconds); }

}  // namespace quelmar

#pragma once
// How the caller of a long wait can end it from the waiting thread itself: the Python
// binding raises KeyboardInterrupt on Ctrl-C. Every layer that waits for the server or
// for a module's worker on the caller's thread takes the same check.

namespace quelmar {

/// Called by the waiting thread between slices of a wait. Returns to wait on; throws to
/// end the wait, and the exception leaves the waiting call unchanged, which leaves its
/// state as a time-out at the same point would. Must be cheap when nothing is pending: a
/// poll calls it before every slice, also between events that come quickly.
using InterruptCheck = void (*)();

}  // namespace quelmar

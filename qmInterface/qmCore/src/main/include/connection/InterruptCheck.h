#pragma once
// How the caller of a long wait can end it from the waiting thread itself: the Python
// binding raises KeyboardInterrupt on Ctrl-C while the interpreter lock is released.

namespace quelmar {

/// Called by the waiting thread between slices of a wait. Returns to wait on; throws to
/// end the wait, and the exception leaves the waiting call. Must be cheap when nothing
/// is pending: a poll calls it before every slice, also between events that come quickly.
using InterruptCheck = void (*)();

}  // namespace quelmar

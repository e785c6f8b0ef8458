#pragma once
#include "ThreadExceptionSlot.h"

namespace quelmar {

/// The session's mailbox for exceptions that end module threads: module threads
/// store into it, the session takes them out on its next call by handle or logs
/// them while it disconnects. It is the worker base's slot under the session's
/// names, so a module hands its address straight to its thread base.
class ChildExceptionSlot : public ThreadExceptionSlot {
 public:
  /// Module thread: waits while an exception is pending; dropped while closed.
  void store(const boost::exception_ptr& exception) { put(exception); }
  /// Session: moves a pending exception into out; true when one was taken.
  bool take(boost::exception_ptr& out) { return tryTake(out); }
};

}  // namespace quelmar

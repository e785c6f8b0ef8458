#pragma once
#include <boost/exception_ptr.hpp>

#include <condition_variable>
#include <mutex>

namespace quelmar {

/// One-place mailbox through which worker threads hand the exception that ended
/// them to the thread that owns them (the client session). A worker offering a
/// second exception waits until the owner has taken the first. While closed, offered
/// exceptions are dropped. Safe for any number of threads.
class ThreadExceptionSlot {
 public:
  /// Called by a worker thread; blocks while the slot is full (unless closed).
  void put(const boost::exception_ptr& exception);
  /// Owner: takes a pending exception into out; true when one was taken.
  bool tryTake(boost::exception_ptr& out);
  /// Owner: takes a pending exception and rethrows it; returns when none is pending.
  void rethrowIfPending();
  /// Owner: while closed, offered exceptions are dropped (and waiting workers released).
  void setClosed(bool closed);
  bool isClosed() const;
  bool isFull() const;

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_condition;  // signalled when the slot empties or closes
  bool m_full = false;                  // guarded by m_mutex
  bool m_closed = false;                // guarded by m_mutex
  boost::exception_ptr m_exception;     // guarded by m_mutex
};

}  // namespace quelmar

#pragma once
#include <condition_variable>
#include <memory>
#include <mutex>

// Declared only, as Boost's own boost/exception/errinfo_nested_exception.hpp does:
// boost/exception_ptr.hpp would double the preprocessed size of every file including
// this header, so only the files that make, copy or rethrow exception pointers include it.
namespace boost {
class exception_ptr;
}

namespace quelmar {

/// One-place mailbox through which worker threads hand the exception that ended
/// them to the thread that owns them (the client session). A worker offering a
/// second exception waits until the owner has taken the first. While closed, offered
/// exceptions are dropped. Safe for any number of threads.
class ThreadExceptionSlot {
 public:
  ThreadExceptionSlot();
  ThreadExceptionSlot(const ThreadExceptionSlot&) = delete;
  ThreadExceptionSlot& operator=(const ThreadExceptionSlot&) = delete;
  ~ThreadExceptionSlot();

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
  // Never null; held through a pointer so that the type may stay incomplete here.
  const std::unique_ptr<boost::exception_ptr> m_exception;  // pointee guarded by m_mutex
};

}  // namespace quelmar

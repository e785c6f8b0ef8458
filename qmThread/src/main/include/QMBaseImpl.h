#pragma once
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

// Declared only (see ThreadExceptionSlot.h): overrides of translateQMException
// include boost/exception_ptr.hpp themselves.
namespace boost {
class exception_ptr;
}

namespace quelmar {
class QMBase;
class ThreadClass;
class ThreadExceptionSlot;

namespace impl {

/// Implementation base of every object with a worker thread: class name, worker,
/// children, the hooks the worker loop calls and the translation of exceptions that
/// end the loop. Derived classes implement onThreadStart and run.
class QMBaseImpl {
 public:
  enum QMPriority : int { PriorityLow = -1, PriorityNormal = 0, PriorityRealtime = 1 };

  /// exceptionSlot is not owned; it must outlive the worker (may be null: exceptions dropped).
  /// The worker itself is made by the facade (createThread).
  QMBaseImpl(std::string className, ThreadExceptionSlot* exceptionSlot);
  QMBaseImpl(const QMBaseImpl&) = delete;
  QMBaseImpl& operator=(const QMBaseImpl&) = delete;
  virtual ~QMBaseImpl();

  /// Starts the worker (once; never after a stop request), then every child.
  virtual void start();
  /// Stops every child, then requests the own worker to stop; waits for nothing.
  virtual void stop();
  virtual bool isIllegal() const;
  /// True when the own worker has finished and every child reports stopped.
  virtual bool isStopped() const;
  /// True until a stop is requested or the run ended (so also before the start).
  virtual bool isRunning() const;
  /// Called once on the worker thread before the loop.
  virtual void onThreadStart() = 0;
  /// The loop body, called once per pass.
  virtual void run() = 0;
  /// Called once on the worker thread after the loop ended normally.
  virtual void onThreadExit() {}
  /// Called on the worker thread when a run() threw and no stop was requested, with the
  /// exception. True: the object has taken the failure over (it reports it itself) and
  /// the loop goes on with the next pass. False (the default): the failure ends the loop
  /// as any exception does.
  virtual bool takeOverRunFailure(const boost::exception_ptr& failure);
  /// Given the QMException that ended the loop: a QMIOException is thrown as a
  /// QMDeviceException carrying it as the nested cause; anything else is rethrown
  /// unchanged. Not [[noreturn]]: an override that returns ends the run normally.
  virtual void translateQMException(const boost::exception_ptr& exception);
  virtual void logClassData() const;

  /// Called once by the facade's constructor: makes the (not started) worker, which
  /// holds self weakly. Replacing a worker joins the previous one, so never call this
  /// from the worker itself.
  void createThread(const std::weak_ptr<QMBaseImpl>& self);
  /// Appends the child and starts it (under the exclusive children lock).
  void addChild(const std::shared_ptr<QMBase>& child);
  /// Stops illegal children and drops stopped ones; called after every run().
  void maintainChildren();
  /// Applies the priority to the calling thread; throws QMException when refused.
  static void setPriorityOfCurrentThread(QMPriority priority);
  /// As setPriorityOfCurrentThread, but a refusal is only logged.
  void trySetPriorityOfCurrentThread(QMPriority priority);

  const std::string& className() const noexcept { return m_className; }
  ThreadExceptionSlot* exceptionSlot() const noexcept { return m_exceptionSlot; }
  std::size_t childCount() const;
  /// Calls fn on every child under the shared children lock.
  template <class Fn>
  void forEachChild(Fn&& fn) const {
    std::shared_lock<std::shared_mutex> lock(m_childrenLock);
    for (const auto& child : m_children) fn(*child);
  }

 private:
  std::string m_className;
  ThreadExceptionSlot* m_exceptionSlot;
  std::shared_ptr<ThreadClass> m_thread;
  std::vector<std::shared_ptr<QMBase>> m_children;  // guarded by m_childrenLock
  mutable std::shared_mutex m_childrenLock;
};

}  // namespace impl
}  // namespace quelmar

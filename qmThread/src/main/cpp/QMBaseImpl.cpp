#include "QMBaseImpl.h"

#include "QMBase.h"
#include "QMException.h"
#include "QMLog.h"
#include "ThreadClass.h"

#include <boost/exception/errinfo_nested_exception.hpp>
#include <boost/exception/info.hpp>
#include <boost/exception_ptr.hpp>

#include <pthread.h>
#include <sched.h>

#include <mutex>
#include <system_error>
#include <utility>

namespace quelmar {
namespace impl {

namespace {
struct PriorityEntry {
  int policy;
  int priority;
};
// Indexed by priority + 1.
constexpr PriorityEntry kPriorityTable[] = {{SCHED_OTHER, 0}, {SCHED_OTHER, 0}, {SCHED_FIFO, 50}};
}  // namespace

QMBaseImpl::QMBaseImpl(std::string className, ThreadExceptionSlot* exceptionSlot)
    : m_className(std::move(className)), m_exceptionSlot(exceptionSlot) {}

QMBaseImpl::~QMBaseImpl() {
  // Children before the own worker, last added first; no lock: nobody else can
  // reach an object under destruction.
  while (!m_children.empty()) m_children.pop_back();
  m_thread.reset();
}

void QMBaseImpl::start() {
  if (m_thread) m_thread->start();
  forEachChild([](QMBase& child) { child.start(); });
}

void QMBaseImpl::stop() {
  // Own request first: a child that addChild adds after this point sees it and is
  // stopped there; one added before is in the list walked below.
  if (m_thread) m_thread->requestStop();
  forEachChild([](QMBase& child) { child.stop(); });
}

bool QMBaseImpl::isIllegal() const { return m_thread && m_thread->isIllegal(); }

bool QMBaseImpl::isStopped() const {
  if (m_thread && !m_thread->isFinished()) return false;
  std::shared_lock<std::shared_mutex> lock(m_childrenLock);
  for (const auto& child : m_children) {
    if (!child->isStopped()) return false;
  }
  return true;
}

bool QMBaseImpl::isRunning() const {
  if (!m_thread) {
    QM_LOG(logging::error) << "Warning: Tried to access an uninitialized thread.";
    return false;
  }
  // True before the thread starts: only a stop request or the end of the run clears it.
  return !m_thread->isStopRequested();
}

bool QMBaseImpl::takeOverRunFailure(const boost::exception_ptr&) { return false; }

void QMBaseImpl::translateQMException(const boost::exception_ptr& exception) {
  if (!exception) return;
  try {
    boost::rethrow_exception(exception);
  } catch (const QMIOException& e) {
    // The owner sees a device failure; the I/O detail stays reachable as the cause.
    QM_THROW(QMDeviceException(e.what()) << boost::errinfo_nested_exception(boost::current_exception()));
  }
}

void QMBaseImpl::logClassData() const {
  QM_LOG(logging::status) << "-- Class Log Data Start -----------------------------";
  QM_LOG(logging::status) << "Class name:     " << m_className;
  QM_LOG(logging::status) << "Children:       " << childCount();
  QM_LOG(logging::status) << "Flags: Illegal: " << (isIllegal() ? 1 : 0);
  QM_LOG(logging::status) << "       Stopped: " << (isStopped() ? 1 : 0);
  QM_LOG(logging::status) << "       Running: " << (isRunning() ? 1 : 0);
  QM_LOG(logging::status) << "-- Class Log Data End   -----------------------------";
}

void QMBaseImpl::createThread(const std::weak_ptr<QMBaseImpl>& self) {
  m_thread = std::make_shared<ThreadClass>(self, m_className, m_exceptionSlot);
}

void QMBaseImpl::addChild(const std::shared_ptr<QMBase>& child) {
  std::unique_lock<std::shared_mutex> lock(m_childrenLock);
  m_children.push_back(child);
  // A worker adds its children on its own thread, possibly after a stop passed over
  // the list: such a child would run on, and keep this object from ever being stopped.
  if (m_thread && m_thread->isStopRequested()) {
    child->stop();
    return;
  }
  child->start();
}

void QMBaseImpl::maintainChildren() {
  std::vector<std::shared_ptr<QMBase>> stopped;
  {
    std::shared_lock<std::shared_mutex> lock(m_childrenLock);
    if (m_children.empty()) return;
    for (const auto& child : m_children) {
      if (child->isIllegal()) child->stop();
    }
    for (const auto& child : m_children) {
      if (child->isStopped()) stopped.push_back(child);
    }
  }
  if (stopped.empty()) return;
  std::vector<std::shared_ptr<QMBase>> removed;
  {
    // Children may have been added since the shared lock was released: keep every
    // entry except those found stopped.
    std::unique_lock<std::shared_mutex> lock(m_childrenLock);
    std::vector<std::shared_ptr<QMBase>> kept;
    kept.reserve(m_children.size());
    for (auto& child : m_children) {
      bool isStopped = false;
      for (const auto& s : stopped) isStopped = isStopped || s == child;
      (isStopped ? removed : kept).push_back(std::move(child));
    }
    m_children.swap(kept);
  }
  // Released outside the lock: their destructors may join their threads. The
  // shared_ptrs in "stopped" and "removed" go out of scope here.
}

void QMBaseImpl::setPriorityOfCurrentThread(QMPriority priority) {
  const unsigned index = static_cast<unsigned>(static_cast<int>(priority) + 1);
  if (index >= sizeof(kPriorityTable) / sizeof(kPriorityTable[0])) return;
  sched_param param{};
  param.sched_priority = kPriorityTable[index].priority;
  const int result = pthread_setschedparam(pthread_self(), kPriorityTable[index].policy, &param);
  if (result != 0) QM_THROW(QMException(std::generic_category().message(result)));
}

void QMBaseImpl::trySetPriorityOfCurrentThread(QMPriority priority) {
  try {
    setPriorityOfCurrentThread(priority);
  } catch (const QMException& e) {
    QM_LOG(logging::debug) << "Couldn't set priority of thread " << m_className << ": " << e.what();
  }
}

std::size_t QMBaseImpl::childCount() const {
  std::shared_lock<std::shared_mutex> lock(m_childrenLock);
  return m_children.size();
}

}  // namespace impl
}  // namespace quelmar

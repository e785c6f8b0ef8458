#include "ThreadExceptionSlot.h"

#include <boost/exception_ptr.hpp>

#include <utility>

namespace quelmar {

ThreadExceptionSlot::ThreadExceptionSlot() : m_exception(std::make_unique<boost::exception_ptr>()) {}

ThreadExceptionSlot::~ThreadExceptionSlot() = default;

void ThreadExceptionSlot::put(const boost::exception_ptr& exception) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // One place only: a second worker waits until the owner has taken the first
  // exception, so no failure is overwritten unseen.
  m_condition.wait(lock, [this] { return !m_full || m_closed; });
  // While the owner waits for its threads to end it does not want them; a worker
  // must not block its own shutdown on a slot nobody reads.
  if (m_closed) return;
  *m_exception = exception;
  m_full = true;
}

bool ThreadExceptionSlot::tryTake(boost::exception_ptr& out) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_full) return false;
    out = std::move(*m_exception);
    *m_exception = boost::exception_ptr();
    m_full = false;
  }
  m_condition.notify_all();
  return true;
}

void ThreadExceptionSlot::rethrowIfPending() {
  boost::exception_ptr taken;
  if (tryTake(taken)) boost::rethrow_exception(taken);
}

void ThreadExceptionSlot::setClosed(bool closed) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = closed;
  }
  // Waiting workers drop their exception once the slot closes.
  m_condition.notify_all();
}

bool ThreadExceptionSlot::isClosed() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_closed;
}

bool ThreadExceptionSlot::isFull() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_full;
}

}  // namespace quelmar

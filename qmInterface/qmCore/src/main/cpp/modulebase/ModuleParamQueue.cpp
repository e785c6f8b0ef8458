/*
 * Moves parameter sets from API threads to the module's worker. push appends under the queue mutex
 * and then wakes the worker. handleSet swaps the whole queue out and applies it with no lock held.
 * applyRoutinePass parks the first failure until rethrowApplyError hands it to the next API call.
 * The pending count covers entries until their batch has been applied or abandoned.
 */
#include "ModuleParamQueue.h"

#include "ModuleHelpers.h"
#include "ModuleParamString.h"
#include "ModuleParamVector.h"

#include <utility>

namespace quelmar {

namespace {

struct ApplyEntry {
  void operator()(QueuedDoubleSet& entry) const {
    entry.param->warnIfDeprecated();
    entry.param->set(entry.value);
  }
  void operator()(QueuedIntSet& entry) const {
    entry.param->warnIfDeprecated();
    entry.param->set(entry.value);
  }
  // String and vector entries skip the explicit warning here because their own set paths already
  // call warnIfDeprecated.
  void operator()(QueuedStringSet& entry) const { entry.param->set(entry.value); }
  void operator()(QueuedVectorSet& entry) const { entry.param->setVectorData(entry.value); }
};

}  // namespace

void ModuleParamQueue::push(QueuedSet entry) {
  m_interruptFlag = true;
  {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    m_queue.push_back(std::move(entry));
    ++m_pendingCount;
  }
  m_wake.notify();
}

uint64_t ModuleParamQueue::pendingCount() const {
  std::lock_guard<std::mutex> lock(m_queueMutex);
  return m_pendingCount;
}

void ModuleParamQueue::handleSet() {
  // Cleared before the swap, so a push that lands after the queue is taken raises it again for the
  // next pass.
  m_interruptFlag = false;
  std::deque<QueuedSet> batch;
  {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    batch.swap(m_queue);
  }
  const uint64_t taken = batch.size();
  // Runs even when an entry throws, so the count never keeps entries of a discarded batch.
  ScopeGuard lowerCount([this, taken] {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    m_pendingCount -= taken;
  });
  while (!batch.empty()) {
    QueuedSet entry = std::move(batch.front());
    batch.pop_front();
    std::visit(ApplyEntry{}, entry);
  }
}

void ModuleParamQueue::applyRoutinePass() {
  std::exception_ptr error;
  try {
    handleSet();
  } catch (const std::exception&) {
    error = std::current_exception();
  }
  if (!error) return;
  // Handed over only once the catch above has let go of it: the caller that takes it
  // then holds the only share, and the exception ends on the thread that read it.
  std::lock_guard<std::mutex> lock(m_errorMutex);
  // While an earlier error waits untaken, later ones are dropped, so the API caller sees the first
  // failure.
  if (!m_applyError) m_applyError = std::move(error);
}

void ModuleParamQueue::rethrowApplyError() {
  std::exception_ptr error;
  {
    std::lock_guard<std::mutex> lock(m_errorMutex);
    error.swap(m_applyError);
  }
  if (error) std::rethrow_exception(error);
}

}  // namespace quelmar
